// The document driver on real files and the real image-file library: opens and closes, the
// file-name limit, caller I/O, page events with the lock hand-back, tags, file drivers, bad
// input. Recording fakes only where the exact native calls are the point.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/driver_document.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "platform/text/text.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"
#include "zelcore/collector_driver.h"
#include "zelcore/memory_io.h"
#include "zelcore/support.h"
#include "zelcore/tracer.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;
using namespace Testing;

// A native file driver reduced to what the document driver hands it: it accepts every
// message and remembers the documents it was given (ZelDrvCreateIF and tag 4884).
std::vector<intptr_t>& GivenDocuments() {
  // One list for the whole process, so a test that compares all of it must clear it first.
  static std::vector<intptr_t> documents;
  return documents;
}

ZELRESULT FileDriverMain(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case ZEL_DRV_CREATE_IF:
      // Here param2 points to the document handle, while in the tag message below it is the handle
      // itself.
      GivenDocuments().push_back(*reinterpret_cast<intptr_t*>(param2));
      return ZEL_SUCCESS;
    case ZEL_TAG_SET_LONG:
      // The tag id sits in the low 16 bits of param1, so the upper bits are masked off before the
      // comparison.
      if ((param1 & 0xFFFF) == ZEL_TAG_DOCUMENT_READ) GivenDocuments().push_back(param2);
      return ZEL_SUCCESS;
    // This query and the length query below answer through param2, so the caller finds a defined
    // value there and not just a success code.
    case ZEL_DRV_GET_LEVEL:
      *reinterpret_cast<int32_t*>(param2) = ZEL_LEVEL_ZONE;
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LENGTH:
      *reinterpret_cast<int32_t*>(param2) = 0;
      return ZEL_SUCCESS;
    default:
      return ZEL_SUCCESS;
  }
}

class DocumentDriver : public ::testing::Test {
 protected:
  DocumentDriver() {
    // Must come before any OpenFile: without a document the driver raises InvalidStateException.
    m_Driver.CreateDriver();
    WriteTiff(m_Dir / "two.tif", {PatternPage(40, 30, 1, 8, 1), PatternPage(40, 30, 1, 8, 2)});
    // The three pages differ in samples or bits, so a test can tell from the tags which page it
    // has reached.
    WriteTiff(m_Dir / "three.tif", {PatternPage(17, 5, 1, 1, 1), PatternPage(17, 5, 3, 8, 2),
                                    PatternPage(17, 5, 1, 8, 3)});
  }
  std::string Path(const std::string& name) const { return (m_Dir / name).string(); }

  // Declared before the driver and so destroyed after it: files that are still open are closed
  // before their directory goes.
  TempDir m_Dir;
  ZelIFDriver m_Driver;
};

TEST_F(DocumentDriver, OpensFilesAndReadsTheirPagesAndTags) {
  m_Driver.OpenFile(Path("three.tif"), ZelFileType::TIFF, ZEL_IF_OPEN_READ);
  EXPECT_TRUE(m_Driver.IsFileOpen());
  EXPECT_EQ(m_Driver.PagesCount(), 3);
  EXPECT_EQ(m_Driver.FileName(), Path("three.tif"));
  EXPECT_EQ(m_Driver.FileType(), ZelFileType::TIFF);
  // Pages count from 0. Page 1 is the only one with three samples, so the value 3 for tag 277
  // shows that the right page was opened.
  m_Driver.OpenPage(1);
  ASSERT_NE(m_Driver.PageDescriptor(), 0);
  EXPECT_EQ(m_Driver.GetTag(256, true)->ValueAsInt32(0), 17);
  EXPECT_EQ(m_Driver.GetTag(277, true)->ValueAsInt32(0), 3);
  const TagList pageTags = m_Driver.PageTags();
  // An entry can be null when its native tag has no converter, so the pointer is tested before
  // use.
  EXPECT_TRUE(std::any_of(pageTags.begin(), pageTags.end(), [](const auto& t) {
    return t && t->TagId() == 257 && t->ValueAsInt32(0) == 5;
  }));
  const TagList docTags = m_Driver.DocumentTags();
  EXPECT_TRUE(std::any_of(docTags.begin(), docTags.end(),
                          [](const auto& t) { return t && t->TagId() == 2314; }));

  // Closing resets everything that described the file: page descriptor, page count, name and type.
  m_Driver.CloseFile();
  EXPECT_FALSE(m_Driver.IsFileOpen());
  EXPECT_EQ(m_Driver.PageDescriptor(), 0);
  EXPECT_EQ(m_Driver.PagesCount(), 0);
  EXPECT_EQ(m_Driver.FileName(), "");
  EXPECT_EQ(m_Driver.FileType(), ZelFileType::Unknown);
  // Without an open file these do nothing.
  m_Driver.OpenPage(0);
  m_Driver.DeletePages(0, 0);
  m_Driver.MovePages(0, 0, 1);
  EXPECT_EQ(m_Driver.PageDescriptor(), 0);
  EXPECT_EQ(m_Driver.GetTag(256, true), nullptr);  // no open page
}

