// Loading drivers by name and by entry, the files the toolkit refuses, the records it
// refuses, and what a driver file tells about itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/zeldfltn/toolkit_fixture.h"

// Takes drivers through loading, use and unloading, and checks the result code for bad names,
// files and records as well as for good ones. Tests that need a working driver hold a LoadedDriver
// or fill a ZelDrvHandle with ZelDrvLoad, then send messages to that record. ConfiguredDirectory
// redirects the search for the length of one test. The later tests cover the nesting of stack,
// page and zone, drivers linked into a pipe, and the descriptions read from a driver file. The
// function declared here has C linkage so that its name matches a C definition.
extern "C" int CHeaderLoadAndUnloadStub(void);

namespace Zelkit::Testing {
namespace {

// Makes the fixture directory the configured one for one test.
class ConfiguredDirectory {
 public:
  explicit ConfiguredDirectory(const std::string& directory) {
    ZelDrvSetDirectory(directory.c_str());
  }
  // Runs even when an ASSERT leaves the test early, so later tests do not search this directory.
  // It clears the setting instead of restoring an earlier one, so two of these objects must not be
  // nested.
  ~ConfiguredDirectory() { ZelDrvSetDirectory(nullptr); }
};

TEST(Loading, DriversLoadByNameInAnyLetterCaseAndUnloadOnce) {
  for (const char* name : {"vscan", "VSCAN", "passthru", "stubdrv"}) {
    ZelDrvHandle record{};
    ASSERT_EQ(ZelDrvLoad(nullptr, name, &record, 0), ZEL_SUCCESS) << name;
    EXPECT_NE(record.lpCode, nullptr);
    EXPECT_EQ(ZelDrvUnload(&record), ZEL_SUCCESS);
    // The record is cleared, and a copy of it is stale.
    EXPECT_EQ(record.lpCode, nullptr);
  }
  ZelDrvHandle record{}, copy{};
  ASSERT_EQ(ZelDrvLoad(nullptr, "vscan", &record, 0), ZEL_SUCCESS);
  // The copy keeps its old lpCode and hHelp after the unload, so the refusals below cannot come
  // from cleared fields; the toolkit has to know that the driver is gone.
  copy = record;
  ASSERT_EQ(ZelDrvUnload(&record), ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvUnload(&copy), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelTagSetLong(&copy, 282, 0, 300), ZEL_ERR_HANDLE);
  EXPECT_EQ(CHeaderLoadAndUnloadStub(), ZEL_SUCCESS);
}

TEST(Loading, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnyFileIsOpened) {
  // A driver file one directory up from the configured one must stay out of reach.
  std::string directory = TempDirectory() + "/drivers-sub";
  mkdir(directory.c_str(), 0700);
  ConfiguredDirectory configured(directory);
  // Covers empty and dot names, both kinds of slash, a leading dot, a space and a control
  // character. The last name has 65 characters, made up only of letters, digits and underscores,
  // so its length alone is the reason for the refusal.
  for (const char* name :
       {"", ".", "..", "../vscan", "drivers/vscan", "/tmp/vscan", ".hidden", "vs can", "vscan\n",
        "v\\scan", "toolongname_toolongname_toolongname_toolongname_toolongname_12345"}) {
    ZelDrvHandle record{};
    EXPECT_EQ(ZelDrvLoad(nullptr, name, &record, 0), ZEL_ERR_IMPROPER_PATH) << '"' << name << '"';
    EXPECT_EQ(record.lpCode, nullptr);
  }
  ZelDrvHandle record{};
  // A well-formed name without a file gets a different code from a malformed one, which shows that
  // the name check comes first.
  EXPECT_EQ(ZelDrvLoad(nullptr, "novscan", &record, 0), ZEL_ERR_CANT_LOAD_DRIVER);
  EXPECT_EQ(ZelDrvLoad(nullptr, "vscan", nullptr, 0), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelDrvLoad(nullptr, nullptr, &record, 0), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelDrvLoad(nullptr, "vscan", &record, 7), ZEL_ERR_PARAM);
}

TEST(Loading, FilesThatAreNotDriversOfThisToolkitAreRefused) {
  ConfiguredDirectory configured(ZELKIT_TEST_FIXTURE_DIR);
  // A garbage file and a truncated copy of a real driver file are read, never loaded.
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the loads below.
    std::ofstream(ZELKIT_TEST_FIXTURE_DIR "/garbage.zdr") << "not an ELF file at all";
    std::ifstream real(ZELKIT_TEST_DRIVER_DIR "/vscan.zdr", std::ios::binary);
    // The first 4096 bytes keep the ELF header but lose what lies further on in the file. That is
    // why this copy gives ZEL_ERR_EXEHDR_BAD, while the garbage file, which has no ELF header,
    // gives ZEL_ERR_UNSAFE_DRIVER.
    std::string bytes(4096, '\0');
    real.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(ZELKIT_TEST_FIXTURE_DIR "/truncated.zdr", std::ios::binary) << bytes;
  }
  struct Case {
    const char* name;
    ZELRESULT expected;
  } cases[] = {
      {"no_note", ZEL_ERR_UNSAFE_DRIVER}, {"garbage", ZEL_ERR_UNSAFE_DRIVER},
      {"truncated", ZEL_ERR_EXEHDR_BAD},  {"abi_mismatch", ZEL_ERR_ZELVERSION},
      {"no_entry", ZEL_ERR_NOFUNC},
  };
  for (const Case& c : cases) {
    ZelDrvHandle record{};
    EXPECT_EQ(ZelDrvLoad(nullptr, c.name, &record, 0), c.expected) << c.name;
    EXPECT_EQ(record.lpCode, nullptr);
    char16_t text[132];
    EXPECT_EQ(ZelDrvGetErrorUnicode(nullptr, nullptr, c.expected, text, 132), ZEL_SUCCESS);
    EXPECT_NE(text[0], u'\0');
  }
  // The configured directory comes first, the default one still serves the rest.
  ZelDrvHandle record{};
  EXPECT_EQ(ZelDrvLoad(nullptr, "vscan", &record, 0), ZEL_SUCCESS);
  ZelDrvUnload(&record);
}

TEST(Loading, RecordsTheToolkitDidNotFillAreRefused) {
  LoadedDriver scanner("vscan");
  ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
  ZelDrvHandle zero{};
  ZelDrvHandle forged = scanner.record();
  // Flips only the lowest bit of hHelp and leaves lpCode genuine, so a check that looked at lpCode
  // alone would accept this record.
  forged.hHelp = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(forged.hHelp) ^ 1);
  ZelDrvHandle wild{};
  // An address the toolkit never handed out. It has to be compared with known records and not
  // followed, since reading through it would most likely crash the test.
  wild.lpCode = reinterpret_cast<void*>(uintptr_t{0xDEADBEEFCAFEull});
  wild.hHelp = reinterpret_cast<void*>(uintptr_t{1});
  int32_t value = 0;
  int localForData = 0;
  for (ZelDrvHandle* record : {static_cast<ZelDrvHandle*>(nullptr), &zero, &forged, &wild}) {
    EXPECT_EQ(ZelDrvSend(record, ZEL_DRV_START_DATA, 0, 0), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelTagGetLong(record, 282, 0, &value), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelDrvLink(record, nullptr), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelDrvUnload(record), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelDrvGetContext(record), nullptr);
  }
  // An unknown data handle gives an empty choice table, never a crash.
  for (void* data : {static_cast<void*>(nullptr), wild.lpCode, static_cast<void*>(&localForData)}) {
    // Both results are dereferenced at once, so even an unknown handle must yield readable
    // storage: a count of 0 and a list whose second entry is null.
    EXPECT_EQ(*ZelDrvDnChoiceSize(data), 0);
    EXPECT_EQ((*ZelDrvDhChoiceList(data))[1], nullptr);
  }
  // Allocator blocks: only its own, and only once.
  void* block = ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT);
  ASSERT_NE(block, nullptr);
  int local = 0;
  EXPECT_EQ(ZelMemFreePtr(&local), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelMemFreePtr(block), ZEL_SUCCESS);
  EXPECT_EQ(ZelMemFreePtr(block), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelMemAllocPtr(0, 0), nullptr);
}

