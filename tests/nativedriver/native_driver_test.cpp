// The adapter end to end on the real toolkit and the virtual scanner: scanning stacks into
// framework drivers, failures on either side of the native driver, tags, choices, settings,
// dialogs, the driver's description and bad input.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge_test_support.h"
#include "drivers/vscan/vscan_tags.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/tag_many.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/imaging/graphics.h"
#include "zelcore/collector_driver.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// T has to be named by the caller, since a braced list gives the compiler nothing to deduce it
// from. An empty list is allowed and makes a tag without values.
template <class T>
std::shared_ptr<ITag> MakeTag(int32_t id, std::vector<T> values) {
  return std::make_shared<Tag<T>>(id, std::move(values));
}

// A scanner set up for small, quick pages.
std::shared_ptr<NativeDriver> SmallScanner() {
  auto scanner = std::make_shared<NativeDriver>("vscan");
  scanner->Initialize({});
  // 75 is the lowest resolution the scanner offers, which keeps the pages small; the expected page
  // width further down is worked out from it.
  scanner->SetTag(MakeTag<int32_t>(ZEL_TAG_XRESOLUTION, {75}));
  scanner->SetTag(MakeTag<int32_t>(ZEL_TAG_YRESOLUTION, {75}));
  scanner->SetTag(MakeTag<int32_t>(kTagPaperSize, {kPaperA5}));
  return scanner;
}

// Sends one page through its levels in order. A stack must be open already, since START_PAGE is
// refused without one. The data blocks follow from START_DATA, so no command is sent for them
// here.
void ScanPage(NativeDriver& scanner) {
  scanner.ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
  scanner.ZelMain(ZelDflt::ZEL_DRV_START_ZONE, {});
  scanner.ZelMain(ZelDflt::ZEL_DRV_START_DATA, {});
  scanner.ZelMain(ZelDflt::ZEL_DRV_END_ZONE, {});
  scanner.ZelMain(ZelDflt::ZEL_DRV_END_PAGE, {});
}