TEST_F(DocumentDriver, OpeningASecondFileClosesTheFirstBeforeAnythingElse) {
  m_Driver.OpenFile(Path("two.tif"), ZEL_IF_OPEN_READ);
  m_Driver.OpenPage(1);
  std::vector<std::string> calls;
  // The imports are installed after the first open, so the list holds only the calls that the
  // second open causes.
  ScopedImport<&Native::ZelIFPageClose> pageClose([&](int32_t page) {
    calls.push_back("ZelIFPageClose");
    return ::ZelIFPageClose(page);
  });
  ScopedImport<&Native::ZelIFDocClose> docClose([&](ZELIFDOC doc) {
    calls.push_back("ZelIFDocClose");
    return ::ZelIFDocClose(doc);
  });
  ScopedImport<&Native::ZeltListFind> find([&](int32_t list, int32_t id) {
    calls.push_back("ZeltListFind " + std::to_string(id));
    return ::ZeltListFind(list, id);
  });
  m_Driver.OpenFile(Path("three.tif"), ZEL_IF_OPEN_READ);
  // Only the first three calls are fixed. The page must be closed before the document that owns
  // it, and tag 2314 is looked up for the new open only after both. The length is asserted because
  // the next lines index into the list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "ZelIFPageClose");
  EXPECT_EQ(calls[1], "ZelIFDocClose");
  EXPECT_EQ(calls[2], "ZeltListFind 2314");
  EXPECT_EQ(m_Driver.PagesCount(), 3);
  EXPECT_EQ(m_Driver.PageDescriptor(), 0);
}

TEST_F(DocumentDriver, FileNamesAreLimitedTo260BytesOfTheCodePageWhenATypeIsGiven) {
  // 'é' is two bytes of UTF-8 but one of the 8-bit code page.
  auto nameOf = [&](size_t bytes) {
    std::string name = m_Dir.Path().string() + "/";
    while (Platform::Text::ToAnsi(name).size() < bytes) name += "\xC3\xA9";
    return name;
  };
  // The last accepted length and the first refused one.
  for (size_t bytes : {size_t{260}, size_t{261}}) {
    // A new driver for each length, so a name tag left by the 260-byte pass cannot be mistaken for
    // one from the 261-byte pass.
    ZelIFDriver driver;
    driver.CreateDriver();
    const std::string name = nameOf(bytes);
    ASSERT_EQ(Platform::Text::ToAnsi(name).size(), bytes);
    try {
      driver.OpenFile(name, ZelFileType::TIFF, ZEL_IF_OPEN_READ);
      ADD_FAILURE() << "the file does not exist";
    } catch (const ZelException& e) {
      // Both opens fail because there is no such file, but only for 261 bytes are the exception
      // type and code fixed here, as the length itself is the reason.
      if (bytes == 261) {
        EXPECT_NE(dynamic_cast<const ZelCantOpenFileException*>(&e), nullptr);
        EXPECT_EQ(e.ErrCode(), ZelDflt::ZEL_ERR_OPEN);
      }
    }
    // The open mode is stored before the length is checked, so it is there in both passes.
    EXPECT_EQ(driver.GetTag(2314, false)->ValueAsInt32(0), ZEL_IF_OPEN_READ);
    // The name tag shows how far the open got: at 260 bytes it was written and the library was
    // asked, at 261 the driver stopped before it.
    EXPECT_EQ(driver.GetTag(4104, false) != nullptr, bytes == 260);
    EXPECT_FALSE(driver.IsFileOpen());
  }
  // Without a file type the long name is tried.
  const std::string longName = nameOf(300);
  EXPECT_THROW(m_Driver.OpenFile(longName, ZEL_IF_OPEN_READ), ZelException);
  // The tag holds the whole name of 300 bytes, neither shortened nor dropped.
  EXPECT_EQ(m_Driver.GetTag(4104, false)->ValueAs<std::string>(), longName);
}

