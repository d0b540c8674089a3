// A scan from vscan into "stubdrv", as a C program using the toolkit would run it: the
// messages, tags and bytes that reach the end of the pipe.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <numeric>

#include "drivers/vscan/vscan_tags.h"
#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

// Runs whole scans from vscan into a recording stub and checks what comes out of the pipe. The
// fixture loads and initialises the scanner, sets 75 dpi and three sheets, and leaves the linking
// to the test. A test then sets further tags, calls ScanStack or sends the start and end messages
// itself, and reads the Recorder, which gathers events and data across scans until a test clears
// them. The last test stands outside the fixture and loads the driver from its entry function
// instead of by name.
constexpr int32_t kDpi = 75;

class ScanTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a test can count on an initialised
  // scanner.
  void SetUp() override {
    ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
    ASSERT_EQ(ZelDrvInitialize(scanner.get(), "vscan", 0), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, kDpi), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_YRESOLUTION, 0, kDpi), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 3), ZEL_SUCCESS);
  }
  // An ASSERT that fails in here leaves only this helper; the calling test is marked as failed but
  // runs on.
  void Link() { ASSERT_EQ(ZelDrvLink(scanner.get(), recorder.stub()), ZEL_SUCCESS); }

  LoadedDriver scanner{"vscan"};
  Recorder recorder;
};

// Page width and height of A4 at 75 dpi.
constexpr int32_t kWidth = (8268 * kDpi + 500) / 1000;
// Adding 500 before the division rounds to the nearest pixel: 11693 * 75 + 500 = 877475, which
// gives 877. The width comes out as 620 in the same way.
constexpr int32_t kHeight = (11693 * kDpi + 500) / 1000;

TEST_F(ScanTest, ThreePagesReachTheEndOfThePipeWithTheirTagsAndBytes) {
  // The depth has to be set first, because three samples per pixel are refused while the scanner
  // is bi-level.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_BITSPERSAMPLE, 0, 8), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_SAMPLESPERPIXEL, 0, 3), ZEL_SUCCESS);
  Link();
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  EXPECT_EQ(pages, 3);

  // The level and data messages, in order, each at the level it belongs to.
  std::vector<int32_t> expected = {ZEL_DRV_START_STACK};
  for (int page = 0; page < 3; ++page) {
    expected.insert(expected.end(), {ZEL_DRV_START_PAGE, ZEL_DRV_START_ZONE});
    // The tags come after the zone starts and before its data. A tag more or less in what vscan
    // sends for a page changes this 11.
    expected.insert(expected.end(), 11, ZEL_DRV_PUT_TAG);
    expected.push_back(ZEL_DRV_START_DATA);
    size_t rowBytes = static_cast<size_t>(kWidth) * 3;
    // Blocks hold whole rows only. A row has 620 * 3 = 1860 bytes, so 17 rows (31620 bytes) fit
    // into 32768, and 877 rows take 52 blocks, the last with 10 rows. Filling blocks to the last
    // byte would need just 50.
    size_t rowsPerBlock = 32768 / rowBytes;
    size_t blocks = (static_cast<size_t>(kHeight) + rowsPerBlock - 1) / rowsPerBlock;
    expected.insert(expected.end(), blocks, ZEL_DRV_DATA);
    expected.insert(expected.end(), {ZEL_DRV_END_ZONE, ZEL_DRV_END_PAGE});
  }
  expected.push_back(ZEL_DRV_END_STACK);
  EXPECT_EQ(recorder.Messages(), expected);
  for (const Event& e : recorder.events) {
    // Whatever is not named here (tags, data, zone messages) counts as zone level. The ifs below
    // then move the starts one level up, since a start is sent to the parent's record: START_PAGE
    // first gets the page level and ends with the stack level.
    int level = e.message == ZEL_DRV_START_STACK || e.message == ZEL_DRV_END_STACK ? ZEL_LEVEL_STACK
                : e.message == ZEL_DRV_START_PAGE || e.message == ZEL_DRV_END_PAGE ? ZEL_LEVEL_PAGE
                                                                                   : ZEL_LEVEL_ZONE;
    // A start arrives at the level it is opened in.
    if (e.message == ZEL_DRV_START_STACK) level = ZEL_LEVEL_DRIVER;
    if (e.message == ZEL_DRV_START_PAGE) level = ZEL_LEVEL_STACK;
    if (e.message == ZEL_DRV_START_ZONE) level = ZEL_LEVEL_PAGE;
    EXPECT_EQ(e.level, level) << "message " << e.message;
  }

  // Every byte of three colour pages, in blocks of at most 32 KiB.
  EXPECT_EQ(recorder.data.size(),
            3u * static_cast<size_t>(kWidth) * 3 * static_cast<size_t>(kHeight));
  EXPECT_LE(recorder.largestBlock, 32768u);

  // The tags of the last page.
  auto numbers = [&](int32_t tag) {
    // A tag that never arrived gives an empty vector, so the comparison fails instead of a null
    // pointer being read.
    return recorder.LastTag(tag) ? recorder.LastTag(tag)->numbers : std::vector<int64_t>{};
  };
  EXPECT_EQ(numbers(ZEL_TAG_IMAGEWIDTH), std::vector<int64_t>{kWidth});
  EXPECT_EQ(numbers(ZEL_TAG_IMAGELENGTH), std::vector<int64_t>{kHeight});
  // The depth was set as a single 8 but arrives once per sample, hence three values for colour.
  EXPECT_EQ(numbers(ZEL_TAG_BITSPERSAMPLE), (std::vector<int64_t>{8, 8, 8}));
  EXPECT_EQ(numbers(ZEL_TAG_SAMPLESPERPIXEL), std::vector<int64_t>{3});
  EXPECT_EQ(numbers(ZEL_TAG_PHOTOMETRIC), std::vector<int64_t>{kPhotometricRgb});
  // Pages are counted from 0, so the third page carries 2.
  EXPECT_EQ(numbers(kTagPageNumber), (std::vector<int64_t>{2, 0}));
  ASSERT_NE(recorder.LastTag(ZEL_TAG_XRESOLUTION), nullptr);
  EXPECT_EQ(recorder.LastTag(ZEL_TAG_XRESOLUTION)->rationals.at(0).numerator, kDpi);
  EXPECT_EQ(recorder.LastTag(ZEL_TAG_XRESOLUTION)->rationals.at(0).denominator, 1);
  ASSERT_NE(recorder.LastTag(kTagSoftware), nullptr);
  EXPECT_EQ(recorder.LastTag(kTagSoftware)->text, "vscan 1.0");

  // A real page: the frame is black, the paper around it white.
  const uint8_t* first = recorder.data.data();
  // 500 thousandths of an inch at 75 dpi is 37.5, cut to row 37. The check below reads the first
  // sample of the middle pixel there, at byte (37 * 620 + 310) * 3 = 69750.
  int frameY = 500 * kDpi / 1000;
  EXPECT_EQ(first[(static_cast<size_t>(frameY) * kWidth + kWidth / 2) * 3], 0);
  // The same column in row 0, above the frame.
  EXPECT_EQ(first[static_cast<size_t>(kWidth / 2) * 3], 255);
}

