// The SANE driver on SANE's test backend: scans through NativeDriver("sane") into TIFF files
// hold exactly the pixels scanimage gives for the same options; the backend's fault options
// reach the caller as typed failures (or still give the right pixels), after which the next
// stack scans; the tag table is the backend's options with their choices; the connected
// scanners are SANE's devices, selected by type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "tests/drivers/sane_support.h"
#include "zelcore/driver.h"
#include "zelcore/exceptions.h"
#include "zelcore/tags.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Testing {
namespace {

using namespace Zelkit::Drivers;

class SaneDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = MissingTestBackend(); !missing.empty()) GTEST_SKIP() << missing;
  }
  std::string File(const std::string& name) const { return (m_Dir / name).string(); }
  TempDir m_Dir;
};

// The rows with the bits after the last pixel of each row cleared (bi-level rows end in a
// partly used byte whose other bits are no pixels).
std::vector<uint8_t> Pixels(const Image& image) {
  std::vector<uint8_t> rows = image.rows;
  const int32_t used = image.width * image.samples * image.bits % 8;
  if (used == 0 || image.height <= 0) return rows;
  const size_t rowBytes = (static_cast<size_t>(image.width) * image.samples * image.bits + 7) / 8;
  for (size_t end = rowBytes; end <= rows.size(); end += rowBytes)
    rows[end - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
  return rows;
}

void ExpectSamePixels(const Image& scanned, const Image& expected) {
  EXPECT_EQ(scanned.width, expected.width);
  EXPECT_EQ(scanned.height, expected.height);
  EXPECT_EQ(scanned.samples, expected.samples);
  EXPECT_EQ(scanned.bits, expected.bits);
  EXPECT_TRUE(Pixels(scanned) == Pixels(expected)) << "the pixels differ";
  // The driver leaves no stray bits after the last pixel of a row.
  EXPECT_TRUE(Pixels(scanned) == scanned.rows) << "bits after the last pixel of a row";
}

// Ends whatever a failed stack left open, inner levels first.
void EndQuietly(NativeDriver& scanner) {
  for (int32_t end :
       {ZelDflt::ZEL_DRV_END_ZONE, ZelDflt::ZEL_DRV_END_PAGE, ZelDflt::ZEL_DRV_END_STACK}) {
    try {
      scanner.ZelMain(end, {});
    } catch (...) {
    }
  }
}

TEST_F(SaneDriver, PagesHaveThePixelsScanimageGives) {
  if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
  struct Case {
    const char* what;
    Options options;
  };
  const Case cases[] = {
      {"grey Grid", {{"test-picture", "Grid"}}},
      {"line art Grid", {{"test-picture", "Grid"}, {"depth", "1"}}},
      {"line art colour pattern", {{"test-picture", "Color pattern"}, {"depth", "1"}}},
      {"grey colour pattern", {{"test-picture", "Color pattern"}}},
      {"colour Grid", {{"mode", "Color"}, {"test-picture", "Grid"}}},
      {"colour pattern", {{"mode", "Color"}, {"test-picture", "Color pattern"}}},
      {"75 dpi colour pattern",
       {{"mode", "Color"}, {"resolution", "75"}, {"test-picture", "Color pattern"}}},
      {"150 dpi Grid in an area",
       {{"resolution", "150"},
        {"test-picture", "Grid"},
        {"tl-x", "10"},
        {"tl-y", "5"},
        {"br-x", "60"},
        {"br-y", "40"}}},
      {"three-pass colour",
       {{"mode", "Color"}, {"three-pass", "1"}, {"test-picture", "Color pattern"}}},
      {"three-pass colour, blue first",
       {{"mode", "Color"},
        {"three-pass", "1"},
        {"three-pass-order", "BGR"},
        {"test-picture", "Color pattern"}}},
      {"fuzzy parameters", {{"test-picture", "Grid"}, {"fuzzy-parameters", "1"}}},
      {"non-blocking reads", {{"test-picture", "Grid"}, {"non-blocking", "1"}}},
      {"small reads", {{"test-picture", "Grid"}, {"read-limit", "1"}, {"read-limit-size", "977"}}},
      {"hand scanner (length unknown)", {{"test-picture", "Grid"}, {"hand-scanner", "1"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scanner = OpenSane();
    Options forScanimage;
    for (const auto& [name, value] : c.options) {
      SetOption(*scanner, name, value);
      // scanimage takes booleans as yes/no.
      const bool boolean = name == "three-pass" || name == "fuzzy-parameters" ||
                           name == "non-blocking" || name == "read-limit" || name == "hand-scanner";
      // and the area as left, top, width and height.
      if (name == "br-x" || name == "br-y") {
        const std::string from = name == "br-x" ? "tl-x" : "tl-y";
        int start = 0;
        for (const auto& [n, v] : c.options) start = n == from ? std::stoi(v) : start;
        forScanimage.emplace_back(name == "br-x" ? "x" : "y",
                                  std::to_string(std::stoi(value) - start));
      } else if (name == "tl-x" || name == "tl-y") {
        forScanimage.emplace_back(name == "tl-x" ? "l" : "t", value);
      } else {
        forScanimage.emplace_back(name, boolean ? (value == "1" ? "yes" : "no") : value);
      }
    }
    const std::vector<Image> pages =
        ScanToTiff(scanner, File("case" + std::to_string(++n) + ".tif"));
    ASSERT_EQ(pages.size(), 1u);  // a flatbed gives one page a stack
    ExpectSamePixels(pages[0], Scanimage(forScanimage, m_Dir.Path().string()));
  }
}

TEST_F(SaneDriver, WastedPixelsAtTheEndOfLinesAreDropped) {
  if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
  auto scanner = OpenSane();
  SetOption(*scanner, "mode", "Color");
  SetOption(*scanner, "test-picture", "Color pattern");
  SetOption(*scanner, "ppl-loss", "7");
  const std::vector<Image> pages = ScanToTiff(scanner, File("ppl.tif"));
  ASSERT_EQ(pages.size(), 1u);
  const Image whole =
      Scanimage({{"mode", "Color"}, {"test-picture", "Color pattern"}}, m_Dir.Path().string());
  ExpectSamePixels(pages[0], Cropped(whole, whole.width - 7));
}

TEST_F(SaneDriver, TheFeederGivesPagesUntilItIsEmptyAndAPageCountStopsEarlier) {
  auto scanner = OpenSane();
  SetOption(*scanner, "source", "Automatic Document Feeder");
  SetOption(*scanner, "test-picture", "Grid");
  EXPECT_EQ(scanner->GetTag(4115)->ValueAsInt32(0), 0);  // the feeder, not the flatbed
  const std::vector<Image> pages = ScanToTiff(scanner, File("feeder.tif"));
  ASSERT_EQ(pages.size(), 10u);  // the test backend's feeder holds ten sheets
  for (const Image& page : pages) EXPECT_TRUE(page.rows == pages[0].rows);

  // A page count ends the stack before the feeder is empty; a flatbed gives as many.
  auto again = OpenSane();
  again->SetTag(std::make_shared<TagInt>(4112, 3));
  EXPECT_EQ(ScanToTiff(again, File("three.tif")).size(), 3u);
}

TEST_F(SaneDriver, StatusesOfTheDeviceAreTypedFailuresWithSanesText) {
  struct Case {
    const char* status;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"SANE_STATUS_JAMMED", -4426, "Document feeder jammed"},
      {"SANE_STATUS_NO_DOCS", -4401, "Document feeder out of documents"},
      {"SANE_STATUS_COVER_OPEN", -4429, "Scanner cover is open"},
      {"SANE_STATUS_DEVICE_BUSY", -4437, "Device busy"},
      {"SANE_STATUS_IO_ERROR", -4432, "Error during device I/O"},
      {"SANE_STATUS_NO_MEM", -4500, "Out of memory"},
      {"SANE_STATUS_ACCESS_DENIED", -4505, "Access to resource has been denied"},
      {"SANE_STATUS_CANCELLED", -4526, "Operation was canceled"},
      {"SANE_STATUS_UNSUPPORTED", -4518, "Operation not supported"},
      {"SANE_STATUS_INVAL", -4501, "Invalid argument"},
  };
  auto scanner = OpenSane();
  SetOption(*scanner, "test-picture", "Grid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SetOption(*scanner, "read-return-value", c.status);
    try {
      ScanToTiff(scanner, File("fault.tif"));
      ADD_FAILURE() << "the scan did not fail";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.ErrCode(), c.code);
      ASSERT_TRUE(e.DriverDescription().has_value());
      EXPECT_EQ(*e.DriverDescription(), c.text);
      if (c.code == -4426) {
        EXPECT_NE(dynamic_cast<const ZelPaperJamException*>(&e), nullptr);
      }
      if (c.code == -4401) {
        EXPECT_NE(dynamic_cast<const ZelFeederEmptyException*>(&e), nullptr);
      }
    }
    EndQuietly(*scanner);
    // The device is usable again: the next stack scans.
    SetOption(*scanner, "read-return-value", "Default");
    const std::vector<Image> pages = ScanToTiff(scanner, File("after.tif"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 157);
  }
}

// Fails as soon as the first data of a page arrives, as zelkit scan does on Ctrl-C.
class Interrupter : public OzixDriver {
 protected:
  bool OnPutData(const std::shared_ptr<IData>&) override {
    ZelException stop("stopped by the user");
    stop.SetErrCode(-4526);
    throw stop;
  }
};

TEST_F(SaneDriver, ACancelledScanLeavesTheDeviceReadyForTheNextStack) {
  auto scanner = OpenSane();
  SetOption(*scanner, "source", "Automatic Document Feeder");
  auto interrupter = std::make_shared<Interrupter>();
  scanner->Link(interrupter);
  scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
  scanner->ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
  scanner->ZelMain(ZelDflt::ZEL_DRV_START_ZONE, {});
  EXPECT_THROW(scanner->ZelMain(ZelDflt::ZEL_DRV_START_DATA, {}), ZelException);
  EndQuietly(*scanner);
  scanner->Unlink(interrupter);
  EXPECT_GE(ScanToTiff(scanner, File("after_cancel.tif")).size(), 1u);
}

TEST_F(SaneDriver, TheTagTableListsTheOptionsWithTheirChoices) {
  auto scanner = OpenSane();
  for (const char* name : {"mode", "depth", "resolution", "source", "test-picture", "tl-x", "br-y",
                           "read-return-value", "three-pass", "read-limit-size"}) {
    EXPECT_GE(TagNamed(*scanner, name), 0x7000) << name;
  }
  ZelDrvHandle* record = scanner->Handle()->Record();
  auto texts = [&](int32_t tag) {
    std::vector<std::string> list;
    int32_t count = 0;
    if (ZelChoiceGetCount(record, tag, &count) < 0) return list;
    for (int32_t i = 0; i < count; ++i) {
      char text[256] = {};
      ZelChoiceGetAscii(record, tag, i, text, sizeof text);
      list.emplace_back(text);
    }
    return list;
  };
  auto numbers = [&](int32_t tag) {
    std::vector<int32_t> list;
    int32_t count = 0, flags = 0;
    if (ZelChoiceGetCount(record, tag, &count) < 0) return list;
    ZelChoiceGetFlags(record, tag, &flags);
    for (int32_t i = 0; i < count; ++i) {
      int32_t v = 0;
      const int32_t index = (flags & ZELCHOICEFLAG_RANGE) ? (i == 0   ? ZEL_CHOICE_RANGE_MIN
                                                             : i == 1 ? ZEL_CHOICE_RANGE_MAX
                                                                      : ZEL_CHOICE_RANGE_STEP)
                                                          : i;
      ZelChoiceGetLong(record, tag, index, &v);
      list.push_back(v);
    }
    return list;
  };
  EXPECT_EQ(texts(TagNamed(*scanner, "test-picture")),
            (std::vector<std::string>{"Solid black", "Solid white", "Color pattern", "Grid"}));
  EXPECT_EQ(texts(TagNamed(*scanner, "mode")), (std::vector<std::string>{"Gray", "Color"}));
  EXPECT_EQ(numbers(TagNamed(*scanner, "depth")), (std::vector<int32_t>{1, 8, 16}));
  EXPECT_EQ(numbers(TagNamed(*scanner, "ppl-loss")), (std::vector<int32_t>{0, 128, 1}));
  // The document scanner's settings: bits 1, 8, 16; colour only with more than one bit.
  EXPECT_EQ(numbers(258), (std::vector<int32_t>{1, 8, 16}));
  EXPECT_EQ(numbers(282), (std::vector<int32_t>{1, 1200, 1}));

  // An option that another switches on: no value applies while read-limit is off.
  const int32_t size = TagNamed(*scanner, "read-limit-size");
  EXPECT_TRUE(numbers(size).empty());
  EXPECT_THROW(scanner->SetTag(std::make_shared<TagInt>(size, 100)), ZelException);
  SetOption(*scanner, "read-limit", "1");
  EXPECT_EQ(numbers(size), (std::vector<int32_t>{1, 65536, 1}));
  scanner->SetTag(std::make_shared<TagInt>(size, 100));
  EXPECT_EQ(scanner->GetTag(size)->ValueAsInt32(0), 100);

  // A change that makes the backend reload its options brings new choices: three-pass is
  // an option of colour scans only.
  const int32_t threePass = TagNamed(*scanner, "three-pass");
  EXPECT_TRUE(numbers(threePass).empty());
  scanner->SetTag(std::make_shared<TagInt>(277, 3));  // colour, through the scanner setting
  EXPECT_EQ(scanner->GetTag(TagNamed(*scanner, "mode"))->ValueAs<std::string>(), "Color");
  EXPECT_EQ(numbers(threePass), (std::vector<int32_t>{0, 1}));

  // Read-only options are read-only tags; buttons are commands that keep no value.
  const int32_t readOnly = TagNamed(*scanner, "bool-soft-detect");
  const int32_t button = TagNamed(*scanner, "button");
  SetOption(*scanner, "enable-test-options", "1");
  EXPECT_THROW(scanner->SetTag(std::make_shared<TagInt>(readOnly, 1)), ZelException);
  scanner->SetTag(std::make_shared<TagInt>(button, 1));
  EXPECT_EQ(scanner->GetTag(button)->ValueAsInt32(0), 0);
}

TEST_F(SaneDriver, TheScanAreaIsTheGeometryInThousandthsOfAnInch) {
  auto scanner = OpenSane();
  // The backend's 80 x 100 mm area: 3150 x 3937 mils.
  std::shared_ptr<ITag> area = scanner->GetTag(4111);
  EXPECT_EQ(area->ValueAsInt32(2), 3150);
  EXPECT_EQ(area->ValueAsInt32(3), 3937);
  // One inch from the left and the top, two inches square: 25.4 mm and 76.2 mm.
  scanner->SetTag(std::make_shared<TagInt>(4111, std::vector<int32_t>{1000, 1000, 2000, 2000}));
  auto millimetres = [&](const char* name) {
    return scanner->GetTag(TagNamed(*scanner, name))->ValueAs<Rational>();
  };
  // The backend's quantisation is 1 mm: 25.4 mm becomes 25 mm, 76.2 mm 76 mm.
  EXPECT_EQ(millimetres("tl-x"), Rational(25, 1));
  EXPECT_EQ(millimetres("br-y"), Rational(76, 1));
  EXPECT_EQ(scanner->GetTag(4111)->ValueAsInt32(0), 984);  // 25 mm
  // A size of 0 reaches as far as the device goes.
  scanner->SetTag(std::make_shared<TagInt>(4111, std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(millimetres("br-x"), Rational(200, 1));
}

TEST_F(SaneDriver, TwoDriversShareTheDeviceAndUnloadingOneKeepsTheOther) {
  auto first = OpenSane();
  {
    auto second = OpenSane();
    EXPECT_EQ(ScanToTiff(second, File("second.tif")).size(), 1u);
  }
  EXPECT_EQ(ScanToTiff(first, File("first.tif")).size(), 1u);
  first.reset();
  EXPECT_EQ(ScanToTiff(OpenSane("test:1"), File("other.tif")).size(), 1u);
}

TEST_F(SaneDriver, ConnectedScannersAreSanesDevicesSelectedByType) {
  auto scanner = OpenSane();
  EXPECT_EQ(scanner->GetConnectedScanners(), (std::vector<std::string>{"test:0", "test:1"}));

  // The test backend's devices are virtual devices: a selection for flatbeds has none of them.
  auto connected = [](int32_t type) {
    std::vector<std::string> found;
    ZELSELECTION selection = 0;
    const ZELRESULT count = ZelSelectionConnectedInit(&selection, type);
    EXPECT_GE(count, 0);
    char path[4096];
    while (ZelSelectionConnectedBuild(selection, path, sizeof path - 1) == ZEL_SUCCESS) {
    }
    ZELITERATION iteration = 0;
    ZELDRIVERINFO info{};
    for (ZELRESULT r = ZelSelectionIterateConnectedInit(selection, &iteration, &info);
         r == ZEL_SUCCESS; r = ZelSelectionIterateConnectedNext(iteration, &info)) {
      found.push_back(std::string(info.drvName) + " " + info.modelName);
    }
    ZelSelectionIterateConnectedDone(iteration);
    ZelSelectionConnectedDone(selection);
    return found;
  };
  const std::vector<std::string> virtualOnes = connected(ZEL_SCANNER_TYPE_VIRTUAL);
  EXPECT_EQ(virtualOnes, (std::vector<std::string>{"sane test:0", "sane test:1"}));
  for (const std::string& s : connected(ZEL_SCANNER_TYPE_FLATBED))
    EXPECT_EQ(s.rfind("sane ", 0), std::string::npos) << s;
  const std::vector<std::string> all = connected(0xFFFF);
  EXPECT_NE(std::find(all.begin(), all.end(), "sane test:0"), all.end());
  EXPECT_GT(all.size(), virtualOnes.size());  // vscan's scanners count for every type only
}

}  // namespace
}  // namespace Zelkit::Testing