TEST_F(DocumentDriver, CallerIOServesTheFileAndStaysForLaterOpens) {
  auto io = std::make_shared<MemoryIO>();
  io->SetFile("mem/one.tif", ReadBytes(m_Dir / "two.tif"));
  io->SetFile("mem/two.tif", ReadBytes(m_Dir / "three.tif"));
  m_Driver.OpenFile("mem/one.tif", ZelFileType::TIFF, ZEL_IF_OPEN_READ, io);
  EXPECT_EQ(m_Driver.PagesCount(), 2);
  EXPECT_EQ(m_Driver.RIO(), io);
  // An open without an I/O object keeps the bridge: the file exists only in memory.
  m_Driver.OpenFile("mem/two.tif", ZEL_IF_OPEN_READ);
  EXPECT_EQ(m_Driver.RIO(), io);
  EXPECT_EQ(m_Driver.PagesCount(), 3);
  m_Driver.CloseFile();
  // CloseFile ends the streams opened through the I/O object, although the object itself stays
  // with the driver.
  EXPECT_EQ(io->OpenStreams(), 0);
}

// An I/O object whose every operation raises.
class BrokenIO : public MemoryIO {
 public:
  // Raises in place of returning a stream, so the failure starts inside a callback made during the
  // library's open.
  std::any Open(const std::string&, ZelFileType, ZelFileAccess, ZelFileShare) override {
    throw ZelException("the storage is gone");
  }
};

TEST_F(DocumentDriver, BadInputRaisesTypedFailuresAndLeavesTheDriverUsable) {
  // 300 equal bytes cannot start a TIFF file, which begins with "II" or "MM".
  WriteBytes(m_Dir / "garbage.tif", std::vector<uint8_t>(300, 0x5A));
  std::vector<uint8_t> truncated = ReadBytes(m_Dir / "two.tif");
  // 20 bytes keep the 8-byte TIFF header but no complete directory: even one with a single entry
  // needs 2 + 12 + 4 bytes more, 26 in all.
  truncated.resize(20);
  WriteBytes(m_Dir / "truncated.tif", truncated);
  for (const char* name : {"garbage.tif", "truncated.tif"}) {
    // A file that is there but unreadable raises another type than one that cannot be opened, so
    // callers can tell the two apart.
    EXPECT_THROW(m_Driver.OpenFile(Path(name), ZEL_IF_OPEN_READ),
                 ZelInvalidOrUnsupportedImageFileException)
        << name;
    EXPECT_FALSE(m_Driver.IsFileOpen());
  }
  EXPECT_THROW(m_Driver.OpenFile(Path("missing.tif"), ZelFileType::TIFF, ZEL_IF_OPEN_READ),
               ZelCantOpenFileException);
  // An I/O object that raises never lets the failure into the library.
  EXPECT_THROW(m_Driver.OpenFile("x.tif", ZEL_IF_OPEN_READ, std::make_shared<BrokenIO>()),
               ZelCantOpenFileException);

  // (The failed bridge stays installed: the next open brings its own.)
  auto io = std::make_shared<MemoryIO>();
  io->SetFile("x.tif", ReadBytes(m_Dir / "two.tif"));
  // The same driver and the same name as in the failed open, now with a working I/O object:
  // nothing of the failure may remain.
  m_Driver.OpenFile("x.tif", ZEL_IF_OPEN_READ, io);
  EXPECT_EQ(m_Driver.PagesCount(), 2);
}

TEST_F(DocumentDriver, AFailedSaveOnCloseIsReportedAndTheDriverStaysUsable) {
  m_Driver.OpenFile(Path("two.tif"), ZEL_IF_OPEN_WRITE);
  {
    // The real close runs first, so the file is released; only its result is replaced by the
    // disk-full code. The block ends the replacement before the next open.
    ScopedImport<&Native::ZelIFDocClose> full([](ZELIFDOC doc) {
      ::ZelIFDocClose(doc);
      return int32_t{ZelDflt::ZEL_ERR_DISKFULL};
    });
    try {
      m_Driver.CloseFile();
      ADD_FAILURE() << "the failed save was not reported";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.ErrCode(), ZelDflt::ZEL_ERR_DISKFULL);
    }
  }
  // A document whose save failed still counts as closed. If it did not, the next OpenFile would
  // try to close it again.
  EXPECT_FALSE(m_Driver.IsFileOpen());
  m_Driver.OpenFile(Path("three.tif"), ZEL_IF_OPEN_READ);
  EXPECT_EQ(m_Driver.PagesCount(), 3);
}

