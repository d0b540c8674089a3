// The automatic pipe: the proposals, and pipes built from them that really deliver what was
// asked for (bi-level pages from a grey scanner, another resolution).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/vscan/vscan_tags.h"
#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

// Asks the toolkit which chain of drivers turns pages from a 100 dpi grey scanner into the ones a
// tag list wants, then checks either the proposed text or the pages it yields. The tag pairs are
// packed into a TAGLIST, the service answers with text such as "vscan;threshold", and that text is
// parsed to load, set and link real drivers in front of a recorder. A scan then pushes one page
// through the chain, and the recorded tags and bytes are compared with sizes worked out from the
// paper. The proposal service has to be open for a request to succeed, so the fixture opens it
// before each test and closes it afterwards.
TAGLIST Request(std::vector<std::pair<int32_t, int32_t>> tags) {
  TAGLIST list{};
  list.count = static_cast<int32_t>(tags.size());
  // TAGLIST has room for 14 entries (a 4-byte count plus 14 pairs of 8 bytes is its 116 bytes), so
  // copying stops there, while count keeps the full number of pairs passed.
  for (size_t i = 0; i < tags.size() && i < 14; ++i) {
    list.entries[i].tag = tags[i].first;
    list.entries[i].value = tags[i].second;
  }
  return list;
}

class AutoPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZelAutoPipeInit(), ZEL_SUCCESS);
    // The scanner member was loaded when the fixture was constructed, before SetUp, so a failed
    // load surfaces here, before its tags are set.
    ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
    // A grey scanner at 100 dpi, one A5 page.
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_BITSPERSAMPLE, 0, 8), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 100), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_YRESOLUTION, 0, 100), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagPaperSize, 0, kPaperA5), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 1), ZEL_SUCCESS);
  }
  // Expects an open service, so a test that closes it must open it again before it ends.
  void TearDown() override { EXPECT_EQ(ZelAutoPipeDone(), ZEL_SUCCESS); }

  std::string Propose(std::vector<std::pair<int32_t, int32_t>> tags, ZELRESULT* result = nullptr) {
    TAGLIST list = Request(std::move(tags));
    char buffer[ZEL_AUTOPIPE_TEXT_SIZE];
    ZELRESULT r = ZelAutoPipeOzix(scanner.get(), &list, buffer);
    if (result != nullptr) *result = r;
    // The buffer starts uninitialised and is read only after a non-negative result; a refused
    // request gives an empty string.
    return r >= 0 ? std::string(buffer) : std::string();
  }

  LoadedDriver scanner{"vscan"};
};

// A tag that already matches the scanner adds no driver. When only 282 is asked for, the scale
// step still names both directions and 4201 gets the scanner's own 100; when both steps are
// needed, scale comes before threshold.
TEST_F(AutoPipeTest, ProposalsFollowTheSourcesSettings) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> tags;
    const char* pipe;
    ZELRESULT result;
  } cases[] = {
      {{}, "vscan", ZEL_SUCCESS},
      {{{258, 8}, {277, 1}}, "vscan", ZEL_SUCCESS},
      {{{258, 1}}, "vscan;threshold", ZEL_SUCCESS},
      {{{258, 1}, {277, 1}}, "vscan;threshold", ZEL_SUCCESS},
      {{{282, 50}}, "vscan;scale(4200=50,4201=100)", ZEL_SUCCESS},
      {{{258, 1}, {282, 50}, {283, 50}}, "vscan;scale(4200=50,4201=50);threshold", ZEL_SUCCESS},
      {{{kTagFeederSheets, 1}}, "vscan", ZEL_SUCCESS},
      {{{258, 16}}, "", ZEL_ERR_NOT_AVAILABLE},
      {{{282, 0}}, "", ZEL_ERR_NOT_AVAILABLE},
      {{{kTagFeederSheets, 7}}, "", ZEL_ERR_NOT_AVAILABLE},
      {{{9999, 1}}, "", ZEL_ERR_NOT_AVAILABLE},
  };
  for (const Case& c : cases) {
    ZELRESULT r = 0;
    EXPECT_EQ(Propose(c.tags, &r), c.pipe);
    EXPECT_EQ(r, c.result) << c.pipe;
  }
  // A bi-level scanner needs nothing to give bi-level pages.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_BITSPERSAMPLE, 0, 1), ZEL_SUCCESS);
  EXPECT_EQ(Propose({{258, 1}}), "vscan");
}