TEST(NativeDriverScan, ThreePageStackReachesTheFrameworkDriverInOrder) {
  auto scanner = SmallScanner();
  scanner->SetTag(MakeTag<int32_t>(kTagFeederSheets, {3}));
  auto collector = std::make_shared<CollectorDriver>();
  // Linked before the stack starts, so the collector behind the scanner sees START_STACK as its
  // first item.
  scanner->Link(collector);

  scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
  for (int page = 0; page < 3; ++page) ScanPage(*scanner);
  scanner->ZelMain(ZelDflt::ZEL_DRV_END_STACK, {});

  // Split what arrived into pages: 1298 .. 1330.
  const auto items = collector->Items();
  // Stops the test here when too little arrived, because front() and back() need a non-empty list.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items.front().Command.Number, ZelDflt::ZEL_DRV_START_STACK);
  EXPECT_EQ(items.back().Command.Number, ZelDflt::ZEL_DRV_END_STACK);
  int pages = 0;
  // The body moves `i` through the items of a page while the loop header only counts pages. The
  // last item, END_STACK, is left out of the walk.
  for (size_t i = 1; i + 1 < items.size(); ++pages) {
    SCOPED_TRACE(pages);
    ASSERT_EQ(items[i++].Command.Number, ZelDflt::ZEL_DRV_START_PAGE);
    ASSERT_EQ(items[i++].Command.Number, ZelDflt::ZEL_DRV_START_ZONE);
    // New for each page, so a tag missing from a later page cannot be hidden by one from an
    // earlier page.
    std::map<int32_t, std::shared_ptr<ITag>> tags;
    while (items[i].Command.Number == ZelDflt::ZEL_DRV_PUT_TAG) {
      tags[items[i].Tag->TagId()] = items[i].Tag;
      ++i;
    }
    ASSERT_EQ(items[i++].Command.Number, ZelDflt::ZEL_DRV_START_DATA);
    size_t bytes = 0;
    std::set<uint8_t> seen;
    while (items[i].Command.Number == ZelDflt::ZEL_DRV_DATA) {
      bytes += items[i].Data.size();
      seen.insert(items[i].Data.begin(), items[i].Data.end());
      ++i;
    }
    ASSERT_EQ(items[i++].Command.Number, ZelDflt::ZEL_DRV_END_ZONE);
    ASSERT_EQ(items[i++].Command.Number, ZelDflt::ZEL_DRV_END_PAGE);

    // The page's tags, each as the framework type of its native form.
    ASSERT_TRUE(tags.count(ZEL_TAG_IMAGEWIDTH) && tags.count(ZEL_TAG_IMAGELENGTH));
    const int32_t width = tags[ZEL_TAG_IMAGEWIDTH]->ValueAs<int32_t>();
    const int32_t height = tags[ZEL_TAG_IMAGELENGTH]->ValueAs<int32_t>();
    // 5827 * 75 / 1000 is 437 in integer arithmetic; the fraction is cut off, not rounded.
    EXPECT_EQ(width, 5827 * 75 / 1000);
    // Bound to a reference of the base type so that typeid looks up the type of the actual object,
    // not of the pointer.
    const ITag& bitsPerSample = *tags[ZEL_TAG_BITSPERSAMPLE];
    EXPECT_EQ(typeid(bitsPerSample), typeid(TagMany<int16_t>));
    EXPECT_EQ(tags[ZEL_TAG_BITSPERSAMPLE]->ValuesAs<int16_t>(), std::vector<int16_t>{1});
    // Set as the integer 75 by SmallScanner, the resolution arrives on the page as the rational
    // 75/1.
    EXPECT_EQ(tags[ZEL_TAG_XRESOLUTION]->ValuesAs<Rational>(), (std::vector<Rational>{{75, 1}}));
    // Two numbers: the page's index in the stack, counted from 0, and a second one that is 0 here.
    EXPECT_EQ(tags[kTagPageNumber]->ValuesAs<int16_t>(),
              (std::vector<int16_t>{static_cast<int16_t>(pages), 0}));
    EXPECT_EQ(tags[kTagSoftware]->ValueAs<std::string>(), "vscan 1.0");
    // The blocks add up to the page, bi-level rows padded to whole bytes.
    EXPECT_EQ(bytes, static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height));
    EXPECT_GT(seen.size(), 1u) << "a blank page";
  }
  EXPECT_EQ(pages, 3);
}

// The exception has to cross the native driver on its way back to the caller and still arrive with
// its own type and text, not as a general failure made from an error code. The first page passes;
// the second START_PAGE fails.
TEST(NativeDriverScan, FailureOfAFrameworkDriverBehindReachesTheCallerAsItself) {
  auto scanner = SmallScanner();
  auto failing = std::make_shared<Testing::FailingDriver>(
      ZelDflt::ZEL_DRV_START_PAGE, 2, [] { throw ZelPaperJamException("jam behind the scanner"); });
  scanner->Link(failing);
  scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
  ScanPage(*scanner);
  try {
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
    FAIL() << "no failure";
  } catch (const ZelPaperJamException& e) {
    EXPECT_EQ(e.Message(), "jam behind the scanner");
  }
  // The captured failure is gone: the next page goes through.
  EXPECT_NO_THROW(ScanPage(*scanner));
  scanner->ZelMain(ZelDflt::ZEL_DRV_END_STACK, {});
}