TEST_F(ScanTest, BiLevelRowsArePackedAndTheSamePageGivesTheSameBytes) {
  Link();
  int pages = 0;
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 1), ZEL_SUCCESS);
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  std::vector<uint8_t> firstScan = recorder.data;
  // 620 pixels fill 77.5 bytes, so each row is rounded up to 78 bytes: 78 * 877 = 68406 in all.
  EXPECT_EQ(firstScan.size(), static_cast<size_t>((kWidth + 7) / 8) * kHeight);
  // The recorder appends, so without this the second scan would be compared together with the
  // first.
  recorder.data.clear();
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  EXPECT_EQ(recorder.data, firstScan);
  // Text strokes are black dots on white: both occur, white dominates.
  size_t black = 0;
  for (uint8_t byte : firstScan) black += static_cast<size_t>(__builtin_popcount(byte));
  // A set bit is a black dot. The bounds are one bit in 32 and one bit in 4: for 68406 bytes, more
  // than 17101 and fewer than 136812 black dots.
  EXPECT_GT(black, firstScan.size() / 4);
  EXPECT_LT(black, firstScan.size() * 8 / 4);
}

TEST_F(ScanTest, TheFeederEmptiesAndAFurtherPageFails) {
  Link();
  ZelDrvHandle stack{}, page{};
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)),
            ZEL_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    int32_t state = 0;
    // Asking whether a page is loaded does not use it up; the pages started below do, even though
    // no zone is opened in them.
    ASSERT_EQ(ZelDrvPageLoaded(scanner.get(), 0, &state), ZEL_SUCCESS);
    EXPECT_EQ(state, ZEL_PAGE_LOADED);
    ASSERT_EQ(ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
              ZEL_SUCCESS);
    ASSERT_EQ(ZelDrvSend(&page, ZEL_DRV_END_PAGE, 0, 0), ZEL_SUCCESS);
  }
  int32_t state = 0;
  ASSERT_EQ(ZelDrvPageLoaded(scanner.get(), 0, &state), ZEL_SUCCESS);
  EXPECT_EQ(state, ZEL_PAGE_EMPTY);
  ZELRESULT r = ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page));
  EXPECT_TRUE(IsDriverForm(r));
  // The code sits inside a result in driver form, so it is taken out with Code before comparing.
  EXPECT_EQ(Code(r), ZEL_ERR_NOPAGE);
  // The refused page leaves no record behind.
  EXPECT_EQ(ZelDrvSend(&page, ZEL_DRV_END_PAGE, 0, 0), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0), ZEL_SUCCESS);
}