TEST_F(AutoPipeTest, BadRequestsAreRefused) {
  char buffer[ZEL_AUTOPIPE_TEXT_SIZE];
  TAGLIST list{};
  list.count = 15;
  EXPECT_EQ(ZelAutoPipeOzix(scanner.get(), &list, buffer), ZEL_ERR_TOOMANYTAGS);
  list.count = -1;
  EXPECT_EQ(ZelAutoPipeOzix(scanner.get(), &list, buffer), ZEL_ERR_TOOMANYTAGS);
  // A valid count again, so that the refusals below come from the handle, the missing list and the
  // closed service, not from the count.
  list.count = 0;
  ZelDrvHandle forged{};
  EXPECT_EQ(ZelAutoPipeOzix(&forged, &list, buffer), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelAutoPipeOzix(scanner.get(), nullptr, buffer), ZEL_ERR_PARAM);
  // Without an open service.
  ASSERT_EQ(ZelAutoPipeDone(), ZEL_SUCCESS);
  EXPECT_EQ(ZelAutoPipeOzix(scanner.get(), &list, buffer), ZEL_ERR_NOTOPEN);
  EXPECT_EQ(ZelAutoPipeDone(), ZEL_ERR_NOTOPEN);
  // Reopened because TearDown expects its own ZelAutoPipeDone to succeed.
  ASSERT_EQ(ZelAutoPipeInit(), ZEL_SUCCESS);
}

// Loads the drivers after the source, sets their settings, links source -> ... -> recorder.
class Pipe {
 public:
  // For "vscan;scale(4200=50,4201=50);threshold" the first part is skipped, since the caller
  // passes the loaded source; scale gets its two tags and is linked after the source, then
  // threshold after scale, and the end after threshold.
  Pipe(ZelDrvHandle* source, const std::string& pipe, ZelDrvHandle* end) {
    std::stringstream parts(pipe);
    std::string part;
    std::getline(parts, part, ';');  // the source
    ZelDrvHandle* previous = source;
    while (std::getline(parts, part, ';')) {
      // Without a parenthesis find gives npos, and substr then takes the whole part as the name.
      std::string name = part.substr(0, part.find('('));
      drivers_.push_back(std::make_unique<LoadedDriver>(name.c_str()));
      ZelDrvHandle* driver = drivers_.back()->get();
      EXPECT_EQ(drivers_.back()->result(), ZEL_SUCCESS) << name;
      if (size_t open = part.find('('); open != std::string::npos) {
        // Drops the name and both parentheses: "scale(4200=50,4201=50)" has 22 characters with the
        // parenthesis at 5, so 22 - 5 - 2 = 15 characters of settings remain.
        std::stringstream settings(part.substr(open + 1, part.size() - open - 2));
        std::string setting;
        while (std::getline(settings, setting, ',')) {
          int32_t tag = std::stoi(setting.substr(0, setting.find('=')));
          int32_t value = std::stoi(setting.substr(setting.find('=') + 1));
          EXPECT_EQ(ZelTagSetLong(driver, tag, 0, value), ZEL_SUCCESS) << setting;
        }
      }
      EXPECT_EQ(ZelDrvLink(previous, driver), ZEL_SUCCESS);
      previous = driver;
    }
    EXPECT_EQ(ZelDrvLink(previous, end), ZEL_SUCCESS);
  }

 private:
  // Owns the loaded drivers, so the Pipe must live until the scan is over.
  std::vector<std::unique_ptr<LoadedDriver>> drivers_;
};

// Gives -1 for a tag that was not recorded or has no numbers, which fails against the expected
// sizes instead of crashing.
int64_t Number(const Recorder& recorder, int32_t tag) {
  const Event* e = recorder.LastTag(tag);
  return e != nullptr && !e->numbers.empty() ? e->numbers[0] : -1;
}