TEST(NativeDriverScan, ScannerFailingAtAPageRaisesTheTypedFailureWithItsDescription) {
  // Type and code are mapped separately: ZEL_ERR_MULTIFEED gives ZelDoubleFeedException, while
  // ZEL_ERR_DOUBLEFEEDDETECTED stays a plain ZelException. type_index is used because type_info
  // itself cannot be copied into a pair.
  const std::pair<int32_t, std::type_index> cases[] = {
      {ZEL_ERR_JAM, typeid(ZelPaperJamException)},
      {ZEL_ERR_MULTIFEED, typeid(ZelDoubleFeedException)},
      {ZEL_ERR_DOUBLEFEEDDETECTED, typeid(ZelException)},
  };
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(code);
    auto scanner = SmallScanner();
    // The first page must go through, so the failure meets an open stack and not its start.
    scanner->SetTag(MakeTag<int32_t>(kTagFailAtPage, {2}));
    scanner->SetTag(MakeTag<int32_t>(kTagFailCode, {code}));
    scanner->Link(std::make_shared<CollectorDriver>());
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
    ScanPage(*scanner);
    try {
      scanner->ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining codes are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const ZelException& e) {
      // Caught by the base type and compared exactly, so a subclass turning up where a plain
      // ZelException is expected also fails.
      EXPECT_EQ(std::type_index(typeid(e)), kind);
      EXPECT_EQ(e.ErrCode(), code);
      EXPECT_FALSE(e.Message().empty());
      // Ends the test when there is no description, because the next line dereferences the
      // optional.
      ASSERT_TRUE(e.DriverDescription().has_value());
      EXPECT_FALSE(e.DriverDescription()->empty());
    }
  }
}

TEST(NativeDriverTags, ValuesOfEveryFormTravelBothWays) {
  auto scanner = SmallScanner();
  scanner->SetTag(MakeTag<int32_t>(ZEL_TAG_XRESOLUTION, {300}));
  // Four values under one tag, set and read back as a whole and in order.
  scanner->SetTag(
      std::make_shared<TagMany<int32_t>>(kTagScanArea, std::vector<int32_t>{10, 20, 3000, 4000}));
  scanner->SetTag(MakeTag<std::string>(kTagImageFolder, {"/nonexistent/pages"}));
  scanner->SetTag(MakeTag<std::string>(kTagPreviewFile, {}));  // no value: the empty text

  EXPECT_EQ(scanner->GetTag(ZEL_TAG_XRESOLUTION)->ValuesAs<int32_t>(), std::vector<int32_t>{300});
  EXPECT_EQ(scanner->GetTag(kTagScanArea)->ValuesAs<int32_t>(),
            (std::vector<int32_t>{10, 20, 3000, 4000}));
  EXPECT_EQ(scanner->GetTag(kTagImageFolder)->ValueAs<std::string>(), "/nonexistent/pages");
  EXPECT_EQ(scanner->GetTag(kTagPreviewFile)->ValueAs<std::string>(), "");
  // The default stays 200 although the current value is 300.
  EXPECT_EQ(scanner->GetDefaultTag(ZEL_TAG_XRESOLUTION)->ValuesAs<int32_t>(),
            std::vector<int32_t>{200});

  // Puts the tag back to its default by command, with the tag number as the parameter; the next
  // read gives 200 in place of 300.
  scanner->ZelMain(ZelDflt::ZEL_TAG_SET_DEFAULT, TagId(ZEL_TAG_XRESOLUTION));
  EXPECT_EQ(scanner->GetTag(ZEL_TAG_XRESOLUTION)->ValuesAs<int32_t>(), std::vector<int32_t>{200});

  EXPECT_TRUE(scanner->TagExists(kTagPageCount));
  EXPECT_FALSE(scanner->TagExists(9999));
  const auto list = scanner->GetTagList();
  ASSERT_TRUE(list.has_value());
  std::set<int32_t> numbers;
  for (const auto& tag : *list) numbers.insert(tag->TagId());
  EXPECT_TRUE(numbers.count(kTagPageCount) && numbers.count(kTagModel) &&
              numbers.count(kTagScanArea));

  // A value the driver's choices refuse, and a value type no native tag has.
  EXPECT_THROW(scanner->SetTag(MakeTag<int32_t>(ZEL_TAG_XRESOLUTION, {333})), ZelException);
  EXPECT_THROW(scanner->SetTag(MakeTag<double>(ZEL_TAG_XRESOLUTION, {300.0})),
               ZelInvalidTypeException);
  // Neither refused value was stored: the tag still holds the 200 it was reset to.
  EXPECT_EQ(scanner->GetTag(ZEL_TAG_XRESOLUTION)->ValuesAs<int32_t>(), std::vector<int32_t>{200});
  EXPECT_THROW(scanner->GetTag(9999), ZelNotSupportedTagException);
}