TEST_F(ScanTest, AFailureOnPurposeCarriesTheDriversOwnDescription) {
  Link();
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFailAtPage, 0, 2), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFailCode, 0, ZEL_ERR_MULTIFEED), ZEL_SUCCESS);
  int pages = 0;
  ZELRESULT r = ScanStack(scanner.get(), &pages);
  // The failure is set for page 2, so only the page before it counts as scanned.
  EXPECT_EQ(pages, 1);
  ASSERT_TRUE(IsDriverForm(r));
  EXPECT_EQ(Code(r), ZEL_ERR_MULTIFEED);
  char description[256];
  // The text is asked from the same scanner that failed, with a query built from its result.
  ASSERT_EQ(ZelDrvGetError(nullptr, scanner.get(), ZEL_DRIVER_DETAIL_QUERY(r), description,
                           sizeof description),
            ZEL_SUCCESS);
  EXPECT_STREQ(description, "Several sheets were pulled into the virtual feeder at page 2.");
  // The stack was closed: the end of the pipe saw it end.
  EXPECT_EQ(recorder.Messages().back(), ZEL_DRV_END_STACK);
}

TEST_F(ScanTest, AReceiverThatEndsTheZoneGetsNoFurtherBlocks) {
  Link();
  // This answer to a data message ends the zone early without being a failure: the scan still
  // succeeds, after a single block instead of a whole page of them.
  recorder.dataAnswer = ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 1);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 1), ZEL_SUCCESS);
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  auto messages = recorder.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), ZEL_DRV_DATA), 1);
}

TEST_F(ScanTest, AFailureBehindTheScannerEndsTheScanWithItsCode) {
  Link();
  recorder.failMessage = ZEL_DRV_START_PAGE;
  recorder.failAnswer = ZEL_ERR_JAM;
  int pages = 0;
  // Compared without Code: the stub's plain error comes back through the scanner as it is, not
  // wrapped in driver form.
  EXPECT_EQ(ScanStack(scanner.get(), &pages), ZEL_ERR_JAM);
  EXPECT_EQ(pages, 0);
}

TEST_F(ScanTest, PassthruBetweenScannerAndStubChangesNothing) {
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 2), ZEL_SUCCESS);
  Link();
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  // Copies are taken because the recorder is emptied for the second run.
  std::vector<int32_t> direct = recorder.Messages();
  std::vector<uint8_t> directData = recorder.data;
  recorder.events.clear();
  recorder.data.clear();

  LoadedDriver filter("passthru");
  ASSERT_EQ(filter.result(), ZEL_SUCCESS);
  // Linking again replaces the direct link to the stub, so the path is now scanner, filter, stub.
  ASSERT_EQ(ZelDrvLink(scanner.get(), filter.get()), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvLink(filter.get(), recorder.stub()), ZEL_SUCCESS);
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  EXPECT_EQ(recorder.Messages(), direct);
  EXPECT_EQ(recorder.data, directData);
}

TEST_F(ScanTest, DuplexGivesTwoSidesPerSheetAndAFolderGivesItsImages) {
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagDuplex, 0, 1), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 2), ZEL_SUCCESS);
  Link();
  int pages = 0;
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  EXPECT_EQ(pages, 4);

  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagImageFolder, ZELKIT_TEST_IMAGE_FOLDER), ZEL_SUCCESS);
  // Clearing the events makes sure that the tag read below comes from the folder scan.
  recorder.events.clear();
  ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
  // Each scan sets the count afresh: 4 from the duplex scan becomes 2, not 6.
  EXPECT_EQ(pages, 2);
  ASSERT_NE(recorder.LastTag(ZEL_TAG_IMAGEWIDTH), nullptr);
  EXPECT_EQ(recorder.LastTag(ZEL_TAG_IMAGEWIDTH)->numbers, std::vector<int64_t>{5});

  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagImageFolder, "/nonexistent/folder"), ZEL_SUCCESS);
  ZELRESULT r = ScanStack(scanner.get(), &pages);
  EXPECT_EQ(Code(r), ZEL_ERR_OPEN);
}

TEST(ScanByEntry, AScannerLoadedFromItsEntryFunctionScansLikeOneLoadedByName) {
  void* module = dlopen(ZELKIT_TEST_DRIVER_DIR "/vscan.zdr", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<ZelDrvEntry>(dlsym(module, "ZelMain"));
  ASSERT_NE(entry, nullptr);
  {
    // The inner block destroys the scanner and the recorder before dlclose, as the driver's code
    // must stay mapped while its record is in use.
    LoadedDriver scanner(entry);
    ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
    ASSERT_EQ(ZelDrvInitialize(scanner.get(), "MiniDriver", 0), ZEL_SUCCESS);
    // Must equal kDpi, because the expected size below is computed from kWidth and kHeight.
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 75), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_YRESOLUTION, 0, 75), ZEL_SUCCESS);
    ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagFeederSheets, 0, 1), ZEL_SUCCESS);
    Recorder recorder;
    ASSERT_EQ(ZelDrvLink(scanner.get(), recorder.stub()), ZEL_SUCCESS);
    int pages = 0;
    ASSERT_EQ(ScanStack(scanner.get(), &pages), ZEL_SUCCESS);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(recorder.data.size(), static_cast<size_t>((kWidth + 7) / 8) * kHeight);
    // The record names the module the entry lives in.
    Dl_info info;
    // Unlike the toolkit's calls, dladdr returns 0 when it fails.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(entry), &info), 0);
    EXPECT_NE(scanner.record().hModule, nullptr);
  }
  dlclose(module);
}

}  // namespace
}  // namespace Zelkit::Testing