TEST(Loading, LevelsFollowTheirRules) {
  LoadedDriver scanner("vscan");
  ASSERT_EQ(ZelDrvInitialize(scanner.get(), "vscan", 0), ZEL_SUCCESS);
  // Each start message fills the record whose address is its last argument, and messages for that
  // level then go to that record. The order is driver, stack, page, zone.
  ZelDrvHandle stack{}, page{}, zone{};
  // A page needs a stack, a zone a page, and every start needs a record to fill.
  EXPECT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
            ZEL_ERR_PARAM);
  EXPECT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_START_STACK, 0, 0), ZEL_ERR_PARAM);
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)),
            ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvGetRecordLevel(&stack), ZEL_LEVEL_STACK);
  EXPECT_EQ(ZelDrvSend(&stack, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)),
            ZEL_ERR_PARAM);
  // A live record used at the wrong level gives ZEL_ERR_PARAM; ZEL_ERR_HANDLE is kept for records
  // that are no longer valid, as after the end of the stack below.
  EXPECT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_PAGE, 0, 0), ZEL_ERR_PARAM);
  ASSERT_EQ(ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
            ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvSend(&page, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)),
            ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvGetRecordLevel(&zone), ZEL_LEVEL_ZONE);
  // Sub-driver records are not unloaded; ending the stack closes the levels inside it.
  EXPECT_EQ(ZelDrvUnload(&stack), ZEL_ERR_PARAM);
  // The page and the zone were not ended by messages of their own, yet their records are refused
  // from here on.
  ASSERT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0), ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvSend(&zone, ZEL_DRV_START_DATA, 0, 0), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelDrvSend(&page, ZEL_DRV_END_PAGE, 0, 0), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0), ZEL_ERR_HANDLE);
}