TEST(NativeDriverTags, SavedSettingsAreRestoredThroughTheApplicationsStore) {
  auto scanner = SmallScanner();
  scanner->SetTag(MakeTag<int32_t>(kTagPageCount, {7}));
  std::map<std::string, std::string> store;
  // The callbacks reach the store only through the `std::any`, which holds a pointer to the map.
  // The cast has to name exactly that pointer type, otherwise it throws; holding the map by value
  // would fill a copy.
  SaveTagParameters save{
      [](const std::string& section, const std::string& tag, const std::string& value,
         std::any& params) {
        (*std::any_cast<std::map<std::string, std::string>*>(params))[section + "/" + tag] = value;
      },
      &store};
  scanner->TagSaveFileEx(save);
  ASSERT_FALSE(store.empty());

  // Changed after saving, so the 7 read below can come only from the store.
  scanner->SetTag(MakeTag<int32_t>(kTagPageCount, {1}));
  LoadTagParameters load{[](const std::string& section, const std::string& tag, const std::string&,
                            std::string& value, std::any& params) {
                           auto& saved =
                               *std::any_cast<std::map<std::string, std::string>*>(params);
                           // An entry that was not saved leaves `value` as it was passed in.
                           if (auto it = saved.find(section + "/" + tag); it != saved.end())
                             value = it->second;
                         },
                         &store};
  scanner->TagRestoreFileEx(load);
  EXPECT_EQ(scanner->GetTag(kTagPageCount)->ValuesAs<int32_t>(), std::vector<int32_t>{7});

  // The same round trip for a single tag and without callbacks: 7 is saved, overwritten with 2 and
  // restored.
  scanner->TagSaveValue(kTagPageCount);
  scanner->SetTag(MakeTag<int32_t>(kTagPageCount, {2}));
  scanner->TagRestoreValue(kTagPageCount);
  EXPECT_EQ(scanner->GetTag(kTagPageCount)->ValuesAs<int32_t>(), std::vector<int32_t>{7});
  // Only shows that the call goes through; its effect is not checked.
  EXPECT_NO_THROW(scanner->TagFlashValue(kTagPageCount));
}

TEST(NativeDriverChoices, ListsRangesBranchesAndConnectedScanners) {
  auto scanner = SmallScanner();
  const auto resolutions =
      std::dynamic_pointer_cast<ChoiceItem<int32_t>>(scanner->GetTagChoice(ZEL_TAG_XRESOLUTION));
  // The cast gives an empty pointer when the choice is of another kind, so this line also checks
  // that resolutions come as a list and not as a range.
  ASSERT_TRUE(resolutions);
  EXPECT_EQ(resolutions->Values(), (std::vector<int32_t>{75, 100, 150, 200, 240, 300, 400, 600}));

  const auto pages =
      std::dynamic_pointer_cast<IntRangeChoiceItem>(scanner->GetTagChoice(kTagPageCount));
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->Minimum(), 0);
  EXPECT_EQ(pages->Maximum(), 9999);
  EXPECT_EQ(pages->Step(), 1);

  // Samples per pixel depend on bits per sample.
  const auto samples = std::dynamic_pointer_cast<ChoiceCollection>(
      scanner->GetTagChoiceConfiguration(ZEL_TAG_SAMPLESPERPIXEL));
  ASSERT_TRUE(samples);
  // Turns the conditional choices into a table from bits per sample to the allowed samples per
  // pixel: 1 bit allows 1, 8 bits allow 1 or 3.
  std::map<int32_t, std::vector<int32_t>> byBits;
  for (const auto& item : samples->Choices()) {
    // Exactly one condition per choice is required, since only the first is read and its value
    // becomes the key.
    ASSERT_EQ(item->Conditions().size(), 1u);
    EXPECT_EQ(item->Conditions()[0].Tag()->TagId(), ZEL_TAG_BITSPERSAMPLE);
    byBits[item->Conditions()[0].Tag()->ValueAs<int32_t>()] =
        dynamic_cast<const ChoiceItem<int32_t>&>(*item).Values();
  }
  EXPECT_EQ(byBits[1], std::vector<int32_t>{1});
  EXPECT_EQ(byBits[8], (std::vector<int32_t>{1, 3}));

  const auto connected = scanner->GetConnectedScanners();
  ASSERT_TRUE(connected.has_value());
  ASSERT_EQ(connected->size(), 1u);
  EXPECT_NE((*connected)[0].find("VScan"), std::string::npos);
}

