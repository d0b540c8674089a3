// Every document of the shared corpus, each in a process of its own: valid files open and
// every page decodes and renders (with the pixels of its PNM twin where it has one); files
// marked malformed end in a typed failure; none crashes, hangs or runs away with memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/robustness/corpus.h"
#include "tests/robustness/isolated.h"
#include "tests/support/files.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {
namespace {

constexpr double kSecondsPerFile = 10;
constexpr long kPeakMemoryKiB = 512 << 10;  // 512 MiB, twice that under sanitizers

TEST(Corpus, EveryFileReadsRendersOrFailsTyped) {
  const fs::path dir = Zelkit::Testing::Corpus();
  if (dir.empty()) {
    if (std::getenv("CI")) FAIL() << "the corpus is missing";
    GTEST_SKIP() << "no corpus (set ZELKIT_CORPUS_DIR)";
  }
  const std::vector<CorpusFile> files = ListCorpus(dir);
  ASSERT_GT(files.size(), 100u);
  const double limit = kSecondsPerFile * SlowdownFactor();
  const long memory = kPeakMemoryKiB * (SlowdownFactor() > 1 ? 2 : 1);
  int twins = 0;
  for (const CorpusFile& file : files) {
    SCOPED_TRACE(file.name);
    const IsolatedResult run = RunIsolated([&] { return Describe(file); }, limit);
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_LE(run.peakKiB, memory) << "peak resident memory";
    std::istringstream in(run.report);
    std::string word;
    int32_t open = 0;
    in >> word >> open;
    ASSERT_EQ(word, "open") << run.report;
    bool failed = open < 0;
    if (open < 0) {
      EXPECT_TRUE(IsTypedFailure(open)) << "opening gave " << open;
    }
    std::string failures;
    for (std::string line; std::getline(in >> std::ws, line);) {
      std::istringstream fields(line);
      int index = 0;
      int32_t code = 0;
      std::string twin;
      fields >> word >> index >> code >> twin;
      if (code < 0) {
        failed = true;
        EXPECT_TRUE(IsTypedFailure(code)) << "page " << index << " gave " << code;
        failures += line + "\n";
      }
      if (twin != "-") {
        ++twins;
        EXPECT_EQ(twin, "match") << "page " << index << " differs from " << file.twin;
      }
    }
    if (file.name.rfind("findings/", 0) == 0) {
      // Fuzzing finds: a page or a typed failure, both checked above.
    } else if (file.malformed) {
      if (!MalformedButReadable().count(file.name)) {
        EXPECT_TRUE(failed) << "malformed file read without a failure";
      }
    } else if (!NotReadable().count(file.name)) {
      EXPECT_FALSE(failed) << "a valid file was refused:\n" << run.report;
    }
  }
  EXPECT_GT(twins, 0);
}

}  // namespace
}  // namespace Zelkit::Testing
