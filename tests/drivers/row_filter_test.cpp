// The row filters (threshold, scale) on small pages of known pixels: a TIFF read by ifread
// runs through the filter into a collector, and the page that arrives is checked to the pixel.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"
#include "zelcore/collector_driver.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

using namespace Testing;

enum : int32_t {
  kThreshold = 4103,
  kTargetX = 4200,
  kTargetY = 4201,
};

// Reads the page through the filter (set up with `settings`) into a collector.
CollectedPage Filtered(const TestPage& page, const std::string& filter,
                       const std::vector<std::pair<int32_t, int32_t>>& settings) {
  const TempDir dir;
  const std::string path = (dir / "page.tif").string();
  WriteTiff(path, {page});
  ZelIFDriver document;
  document.CreateDriver();
  document.OpenFile(path, ZEL_IF_OPEN_READ);
  auto reader = std::make_shared<NativeDriver>("ifread");
  reader->Initialize({});
  auto driver = std::make_shared<NativeDriver>(filter);
  driver->Initialize({});
  for (const auto& [id, value] : settings) driver->SetTag(std::make_shared<TagInt>(id, value));
  auto collector = std::make_shared<CollectorDriver>();
  reader->Link(driver);
  driver->Link(collector);
  document.SetupReadFileDriver(reader);
  if (ScanStack(*reader) != 1) throw std::runtime_error("not one page");
  document.UnsubscribeFileDriver(reader);
  const std::vector<CollectedPage> pages = PagesOf(*collector);
  if (pages.size() != 1) throw std::runtime_error("not one page arrived");
  return pages[0];
}

TestPage Page(int32_t width, int32_t height, int32_t samples, int32_t bits, int32_t photometric,
              std::vector<uint8_t> rows) {
  TestPage page;
  page.width = width, page.height = height, page.samplesPerPixel = samples;
  page.bitsPerSample = bits, page.photometric = photometric, page.rows = std::move(rows);
  return page;
}

struct ThresholdCase {
  const char* name;
  TestPage page;
  int32_t threshold;
  std::vector<uint8_t> expected;  // 1-bit rows, 1 = black
};

class ThresholdFilter : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdFilter, MakesABilevelPageOfThePixelsDarkerThanTheThreshold) {
  const ThresholdCase& c = GetParam();
  const CollectedPage out = Filtered(c.page, "threshold", {{kThreshold, c.threshold}});
  EXPECT_EQ(out.Number(256), c.page.width);
  EXPECT_EQ(out.Number(257), c.page.height);
  EXPECT_EQ(out.Number(258), 1);
  EXPECT_EQ(out.Number(277), 1);
  EXPECT_EQ(out.Number(262), 0);  // white is zero: 1 is black
  EXPECT_EQ(out.data, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ThresholdFilter,
    ::testing::Values(
        // Ten grey pixels across a row boundary of the packed output (a 2-byte row).
        ThresholdCase{"Gray",
                      Page(10, 2, 1, 8, 1, {0,   127, 128, 255, 10,  200, 0,   0,   0,   255,  //
                                            255, 255, 255, 255, 255, 255, 255, 255, 127, 0}),
                      128,
                      {0b11001011, 0b10000000, 0b00000000, 0b11000000}},
        // White-is-zero grey: a high value is dark.
        ThresholdCase{"WhiteIsZero", Page(4, 1, 1, 8, 0, {0, 255, 100, 200}), 128, {0b01010000}},
        // Colour by its brightness: red and blue are dark, green and yellow light.
        ThresholdCase{"Rgb",
                      Page(4, 1, 3, 8, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}),
                      128,
                      {0b10100000}},
        // At 0 nothing is black, at 256 everything is.
        ThresholdCase{"Zero", Page(3, 1, 1, 8, 1, {0, 1, 255}), 0, {0b00000000}},
        ThresholdCase{"All", Page(3, 1, 1, 8, 1, {0, 1, 255}), 256, {0b11100000}}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

TEST(ThresholdFilterPassing, LeavesABilevelPageAsItCame) {
  const TestPage page = Page(12, 2, 1, 1, 0, {0xA5, 0xF0, 0x0F, 0x30});
  const CollectedPage out = Filtered(page, "threshold", {});
  EXPECT_EQ(out.Number(258), 1);
  EXPECT_EQ(out.Number(262), 0);
  EXPECT_EQ(out.data, page.rows);
}

TEST(ScaleFilter, AveragesWhatAnOutputPixelCoversWhenReducing) {
  // 4x2 grey at 300 dpi to 150 dpi: one row of two pixels, each the mean of a 2x2 block.
  const TestPage page = Page(4, 2, 1, 8, 1, {0, 100, 200, 255, 50, 150, 255, 255});
  const CollectedPage out = Filtered(page, "scale", {{kTargetX, 150}, {kTargetY, 150}});
  EXPECT_EQ(out.Number(256), 2);
  EXPECT_EQ(out.Number(257), 1);
  EXPECT_EQ(out.Number(258), 8);
  EXPECT_EQ(std::any_cast<Rational>(out.tags.at(282)->ValueAt(0)), Rational(150, 1));
  EXPECT_EQ(std::any_cast<Rational>(out.tags.at(283)->ValueAt(0)), Rational(150, 1));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{75, 241}));  // (0+100+50+150)/4, (200+255*3)/4
}