TEST(NativeDriverInformationTest, DescribesTheDriverFile) {
  // Not initialized on purpose: the description must be available from construction alone.
  NativeDriver scanner("vscan");
  const auto info = scanner.DriverInformation();
  EXPECT_EQ(info->Name(), "vscan");
  EXPECT_TRUE(info->IsNativeDriver());
  EXPECT_NE(info->FullPath().find("vscan.zdr"), std::string::npos);
  EXPECT_EQ(info->DriverVersion(), (Version{1, 0, 0, 1}));
  EXPECT_EQ(info->SupportedModels(),
            (std::vector<std::string>{"VScan 300 Flatbed", "VScan Mono Sheetfed", "(VScan Network)",
                                      "VScan Compact", "VScan 600 Duplex"}));
  EXPECT_EQ(info->DriverType(), DriverType::Scanner);
  EXPECT_EQ(info->DriverLevel(), ZEL_LEVEL_STACK);

  // Asked lazily, by a second instance of the driver; a clone of an unasked level asks again.
  NativeDriver::NativeDriverInformation lazy("vscan", info->FullPath(), {}, std::nullopt,
                                             DriverType::Scanner, true);
  // Cloned while the level is still unknown (nullopt), so the clone has no value to take over.
  const auto clone = lazy.Clone();
  int loads = 0;
  // Counts driver loads from here on. The clone's first question about the level causes one load,
  // and the second is answered from what it has kept.
  ScopedImport<&Native::ZelDrvLoad> load{
      [&](void* root, const void* name, ZelDrvHandle* drv, int32_t p) {
        ++loads;
        return load.Original()(root, name, drv, p);
      }};
  EXPECT_EQ(clone->DriverLevel(), ZEL_LEVEL_STACK);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(clone->DriverLevel(), ZEL_LEVEL_STACK);
  EXPECT_EQ(loads, 1);
  const auto scanners = lazy.ConnectedScanners();
  ASSERT_TRUE(scanners.has_value());
  EXPECT_EQ(scanners->size(), 1u);
  EXPECT_EQ(lazy.Clone()->DriverLevel(), ZEL_LEVEL_STACK);
}

// The application's paint function is called while the dialog is open and gets a usable drawing
// surface: it draws on it, and its device handle and both rectangles are kept for checking
// afterwards.
TEST(NativeDriverDialogs, AreaPreviewIsPaintedThroughTheApplicationsCallback) {
  auto scanner = SmallScanner();
  std::vector<Platform::Rectangle> painted;
  Platform::HDC paintedOn = 0;
  ConfigurationDialogParameter parameter;
  parameter.DialogType = DialogType::Area;
  parameter.EnableAreaPreview = true;
  parameter.AreaPreviewPaint = [&](Platform::Graphics& graphics, const Platform::Rectangle& first,
                                   const Platform::Rectangle& second) {
    paintedOn = graphics.GetHdc();
    graphics.DrawRectangle(Platform::Color::FromArgb(255, 0, 0), first);
    painted = {first, second};
  };
  EXPECT_EQ(scanner->ShowSettingsDialog(parameter), Platform::DialogResult::OK);
  // Shows that the callback ran at all, and must hold before the rectangles are indexed.
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_NE(paintedOn, 0);
  // The scan area first, then the whole page it lies in.
  EXPECT_TRUE(painted[1].Contains(painted[0]));
  EXPECT_EQ(painted[1].X, 0);

  // Makes the virtual scanner answer the next dialog with Cancel; without it the dialog above came
  // back with OK.
  scanner->SetTag(MakeTag<int32_t>(kTagDialogAnswer, {kAnswerCancel}));
  parameter.DialogType = DialogType::Settings;
  EXPECT_EQ(scanner->ShowSettingsDialog(parameter), Platform::DialogResult::Cancel);
}