TEST_F(AutoPipeTest, AOneBitRequestFromAGrayScannerReallyGivesBiLevelPages) {
  const std::string pipe = Propose({{258, 1}});
  ASSERT_EQ(pipe, "vscan;threshold");
  Recorder recorder;
  Pipe built(scanner.get(), pipe, recorder.stub());
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  EXPECT_EQ(pages, 1);

  const int64_t width = Number(recorder, 256), height = Number(recorder, 257);
  // A5 is 5827 thousandths of an inch wide: (582700 + 500) / 1000 = 583 pixels, rounded to
  // nearest.
  EXPECT_EQ(width, (5827 * 100 + 500) / 1000);
  EXPECT_EQ(Number(recorder, 258), 1);
  EXPECT_EQ(recorder.LastTag(258)->numbers.size(), 1u);
  EXPECT_EQ(Number(recorder, 277), 1);
  EXPECT_EQ(Number(recorder, 262), 0);  // white is zero: 1 is black
  // Rows are padded to whole bytes: (583 + 7) / 8 = 73 bytes, times 827 rows is 60371.
  ASSERT_EQ(recorder.data.size(), static_cast<size_t>((width + 7) / 8 * height));
  // A document page: mostly white paper, with black text and frame.
  size_t black = 0;
  for (uint8_t byte : recorder.data) black += static_cast<size_t>(__builtin_popcount(byte));
  const size_t pixels = static_cast<size_t>(width * height);
  // Of 482141 pixels, more than 4821 and fewer than 241070 must be black; an empty page fails the
  // first bound and an inverted one the second.
  EXPECT_GT(black, pixels / 100);
  EXPECT_LT(black, pixels / 2);
}

TEST_F(AutoPipeTest, AScaledBiLevelPipeGivesThePageAtTheRequestedResolution) {
  const std::string pipe = Propose({{258, 1}, {282, 50}, {283, 50}});
  Recorder recorder;
  Pipe built(scanner.get(), pipe, recorder.stub());
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  const int64_t sourceWidth = (5827 * 100 + 500) / 1000, sourceHeight = (8268 * 100 + 500) / 1000;
  const int64_t width = Number(recorder, 256), height = Number(recorder, 257);
  // Scaling rounds to nearest as well: (583 * 50 + 50) / 100 = 292 columns, and 827 rows become
  // 414.
  EXPECT_EQ(width, (sourceWidth * 50 + 50) / 100);
  EXPECT_EQ(height, (sourceHeight * 50 + 50) / 100);
  ASSERT_NE(recorder.LastTag(282), nullptr);
  ASSERT_EQ(recorder.LastTag(282)->rationals.size(), 1u);
  EXPECT_EQ(recorder.LastTag(282)->rationals[0].numerator, 50);
  EXPECT_EQ(recorder.LastTag(282)->rationals[0].denominator, 1);
  EXPECT_EQ(Number(recorder, 258), 1);
  EXPECT_EQ(recorder.data.size(), static_cast<size_t>((width + 7) / 8 * height));
}

TEST_F(AutoPipeTest, ScalingUpRepeatsPixels) {
  // A grey page scaled from 100 to 200 dpi has twice the rows and columns, each source pixel
  // repeated in a 2 x 2 block.
  Recorder recorder;
  Pipe built(scanner.get(), Propose({{282, 200}, {283, 200}}), recorder.stub());
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  const int64_t width = Number(recorder, 256), height = Number(recorder, 257);
  const int64_t sourceWidth = (5827 * 100 + 500) / 1000, sourceHeight = (8268 * 100 + 500) / 1000;
  ASSERT_EQ(width, sourceWidth * 2);
  ASSERT_EQ(height, sourceHeight * 2);
  // Grey pages take one byte per pixel without row padding, here 1166 * 1654 bytes.
  ASSERT_EQ(recorder.data.size(), static_cast<size_t>(width * height));
  for (int64_t y = 0; y < height; y += 2) {
    for (int64_t x = 0; x < width; x += 2) {
      const uint8_t v = recorder.data[static_cast<size_t>(y * width + x)];
      // Both sides are even, as asserted above, so x + 1 and y + 1 stay inside the page.
      ASSERT_EQ(recorder.data[static_cast<size_t>(y * width + x + 1)], v);
      ASSERT_EQ(recorder.data[static_cast<size_t>((y + 1) * width + x)], v);
    }
  }
}

}  // namespace
}  // namespace Zelkit::Testing