TEST_F(DocumentDriver, AFailedPageOpenLeavesNoPageOpen) {
  m_Driver.OpenFile(Path("two.tif"), ZEL_IF_OPEN_READ);
  m_Driver.OpenPage(0);
  // The file has pages 0 and 1 only. The page opened before is given up as well: the descriptor is
  // 0 afterwards and not that of page 0.
  EXPECT_THROW(m_Driver.OpenPage(7), ZelException);
  EXPECT_EQ(m_Driver.PageDescriptor(), 0);
  m_Driver.OpenPage(1);
  EXPECT_NE(m_Driver.PageDescriptor(), 0);
}

TEST_F(DocumentDriver, MovesAndDeletionsRaiseTheirEventsWithTheLockGivenBack) {
  m_Driver.OpenFile(Path("three.tif"), ZEL_IF_OPEN_WRITE);
  std::vector<std::vector<int32_t>> moved, deleted;
  // -1 is no possible depth, so the 0 expected later also proves that the subscriber ran.
  int32_t depthSeen = -1;
  m_Driver.PagesMoved.Subscribe([&](ZelIFDriver& sender, const MovePagesEventArgs& e) {
    EXPECT_EQ(&sender, &m_Driver);
    EXPECT_EQ(&e.IFDriver(), &m_Driver);
    moved.push_back({e.First(), e.Last(), e.Pos()});
    depthSeen = m_Driver.DocHandle()->LockCounter();
    // Another thread can use the driver while the subscriber runs.
    auto other =
        std::async(std::launch::async, [&] { return m_Driver.GetTag(2314, false) != nullptr; });
    // GetTag needs the driver's lock. If the event were raised with the lock held, the other
    // thread would still be waiting after five seconds.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  });
  m_Driver.PagesDeleted.Subscribe([&](ZelIFDriver&, const DeletePagesEventArgs& e) {
    deleted.push_back({e.First(), e.Last()});
  });

  m_Driver.MovePages(0, 0, 2);
  EXPECT_EQ(moved, (std::vector<std::vector<int32_t>>{{0, 0, 2}}));
  EXPECT_EQ(depthSeen, 0);
  EXPECT_EQ(m_Driver.DocHandle()->LockCounter(), 0);

  // Raises the depth by one before the call. DeletePages gives this level back for its event too
  // and does not restore it, so the depth is 0 afterwards.
  m_Driver.MonitorLock();
  m_Driver.DeletePages(1, 2);
  EXPECT_EQ(m_Driver.DocHandle()->LockCounter(), 0);
  m_Driver.MonitorUnlock();  // finds the depth at 0: nothing happens
  EXPECT_EQ(m_Driver.DocHandle()->LockCounter(), 0);
  EXPECT_EQ(deleted, (std::vector<std::vector<int32_t>>{{1, 2}}));
  // Pages 1 and 2 of three are gone; both ends of the range are included.
  EXPECT_EQ(m_Driver.PagesCount(), 1);
}

TEST_F(DocumentDriver, EveryOpenInstallsTheSameNotificationRecord) {
  std::vector<intptr_t> records;
  ScopedImport<&Native::ZelIFSetNotifyFns> notify([&](ZELIFDOC doc, intptr_t record) {
    records.push_back(record);
    return ::ZelIFSetNotifyFns(doc, record);
  });
  m_Driver.OpenFile(Path("two.tif"), ZEL_IF_OPEN_READ);
  m_Driver.OpenFile(Path("three.tif"), ZEL_IF_OPEN_READ);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], 0);
  // Two opens install one and the same address, so a pointer kept since the first open is still
  // the current one.
  EXPECT_EQ(records[0], records[1]);
}