// An adapter made from an entry function has no driver file to take a name from. It is called
// MiniDriver, and Initialize hands that same name to the entry function.
TEST(NativeDriverAdapter, EntryFunctionAdapterIsAMiniDriver) {
  NativeDriver mini(&Testing::EchoDriverMain);
  EXPECT_EQ(mini.DriverInformation()->Name(), "MiniDriver");
  mini.Initialize({});
  EXPECT_EQ(Testing::EchoInitializedName(), "MiniDriver");
}

// However many framework drivers are linked, the native side sees one stub. Each Link makes a
// native link call, but Unlink makes one only when the last driver goes, with a null target.
TEST(NativeDriverAdapter, OneStubServesEveryLinkAndTheLastUnlinkDetachesIt) {
  NativeDriver* adapter = nullptr;
  std::vector<bool> links;  // true: to a driver, false: to nothing
  ScopedImport<&Native::ZelDrvLink> link{[&](ZelDrvHandle* from, ZelDrvHandle* to) {
    links.push_back(to != nullptr);
    return link.Original()(from, to);
  }};
  int stubLoads = 0;
  // Installed before the adapter is made, so a stub loaded during construction would be counted
  // too.
  ScopedImport<&Native::ZelDrvLoad> load{
      [&](void* root, const void* name, ZelDrvHandle* drv, int32_t p) {
        // `name` is an untyped pointer; testing `p` first keeps it from being read as text when
        // `p` is not 0.
        if (p == 0 && std::string(static_cast<const char*>(name)) == "stubdrv") ++stubLoads;
        return load.Original()(root, name, drv, p);
      }};
  auto scanner = std::make_shared<NativeDriver>(&Testing::EchoDriverMain);
  adapter = scanner.get();
  auto first = std::make_shared<CollectorDriver>();
  auto second = std::make_shared<CollectorDriver>();
  adapter->Link(first);
  adapter->Link(second);
  EXPECT_EQ(stubLoads, 1);
  EXPECT_EQ(links, (std::vector<bool>{true, true}));
  adapter->Unlink(first);
  // The first driver is gone but the second still needs the stub, so no further native link call
  // may appear.
  EXPECT_EQ(links, (std::vector<bool>{true, true}));
  adapter->Unlink(second);
  EXPECT_EQ(links, (std::vector<bool>{true, true, false}));
}

TEST(NativeDriverAdapter, CustomCommandsReachTheNativeDriverAndComeBackAsCustomCommands) {
  std::vector<int32_t> sent;
  ScopedImport<&Native::ZelDrvSend> send{
      [&](ZelDrvHandle* drv, int32_t message, intptr_t p1, intptr_t p2) {
        sent.push_back(message);
        return send.Original()(drv, message, p1, p2);
      }};
  {
    NativeDriver alone(&Testing::EchoDriverMain);
    // With nothing linked, the command goes to the native driver under its own number, 4000, and
    // not wrapped in ZEL_DRV_CUSTOM_COMMAND. The exact comparison also rules out sends during
    // construction.
    alone.CustomCommand(CustomCommand(4000, 1, 2));
    EXPECT_EQ(sent, std::vector<int32_t>{4000});
  }

  Testing::EchoPipe pipe;
  pipe.adapter->CustomCommand(CustomCommand(4001, 3, 4));
  const auto items = pipe.collector->Items();
  ASSERT_EQ(items.size(), 1u);
  // The number and both parameters survive the way through the native driver and back.
  EXPECT_EQ(items[0].Custom, CustomCommand(4001, 3, 4));
  // After the command, what the driver passes on is no custom command any more.
  ZelDrvSend(pipe.adapter->Handle()->Record(), 4002, 0, 0);
  EXPECT_EQ(pipe.collector->Items().back().Command.Number, 4002);
}