TEST(Loading, APipeThatLoopsBackIsStoppedNotFollowedForever) {
  LoadedDriver first("passthru"), second("passthru");
  ASSERT_EQ(ZelDrvLink(first.get(), second.get()), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvLink(second.get(), first.get()), ZEL_SUCCESS);
  // A driver linked to itself is refused when the link is made. The loop over two drivers is
  // accepted, and shows only when a message travels round it and ends with ZEL_ERR_TOOMANY.
  EXPECT_EQ(ZelDrvLink(first.get(), first.get()), ZEL_ERR_PARAM);
  uint8_t block[16] = {};
  EXPECT_EQ(ZelDrvSend(first.get(), ZEL_DRV_DATA, sizeof block, reinterpret_cast<intptr_t>(block)),
            ZEL_ERR_TOOMANY);
  // Unlinked, the message ends at the second driver.
  ASSERT_EQ(ZelDrvLink(second.get(), nullptr), ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvSend(first.get(), ZEL_DRV_DATA, sizeof block, reinterpret_cast<intptr_t>(block)),
            ZEL_SUCCESS);
}

TEST(DriverInfo, ModelDescriptionsVersionAndDateComeFromTheFile) {
  const char* path = ZELKIT_TEST_DRIVER_DIR "/vscan.zdr";
  std::vector<std::string> descriptions;
  // The index has no upper bound here: the call itself ends the loop with ZEL_SUCCESS_DONE once i
  // passes the last description, which is at i = 5 for the five expected below. Any other result
  // fails the test and ends the loop too.
  for (int i = 0;; ++i) {
    char description[255];
    uint32_t ms = 0, ls = 0, date = 0;
    ZELRESULT r = ZelDrvGetInfo(path, &date, nullptr, description, sizeof description, i, &ms, &ls,
                                nullptr, nullptr, 0);
    if (r != ZEL_SUCCESS) {
      EXPECT_EQ(r, ZEL_SUCCESS_DONE);
      break;
    }
    descriptions.push_back(description);
    // Each half of the version packs two 16-bit parts: 1 << 16 is 1.0 and the low half 1 is 0.1,
    // together 1.0.0.1.
    EXPECT_EQ(ms, 1u << 16);
    EXPECT_EQ(ls, 1u);
    EXPECT_GT(date, 20200101u);
  }
  // One description of each form: '+', '|', '~' with and without a letter after it, a letter.
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{"+VScan 300 Flatbed", "|VScan Mono Sheetfed",
                                      "~(VScan Network)", "~VScan Compact", "VScan 600 Duplex"}));
  // Four bytes hold three characters and the terminator, so the first description is cut to "+VS".
  char small[4];
  EXPECT_EQ(ZelDrvGetInfo(path, nullptr, nullptr, small, sizeof small, 0, nullptr, nullptr, nullptr,
                          nullptr, 0),
            ZEL_ERR_TOOSMALL);
  EXPECT_STREQ(small, "+VS");
  EXPECT_EQ(ZelDrvGetInfo(ZELKIT_TEST_FIXTURE_DIR "/abi_mismatch.zdr", nullptr, nullptr, small,
                          sizeof small, 0, nullptr, nullptr, nullptr, nullptr, 0),
            ZEL_ERR_ZELVERSION);
  EXPECT_EQ(ZelDrvGetInfo("/nonexistent.zdr", nullptr, nullptr, small, sizeof small, 0, nullptr,
                          nullptr, nullptr, nullptr, 0),
            ZEL_ERR_CANT_LOAD_DRIVER);
}