TEST(ScaleFilter, RepeatsPixelsWhenEnlargingAndScalesEachAxisOnItsOwn) {
  // 2x1 colour at 300 dpi to 600 x 300: each pixel twice across, rows as they were.
  const TestPage page = Page(2, 1, 3, 8, 2, {1, 2, 3, 250, 251, 252});
  const CollectedPage out = Filtered(page, "scale", {{kTargetX, 600}, {kTargetY, 300}});
  EXPECT_EQ(out.Number(256), 4);
  EXPECT_EQ(out.Number(257), 1);
  EXPECT_EQ(out.Number(277), 3);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 250, 251, 252, 250, 251, 252}));
}

TEST(ScaleFilter, ABilevelPixelIsBlackWhenMostOfWhatItCoversIs) {
  // 8x2 bi-level to half: 4x1, a pixel black when at least half of its 2x2 block is.
  const TestPage page = Page(8, 2, 1, 1, 0, {0b11100100, 0b10100011});
  const CollectedPage out = Filtered(page, "scale", {{kTargetX, 150}, {kTargetY, 150}});
  EXPECT_EQ(out.Number(256), 4);
  EXPECT_EQ(out.Number(257), 1);
  EXPECT_EQ(out.Number(258), 1);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0b11010000}));
}

TEST(ScaleFilter, APageAtTheTargetResolutionPassesUnchanged) {
  const TestPage page = Page(3, 2, 1, 8, 1, {1, 2, 3, 4, 5, 6});
  const CollectedPage out = Filtered(page, "scale", {{kTargetX, 300}, {kTargetY, 300}});
  EXPECT_EQ(out.Number(256), 3);
  EXPECT_EQ(out.Number(257), 2);
  EXPECT_EQ(out.data, page.rows);
}

TEST(RowFilterSettings, ValuesOutsideTheirRangeAreRefusedAndTheOldValueKept) {
  struct Case {
    const char* driver;
    int32_t tag, good, bad;
  };
  for (const Case& c :
       {Case{"threshold", kThreshold, 200, 257}, Case{"threshold", kThreshold, 0, -1},
        Case{"scale", kTargetX, 600, 9601}, Case{"scale", kTargetY, 0, -5}}) {
    SCOPED_TRACE(std::string(c.driver) + " " + std::to_string(c.bad));
    NativeDriver driver(c.driver);
    driver.Initialize({});
    driver.SetTag(std::make_shared<TagInt>(c.tag, c.good));
    EXPECT_THROW(driver.SetTag(std::make_shared<TagInt>(c.tag, c.bad)), ZelException);
    EXPECT_EQ(driver.GetTag(c.tag)->ValueAsInt32(0), c.good);
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