TEST(NativeDriverAdapter, FailureInTheBaseDispatchAlsoGivesWayToTheCapturedOne) {
  Testing::EchoPipe pipe;
  auto failing = std::make_shared<Testing::FailingDriver>(
      ZelDflt::ZEL_DRV_CUSTOM_COMMAND, 1, [] { throw ZelFeederEmptyException("empty behind"); });
  pipe.adapter->Link(failing);
  // 1648 is not the adapter's own command: the base class dispatches it to OnCustomCommand.
  try {
    // Calls ZelMain and not CustomCommand, so the exception raised behind the adapter passes
    // through the base class dispatch, and still has to come out with its own type and text.
    pipe.adapter->ZelMain(ZelDflt::ZEL_DRV_CUSTOM_COMMAND, CustomCommand(4000, 0, 0));
    FAIL() << "no failure";
  } catch (const ZelFeederEmptyException& e) {
    EXPECT_EQ(e.Message(), "empty behind");
  }
}

TEST(NativeDriverBadInput, UnknownOrUnsafeNamesFailAndLeaveNothingAllocated) {
  // Holds the native blocks allocated and not yet freed. Both hooks go in before the first adapter
  // is made, so its blocks are tracked from the start.
  std::set<void*> live;
  ScopedImport<&Native::ZelMemAllocPtr> alloc{[&](uint32_t count, uint32_t flags) {
    void* block = alloc.Original()(count, flags);
    live.insert(block);
    return block;
  }};
  ScopedImport<&Native::ZelMemFreePtr> free{[&](void* block) {
    live.erase(block);
    return free.Original()(block);
  }};
  // An unknown name, a relative path, an absolute path, an empty name, and a driver file name
  // followed by a line break: all must fail in the constructor.
  for (const char* name :
       {"no-such-scanner", "../drivers/vscan", "/etc/passwd", "", "vscan.zdr\n"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(NativeDriver{std::string(name)}, ZelException);
    // No destructor runs for an object whose constructor threw, so the native memory has to be
    // released while the constructor unwinds.
    EXPECT_TRUE(live.empty());
  }

  // A failure after the driver was loaded unloads it again.
  int unloads = 0;
  ScopedImport<&Native::ZelDrvUnload> unload{[&](ZelDrvHandle* drv) {
    ++unloads;
    return unload.Original()(drv);
  }};
  // Refuses the level query without forwarding it. The driver loads normally and construction
  // fails at this later step, which must lead to exactly one unload.
  ScopedImport<&Native::ZelDrvGetLevel> level{
      [](ZelDrvHandle*, int32_t*) { return static_cast<int32_t>(ZEL_ERR_NOTREADY); }};
  EXPECT_THROW(NativeDriver{std::string("vscan")}, ZelException);
  EXPECT_EQ(unloads, 1);
  EXPECT_TRUE(live.empty());
}

TEST(NativeDriverBadInput, LevelMisuseFailsBeforeAnythingIsSent) {
  // Made before the send hook, so the commands of its own setup are not counted.
  auto scanner = SmallScanner();
  int sends = 0;
  ScopedImport<&Native::ZelDrvSend> send{
      [&](ZelDrvHandle* drv, int32_t message, intptr_t p1, intptr_t p2) {
        ++sends;
        return send.Original()(drv, message, p1, p2);
      }};
  // No stack is open, so a page is refused, and with no page neither is a zone accepted. The
  // adapter checks this itself, before the native driver hears of it.
  EXPECT_THROW(scanner->ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {}), InvalidArgumentException);
  EXPECT_THROW(scanner->ZelMain(ZelDflt::ZEL_DRV_START_ZONE, {}), InvalidArgumentException);
  EXPECT_THROW(scanner->ZelMain(ZelDflt::ZEL_DRV_FORWARD_TAGS, {}), InvalidArgumentException);
  // Ends of levels that are not open send nothing either.
  scanner->ZelMain(ZelDflt::ZEL_DRV_END_PAGE, {});
  // Covers the three refused commands and the ignored END_PAGE together.
  EXPECT_EQ(sends, 0);
  // A released adapter refuses instead of reaching a freed driver.
  scanner->Dispose();
  EXPECT_THROW(scanner->GetTag(ZEL_TAG_XRESOLUTION), InvalidStateException);
}

}  // namespace
}  // namespace Zelkit::Drivers