TEST(DriverInfo, LevelStringAndPageStateComeFromTheDriver) {
  LoadedDriver scanner("vscan");
  ASSERT_EQ(ZelDrvInitialize(scanner.get(), "vscan", 0), ZEL_SUCCESS);
  // Starts at a value that is not the expected level, so a call that succeeds without writing it
  // would be noticed.
  int32_t level = -1;
  EXPECT_EQ(ZelDrvGetLevel(scanner.get(), &level), ZEL_SUCCESS);
  EXPECT_EQ(level, ZEL_LEVEL_STACK);
  char text[ZEL_DRV_STRING_SIZE];
  EXPECT_EQ(ZelDrvGetString(scanner.get(), ZEL_STRING_NAME, text), ZEL_SUCCESS);
  EXPECT_STREQ(text, "Virtual Scanner");
  EXPECT_EQ(ZelDrvGetString(scanner.get(), ZEL_STRING_MODEL, text), ZEL_SUCCESS);
  EXPECT_STREQ(text, "VScan 600 Duplex");
  EXPECT_EQ(Code(ZelDrvGetString(scanner.get(), 999, text)), ZEL_ERR_NOTFOUND);
  int32_t state = 0;
  EXPECT_EQ(ZelDrvPageLoaded(scanner.get(), 0, &state), ZEL_SUCCESS);
  EXPECT_EQ(state, ZEL_PAGE_LOADED);
  EXPECT_EQ(ZelDrvPageLoaded(scanner.get(), 0, nullptr), ZEL_ERR_PARAM);
  // vscan is no file driver.
  intptr_t document = 42;
  EXPECT_EQ(Code(ZelDrvCreateIF(scanner.get(), &document, 1)), ZEL_ERR_NOFUNC);
  EXPECT_EQ(document, 42);
  char directory[512];
  EXPECT_EQ(ZelDrvGetDefaultDirectory(directory, sizeof directory), ZEL_SUCCESS);
  EXPECT_STREQ(directory, ZELKIT_TEST_DRIVER_DIR);
}

}  // namespace
}  // namespace Zelkit::Testing
