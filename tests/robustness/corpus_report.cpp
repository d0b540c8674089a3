// The corpus figures of scripts/robustness-report: every file of the corpus read in a process
// of its own, then counted: files tried (valid, malformed), crashes, hangs, peak memory,
// valid files refused (with the library's reason), malformed files that ended in a typed
// failure.
#include <cstdio>
#include <sstream>

#include "tests/robustness/corpus.h"
#include "tests/robustness/isolated.h"
#include "tests/support/files.h"

// Returns 0 only when there were no crashes, hangs or untyped failures. Refusals of valid files
// are printed but do not change the exit code.
int main() {
  using namespace Zelkit::Testing;
  const fs::path dir = Zelkit::Testing::Corpus();
  if (dir.empty()) {
    std::printf("corpus: missing (set ZELKIT_CORPUS_DIR)\n");
    return 1;
  }
  // The typed and untyped counts are per result code, not per file: a document with three failing
  // pages adds three.
  int valid = 0, malformed = 0, crashes = 0, hangs = 0, typed = 0, untyped = 0, pages = 0;
  long peakKiB = 0;
  std::string peakFile, refusals, problems;
  int refused = 0;
  for (const CorpusFile& file : ListCorpus(dir)) {
    (file.malformed ? malformed : valid)++;
    const IsolatedResult run = RunIsolated([&] { return Describe(file); }, 10);
    // Done before the check for an unfinished run, so files that crash or hang count towards the
    // peak as well.
    if (run.peakKiB > peakKiB) {
      peakKiB = run.peakKiB;
      peakFile = file.name;
    }
    // Relies on RunIsolated starting its timeout message with "hung"; any other failure counts as
    // a crash. There is no report to parse in either case.
    if (!run.finished) {
      (run.failure.rfind("hung", 0) == 0 ? hangs : crashes)++;
      problems += "  " + file.name + ": " + run.failure + "\n";
      continue;
    }
    std::istringstream in(run.report);
    std::string word, failure;
    int32_t code = 0;
    in >> word >> code;
    bool failed = code < 0;
    if (code < 0) (IsTypedFailure(code) ? typed : untyped)++;
    for (std::string line; std::getline(in >> std::ws, line);) {
      std::istringstream fields(line);
      int index = 0;
      int32_t pageCode = 0;
      std::string twin;
      fields >> word >> index >> pageCode >> twin;
      // When a page has no failure text the read fails and leaves the string as it was, so the
      // last text seen survives later good pages.
      std::getline(fields >> std::ws, failure);
      if (pageCode < 0) {
        failed = true;
        (IsTypedFailure(pageCode) ? typed : untyped)++;
      } else {
        ++pages;
      }
    }
    // Files below findings/ may fail without counting as refused. Those listed in NotReadable do
    // count, but with the reason given there in place of the library's text.
    if (failed && !file.malformed && file.name.rfind("findings/", 0) != 0) {
      ++refused;
      const auto known = NotReadable().find(file.name);
      refusals +=
          "  " + file.name + ": " + (known != NotReadable().end() ? known->second : failure) + "\n";
    }
  }
  std::printf("corpus: %d files tried (%d valid, %d malformed), %d pages read and rendered\n",
              valid + malformed, valid, malformed, pages);
  std::printf("corpus: %d crashes, %d hangs, %d untyped failures, %d typed failures\n", crashes,
              hangs, untyped, typed);
  std::printf("corpus: peak memory of one file %.1f MiB (%s)\n", peakKiB / 1024.0,
              peakFile.c_str());
  std::printf("corpus: %d false refusals left\n%s", refused, refusals.c_str());
  if (!problems.empty()) std::printf("corpus: crashes and hangs\n%s", problems.c_str());
  return crashes + hangs + untyped == 0 ? 0 : 1;
}