namespace Zelkit::Drivers {
namespace {

// The buffer starts zeroed and the result of the call is not looked at, so an entry that is not
// there reads as empty text and cannot be told from one stored empty. Longer values do not fit
// beyond the 256 bytes.
std::string EnvText(const char* section, const char* entry) {
  char buffer[256] = {};
  ZelEnvGet(nullptr, section, entry, buffer, sizeof buffer);
  return buffer;
}

// Counts the driver loads during its lifetime and forwards each one. `loads` comes before the
// hook, which writes to it through `this`, so the counter must not be moved.
struct LoadCounter {
  int loads = 0;
  ScopedImport<&Native::ZelDrvLoad> load{
      [this](void* root, const void* name, ZelDrvHandle* drv, int32_t p) {
        ++loads;
        return load.Original()(root, name, drv, p);
      }};
};

TEST(SetScannerModel, ModelSetUpAlreadyNeedsNoDriver) {
  // The environment is shared by these tests, so each one first brings the driver's section into a
  // known state.
  ZelEnvPut(nullptr, "vscan", nullptr, nullptr);
  ZelEnvPut(nullptr, "vscan", "Model", "VScan Compact");
  // Differs from the "Yes" that SetScannerModel writes, so an unchanged text proves the entry was
  // not rewritten. It also shows that a set-up mark need not be exactly "Yes".
  ZelEnvPut(nullptr, "vscan", "Setup", "yes, by hand");
  LoadCounter counter;
  NativeDriver::SetScannerModel("vscan", "VScan Compact");
  EXPECT_EQ(counter.loads, 0);
  // Even when no driver is loaded, the call makes this driver the current one in the Scanner
  // section.
  EXPECT_EQ(EnvText("Scanner", "Driver"), "vscan");
  EXPECT_EQ(EnvText("vscan", "Setup"), "yes, by hand");
}

TEST(SetScannerModel, NewModelIsConfiguredOnceAndMarkedSetUp) {
  ZelEnvPut(nullptr, "vscan", nullptr, nullptr);
  ZelEnvPut(nullptr, "vscan", "Model", "VScan Compact");
  // This mark belongs to the old model, VScan Compact. As the requested model differs, it must not
  // spare the new one its configuration.
  ZelEnvPut(nullptr, "vscan", "Setup", "Yes");
  LoadCounter counter;
  NativeDriver::SetScannerModel("vscan", "VScan 600 Duplex");
  EXPECT_EQ(counter.loads, 1);
  EXPECT_EQ(EnvText("vscan", "Model"), "VScan 600 Duplex");
  EXPECT_EQ(EnvText("vscan", "Setup"), "Yes");
  // The configuration dialog ran: the virtual scanner stores its port there.
  EXPECT_EQ(EnvText("vscan", "Port"), "1");

  // Removes the trace of the first dialog. The second call finds the model set up, so the load
  // count stays at 1 and Port stays empty.
  ZelEnvPut(nullptr, "vscan", "Port", nullptr);
  NativeDriver::SetScannerModel("vscan", "VScan 600 Duplex");
  EXPECT_EQ(counter.loads, 1);
  EXPECT_EQ(EnvText("vscan", "Port"), "");
}

// The order of the writes matters: the model is stored before the driver is made, the mark only
// after configuration. A failure in between leaves "X" as the model without a set-up mark.
TEST(SetScannerModel, DriverThatCannotBeMadeLeavesSetupUnwritten) {
  ZelEnvPut(nullptr, "no-such-scanner", nullptr, nullptr);
  EXPECT_THROW(NativeDriver::SetScannerModel("no-such-scanner", "X"), ZelException);
  EXPECT_EQ(EnvText("no-such-scanner", "Model"), "X");
  EXPECT_EQ(EnvText("no-such-scanner", "Setup"), "");
}

}  // namespace
}  // namespace Zelkit::Drivers
