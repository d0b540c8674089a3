// Every document of the shared corpus, each in a process of its own: valid files open and
// every page decodes and renders (with the pixels of its PNM twin where it has one); files
// marked malformed end in a typed failure; none crashes, hangs or runs away with memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/robustness/corpus.h"
#include "tests/robustness/isolated.h"
#include "zeltiffn/zeltiffn.h"

namespace zelrobust {
namespace {

constexpr double kSecondsPerFile = 10;
constexpr long kPeakMemoryKiB = 1 << 20;  // 1 GiB, twice that under sanitizers

// Files marked malformed that are read as pages, and why that is right.
const std::map<std::string, std::string> kMalformedButReadable = {
    {"libtiff-images/test_ifd_loop_subifd.tif",
     "the looping chain is of sub-pages, never followed"},
    {"golang-image/invalid-palette-ref.tiff", "a grey page: libtiff ignores its colour map too"},
};

// Valid files that cannot be read here, and why (none is a refusal of ours).
const std::map<std::string, std::string> kNotReadable = {
    {"image-tiff/libtiffpic/text.tif", "damaged strip 5: libtiff's decoder stops (tiffcp too)"},
    {"libtiff-images/testfax3_bug54_1dnoEOL.tif",
     "fax data libtiff's decoder rejects (tiffcp too)"},
    {"libtiff-images/testfax3_bug_513.tiff", "fax data libtiff's decoder rejects (tiffcp too)"},
};

// Bi-level rows match exactly; levels may differ by one where the twin's writer rounded a
// deeper sample (floating point) differently.
bool SamePixels(const Pnm& twin, const std::vector<uint8_t>& rows) {
  if (twin.rows.size() != rows.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (twin.bits == 1 ? twin.rows[i] != rows[i] : std::abs(twin.rows[i] - rows[i]) > 1)
      return false;
  return true;
}

// What the child reports: one line for the document, one per page.
std::string Describe(const CorpusFile& file) {
  const DocumentOutcome outcome = ReadDocument(file.path, 64, !file.twin.empty());
  std::ostringstream out;
  out << "open " << outcome.code << "\n";
  for (size_t i = 0; i < outcome.pages.size(); ++i) {
    const PageOutcome& page = outcome.pages[i];
    std::string twin = "-";
    if (i == 0 && page.code == 0 && !file.twin.empty()) {
      Pnm pnm;
      twin = ReadPnm(file.twin, &pnm) && pnm.width == page.width && pnm.height == page.height &&
                     SamePixels(pnm, page.rows)
                 ? "match"
                 : "mismatch";
    }
    out << "page " << i << " " << page.code << " " << twin << " " << page.failure << "\n";
  }
  return out.str();
}

TEST(Corpus, EveryFileReadsRendersOrFailsTyped) {
  const fs::path dir = CorpusDir();
  if (!fs::exists(dir)) {
    if (std::getenv("CI")) FAIL() << "the corpus is missing: " << dir;
    GTEST_SKIP() << "no corpus at " << dir << " (set ZELKIT_CORPUS_DIR)";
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
      if (!kMalformedButReadable.count(file.name)) {
        EXPECT_TRUE(failed) << "malformed file read without a failure";
      }
    } else if (!kNotReadable.count(file.name)) {
      EXPECT_FALSE(failed) << "a valid file was refused:\n" << run.report;
    }
  }
  EXPECT_GT(twins, 0);
}

}  // namespace
}  // namespace zelrobust
