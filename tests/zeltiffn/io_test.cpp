// Documents through the caller's I/O callbacks: an in-memory file store (memory_files.h)
// behind the seven callbacks of the record.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "memory_files.h"
#include "support.h"

namespace Zelkit::Testing {
namespace {

MemoryFiles& g_files = Memory();
const ZelIOStruct& kRecord = MemoryIo();

// Each test starts from an empty store with no write limit. TearDown runs after the test body's
// own objects are gone, so a Document that closes in its destructor is counted too.
class CallerIo : public ::testing::Test {
 protected:
  void SetUp() override { g_files = {}; }
  void TearDown() override {
    EXPECT_TRUE(g_files.open.empty()) << "every file the library opened is closed";
  }
  // A failed ASSERT only leaves this function, not the test. kRecord lives as long as the process,
  // so the address handed over stays valid.
  static void Install(Document& doc) {
    ASSERT_EQ(ZelIFSetIOFnsW(doc.handle(), reinterpret_cast<intptr_t>(&kRecord)), 0);
  }
};

const char* kName = "Akte-\xC4.tif";  // 8-bit (Windows-1252) in tag 4104
const char16_t* kWideName = u"Akte-Ä.tif";

TEST_F(CallerIo, TheSameDocumentThroughCallbacksAndTheFileSystem) {
  const std::vector<PageImage> pages = {
      Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 333, 120, 0),
      Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_LZW, 90, 40, 1)};
  TempDir dir;
  WriteFile(dir / "fs.tif", pages);
  {
    Document doc;
    Install(doc);
    ASSERT_EQ(doc.Open(kName, ZEL_IF_OPEN_CREATE), 0);
    doc.Append(pages);
    ASSERT_EQ(doc.Close(), 0);
  }
  ASSERT_EQ(g_files.files.count(kWideName), 1u) << "names reach the callbacks as UTF-16";
  // Equal bytes also mean that the output depends on the pages alone, not on the file name or the
  // time.
  EXPECT_EQ(g_files.files[kWideName], ReadBytes(dir / "fs.tif"));

  Document doc;
  Install(doc);
  ASSERT_EQ(doc.Open(kName, ZEL_IF_OPEN_READ | 0x20), 0);
  EXPECT_EQ(g_files.openAttributes.back(), 0x21) << "access in bits 0-3, share bits passed on";
  ASSERT_EQ(doc.PageCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ), 0);
    EXPECT_EQ(ReadAllRows(page), pages[i].rows);
    ZelIFPageClose(page);
  }
  ASSERT_EQ(doc.Close(), 0);
}

TEST_F(CallerIo, PageChangesReplaceTheFileAndLeaveNoTemporary) {
  Document doc;
  Install(doc);
  ASSERT_EQ(doc.Open(kName, ZEL_IF_OPEN_CREATE), 0);
  for (int i = 0; i < 3; ++i)
    doc.Append({Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, 50 + i, 20, i)});
  // The widths are 50, 51, 52. Moving page 2 to the front gives 52, 50, 51, and deleting page 1
  // leaves 52, 51, so the second page must have an ImageWidth (tag 256) of 51.
  ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 2, 2, 0), 0);
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 1, 1), 0);
  ASSERT_EQ(doc.PageCount(), 2);
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 1, ZEL_IF_PAGE_READ), 0);
  EXPECT_EQ(GetLong(ZelIFPageTags(page), 256), 51);
  ZelIFPageClose(page);
  ASSERT_EQ(doc.Close(), 0);
  EXPECT_EQ(g_files.files.size(), 1u);

  // A write that fails on the way leaves the file's bytes as they were.
  const std::vector<uint8_t> before = g_files.files[kWideName];
  ASSERT_EQ(doc.Open(kName, ZEL_IF_OPEN_READWRITE), 0);
  // Write refuses a call that would exceed the budget as a whole, so the rewrite breaks off within
  // its first 100 bytes. The limit is lifted again before Close, which may have to write.
  g_files.writeBudget = 100;
  EXPECT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), ZEL_ERR_WRITE);
  g_files.writeBudget = -1;
  EXPECT_EQ(g_files.files[kWideName], before);
  EXPECT_EQ(g_files.files.size(), 1u);
  EXPECT_EQ(doc.PageCount(), 2);
  ASSERT_EQ(doc.Close(), 0);
}

TEST_F(CallerIo, StripsBeyondTheReachOfTheCallbacksEndInAnError) {
  // A one-strip page whose strip offset is patched to 4 GB - 256: the callbacks cannot seek
  // there, and the read must fail cleanly rather than let libtiff run off its buffer.
  TempDir dir;
  WriteFile(dir / "doc.tif", {Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, 64, 16)});
  std::vector<uint8_t> bytes = ReadBytes(dir / "doc.tif");
  const uint8_t entry[] = {0x11, 0x01, 4, 0, 1, 0, 0, 0};  // StripOffsets, LONG, count 1
  // The entry is matched in little-endian form. With a count of 1 its last four bytes, 8 after the
  // start of the match, hold the strip offset itself and not a pointer to a list.
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
  ASSERT_NE(at, bytes.end());
  // 0xFFFFFF00 as a little-endian LONG; as the signed 32-bit offset of the Seek callback it would
  // be -256.
  const uint8_t far[] = {0x00, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(far), std::end(far), at + 8);
  g_files.files[u"doc.tif"] = bytes;
  Document doc;
  Install(doc);
  ASSERT_EQ(doc.Open("doc.tif", ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  std::vector<uint8_t> rows(64 * 16);
  EXPECT_LT(ZelIFPageReadRows(page, 0, 16, rows.data(), 64), 0);
  ZelIFPageClose(page);
  ASSERT_EQ(doc.Close(), 0);
}

TEST_F(CallerIo, RecordsOfAnotherVersionOrWithoutCallbacksAreRefused) {
  Document doc;
  ZelIOStruct record = kRecord;
  record.version = 3;
  EXPECT_EQ(ZelIFSetIOFnsW(doc.handle(), reinterpret_cast<intptr_t>(&record)), ZEL_ERR_ZELVERSION);
  // Starts again from the good record, so that the missing seek is the only difference.
  record = kRecord;
  record.seek = nullptr;
  EXPECT_EQ(ZelIFSetIOFnsW(doc.handle(), reinterpret_cast<intptr_t>(&record)), ZEL_ERR_PARAM);
  Install(doc);
  EXPECT_EQ(doc.Open("absent.tif", ZEL_IF_OPEN_READ), ZEL_ERR_OPEN);
  // Back to the file system.
  EXPECT_EQ(ZelIFSetIOFnsW(doc.handle(), 0), 0);
  TempDir dir;
  WriteFile(dir / "doc.tif", {Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, 10, 10)});
  // The store holds no such file, so success shows that the file system is in use again.
  EXPECT_EQ(doc.Open(dir / "doc.tif", ZEL_IF_OPEN_READ), 0);
}

}  // namespace
}  // namespace Zelkit::Testing