TEST_F(DocumentDriver, APageAddedToTheDocumentRaisesPageInsertedAndLeavesTheLock) {
  m_Driver.OpenFile(Path("two.tif"), ZEL_IF_OPEN_WRITE);
  std::vector<int32_t> inserted;
  m_Driver.PageInserted.Subscribe(
      [&](ZelIFDriver&, const InsertPageEventArgs& e) { inserted.push_back(e.Pos()); });
  // Takes the lock to depth 1. Unlike moves and deletions, an inserted page must leave that depth
  // alone, which is checked before the unlock.
  m_Driver.MonitorLock();
  // What a file-writing driver does with the document it was given.
  const TestPage image = PatternPage(8, 2, 1, 8, 5);
  int32_t page = 0;
  // Index -1 appends. The file has pages 0 and 1, so the new page gets position 2, the number the
  // event reports.
  ASSERT_EQ(::ZelIFPageOpen(m_Driver.DocHandle()->Value(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
  const int32_t tags = ::ZelIFPageTags(page);
  // The baseline TIFF tags for an 8 by 2 image with one 8-bit sample per pixel. They describe the
  // layout of the rows, so they are set before any row is written.
  for (auto [id, value] : {std::pair{256, 8}, {257, 2}, {258, 8}, {277, 1}, {262, 1}}) {
    const int32_t tag = ::ZeltTagNew(id, ZELT_LONG, ZELT_FLAG_WRITE);
    ::ZeltTagSetData(tag, 0, ZELT_LONG, 1, &value);
    ::ZeltListInsert(tags, tag);
  }
  // The call answers with the number of rows it took, so anything but 2 means a short write.
  ASSERT_EQ(::ZelIFPageWriteRows(page, 0, 2, image.rows.data(), image.BytesPerRow()), 2);
  ASSERT_EQ(::ZelIFPageClose(page), 0);
  EXPECT_EQ(inserted, std::vector<int32_t>{2});
  EXPECT_EQ(m_Driver.DocHandle()->LockCounter(), 1);
  m_Driver.MonitorUnlock();
  EXPECT_EQ(m_Driver.PagesCount(), 3);
}

TEST_F(DocumentDriver, TextTagsAreWrittenAs8BitTextAndReadBack) {
  // No file is open here: the document made by CreateDriver already has a tag list.
  m_Driver.SetTag(TagString(40100, "Akte M\xC3\xBCller"), false);
  const int32_t tag = ::ZeltListFind(::ZelIFDocTags(m_Driver.DocHandle()->Value()), 40100);
  int32_t flags = 0;
  ::ZeltTagGetFlags(tag, &flags);
  // Compared as a whole and not bit by bit, so a Unicode flag would fail the test.
  EXPECT_EQ(flags, ZELT_FLAG_WRITE);
  EXPECT_EQ(m_Driver.GetTag(40100, false)->ValueAs<std::string>(), "Akte M\xC3\xBCller");
  m_Driver.SetTagList({std::make_shared<TagInt>(40101, 1), std::make_shared<TagInt>(40102, 2)},
                      false);
  EXPECT_EQ(m_Driver.GetTag(40102, false)->ValueAsInt32(0), 2);
  m_Driver.RemoveTag(40101, false);
  EXPECT_EQ(m_Driver.GetTag(40101, false), nullptr);
  // Removing a missing tag raises, while reading one merely answers null.
  EXPECT_THROW(m_Driver.RemoveTag(40101, false), ZelException);
}

TEST_F(DocumentDriver, ATagWithoutAConverterIsAnEmptyEntryAtItsPosition) {
  m_Driver.SetTag(TagInt(40110, 1), false);
  m_Driver.SetTag(TagInt(40111, 2), false);
  const int32_t unconvertible =
      ::ZeltListFind(::ZelIFDocTags(m_Driver.DocHandle()->Value()), 40110);
  // Changes the reported type of tag 40110 alone; all other tags keep their real one.
  ScopedImport<&Native::ZeltTagGetType> nested([unconvertible](int32_t tag, int32_t* type) {
    const int32_t r = ::ZeltTagGetType(tag, type);
    if (tag == unconvertible) *type = ZELT_TAGORLIST;
    return r;
  });
  const TagList tags = m_Driver.DocumentTags();
  const auto at = std::find_if(tags.begin(), tags.end(),
                               [](const auto& t) { return t && t->TagId() == 40111; });
  ASSERT_NE(at, tags.end());
  // 40110 was set just before 40111, so its place is directly in front. It is kept as a null entry
  // and not skipped, which keeps the positions of the tags behind it.
  EXPECT_EQ(*(at - 1), nullptr);
  EXPECT_EQ(m_Driver.GetTag(40110, false), nullptr);
}

TEST_F(DocumentDriver, OnlyNativeDriversReceiveTheDocument) {
  int createCalls = 0;
  ScopedImport<&Native::ZelDrvCreateIF> count([&](ZelDrvHandle* d, intptr_t* doc, int32_t open) {
    ++createCalls;
    return ::ZelDrvCreateIF(d, doc, open);
  });
  const auto plain = std::make_shared<CollectorDriver>();
  EXPECT_THROW(m_Driver.SetupWriteFileDriver(plain), ZelInvalidTypeException);
  EXPECT_THROW(m_Driver.SetupReadFileDriver(plain), ZelInvalidTypeException);
  EXPECT_THROW(m_Driver.UnsubscribeFileDriver(plain), ZelInvalidTypeException);
  // The driver's type is checked before any native call, so a refused driver never sees the
  // document.
  EXPECT_EQ(createCalls, 0);
  // Only the document driver holds the handle: the refused calls took no reference.
  EXPECT_EQ(m_Driver.DocHandle().use_count(), 1);
}

TEST_F(DocumentDriver, ADriverHandleHoldsOneReferenceOnTheDocumentItWasGiven) {
  GivenDocuments().clear();
  auto writer = std::make_shared<NativeDriver>(&FileDriverMain);
  // A weak pointer watches the first document without counting as a holder, so use_count() gives
  // the real owners.
  const std::weak_ptr<ZelIFDocHandle> first = m_Driver.DocHandle();
  m_Driver.SetupWriteFileDriver(writer);
  m_Driver.SetupWriteFileDriver(writer);
  // The document driver and the writer, one each. The second setup passes the document on again,
  // as the two entries below show, but adds no third reference.
  EXPECT_EQ(first.use_count(), 2);
  EXPECT_EQ(GivenDocuments(),
            (std::vector<intptr_t>{first.lock()->Value(), first.lock()->Value()}));

  m_Driver.CreateDriver();  // a new document; the writer still holds the first
  EXPECT_EQ(first.use_count(), 1);
  // The writer can hold one document. Taking the new one drops the first, whose last owner it was,
  // so that handle expires.
  m_Driver.SetupReadFileDriver(writer);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(GivenDocuments().back(), m_Driver.DocHandle()->Value());
  EXPECT_EQ(m_Driver.DocHandle().use_count(), 2);

  m_Driver.UnsubscribeFileDriver(writer);
  EXPECT_EQ(m_Driver.DocHandle().use_count(), 1);
  // Set up once more, so the reset below has a reference to drop.
  m_Driver.SetupReadFileDriver(writer);
  writer.reset();  // the driver handle's release drops its reference
  EXPECT_EQ(m_Driver.DocHandle().use_count(), 1);
}

TEST_F(DocumentDriver, ADocumentAFileDriverStillHoldsOutlivesTheDisposedDriver) {
  auto writer = std::make_shared<NativeDriver>(&FileDriverMain);
  auto io = std::make_shared<MemoryIO>();
  io->SetFile("kept.tif", ReadBytes(m_Dir / "two.tif"));
  {
    ZelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile("kept.tif", ZelFileType::TIFF, ZEL_IF_OPEN_WRITE, io);
    // The page is added after this driver is destroyed. An event raised then would reach a dead
    // object, so the subscriber fails the test if it is called.
    driver.PageInserted.Subscribe([](ZelIFDriver&, const InsertPageEventArgs&) { FAIL(); });
    driver.SetupWriteFileDriver(writer);
  }
  // The writer adds a page through the caller's I/O after the document driver is gone.
  std::shared_ptr<ZelIFDocHandle> doc = HeldDocument(*writer->Handle());
  ASSERT_NE(doc, nullptr);
  int32_t page = 0;
  ASSERT_EQ(::ZelIFPageOpen(doc->Value(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
  const int32_t tags = ::ZelIFPageTags(page);
  for (auto [id, value] : {std::pair{256, 4}, {257, 1}, {258, 8}, {277, 1}, {262, 1}}) {
    const int32_t tag = ::ZeltTagNew(id, ZELT_LONG, ZELT_FLAG_WRITE);
    ::ZeltTagSetData(tag, 0, ZELT_LONG, 1, &value);
    ::ZeltListInsert(tags, tag);
  }
  const uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_EQ(::ZelIFPageWriteRows(page, 0, 1, row, 4), 1);
  ASSERT_EQ(::ZelIFPageClose(page), 0);
  // Drops the test's own reference. With it the document would outlive the writer and the stream
  // would still be open at the end.
  doc.reset();
  // The document driver is gone, but the writer still keeps the file open.
  EXPECT_EQ(io->OpenStreams(), 1);
  writer.reset();  // the last holder: the file is closed through the caller's I/O
  EXPECT_EQ(io->OpenStreams(), 0);
  WriteBytes(m_Dir / "kept.tif", io->File("kept.tif").value());
  // Two original pages and the one added by the writer, read back from the bytes that the close
  // stored in memory.
  EXPECT_EQ(ReadTiff(m_Dir / "kept.tif").size(), 3u);
}

TEST(ZelIFDriver, OperationsThatNeedADocumentSaySoAndTheInstanceIsCounted) {
  // The counter covers the whole process, so only the difference to this value is checked.
  const int64_t before = InstanceCounter::Count<ZelIFDriver>();
  {
    ZelIFDriver driver;
    EXPECT_EQ(InstanceCounter::Count<ZelIFDriver>(), before + 1);
    // CreateDriver was not called. Operations that change something raise, while the queries below
    // answer with null, 0 or an empty list.
    EXPECT_THROW(driver.OpenFile("a.tif", ZEL_IF_OPEN_READ), InvalidStateException);
    EXPECT_THROW(driver.SetTag(TagInt(1, 1), false), InvalidStateException);
    EXPECT_EQ(driver.GetTag(2314, false), nullptr);
    EXPECT_EQ(driver.PagesCount(), 0);
    EXPECT_TRUE(driver.GetBookmarks().empty());
    driver.Dispose();
    // The second call must not lower the counter again, and neither must the destructor at the end
    // of the block.
    driver.Dispose();
    EXPECT_EQ(InstanceCounter::Count<ZelIFDriver>(), before);
  }
  EXPECT_EQ(InstanceCounter::Count<ZelIFDriver>(), before);
}

}  // namespace
}  // namespace Zelkit::Drivers

namespace Zelkit::Drivers {
namespace {

using namespace Testing;

TEST(Tracing, TheImageFileTracesUseTheirOwnTexts) {
  TempDir dir;
  const std::string traceFile = (dir / "trace.txt").string();
  WriteTiff(dir / "two.tif", {PatternPage(8, 2, 1, 8, 1), PatternPage(8, 2, 1, 8, 2)});
  auto io = std::make_shared<MemoryIO>();
  io->SetFile("two.tif", ReadBytes(dir / "two.tif"));

  ZelkitTracer::Configure("Zelkit.ZelScan,Zelkit.NativeDriver", traceFile);
  {
    ZelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile("two.tif", ZEL_IF_OPEN_WRITE, io);
    // Moves the second page to the front and then deletes it there. Each step writes its own
    // "Handled" line, and one page is left for the close.
    driver.MovePages(1, 1, 0);
    driver.DeletePages(0, 0);
    driver.CloseFile();
  }
  const int32_t language = ZelLocalizer::Language();
  // Whatever the current language is, this picks another one, so the driver list is written in two
  // languages. The texts searched below must turn up in the trace either way.
  ZelLocalizer::SetLanguage(language == 0x07 ? 0x09 : 0x07);
  ZelIFEnvironment::Instance().WriteDrivers();
  ZelLocalizer::SetLanguage(language);
  ZelIFEnvironment::Instance().WriteDrivers();
  // Switches tracing off before the file is read, and keeps later tests from writing into it.
  ZelkitTracer::Configure("", std::nullopt);

  const std::vector<uint8_t> bytes = ReadBytes(traceFile);
  const std::string trace(bytes.begin(), bytes.end());
  // Mostly the fixed parts of the lines: format counts, offsets and the numbers in brackets are
  // left out.
  for (const char* line : {"Try to open file: two.tif", "Try to read ", "Seek to offset ",
                           "Try to close file with handle: 1", "ZelIF: Handled move pages.",
                           "ZelIF: Handled delete pages.", "Supported ", " formats for write",
                           " formats for read", "Type: TIFF (", "); Compression: CCITTG4 ("}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
