// Documents: page deletes, moves and inserts with their notifications, failures that leave
// the file as it was, saved page and document tags, bookmarks, open attributes.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// Builds small TIFF files in a temporary folder, changes them through the library and compares
// what comes back. Page i of a test file is 100 + i pixels wide, so a list of widths shows which
// pages exist and in what order. The notification callbacks append to the shared g_notes, which a
// test clears before the changes it wants to observe. The bookmark tests attach a root to a
// document before opening it, and AddTree and ReadTree walk the tree in the same order, so a
// running page number links what was stored to what is read. The last tests cover file type
// detection, open modes and work on several threads.
std::vector<PageImage> NumberedPages(int n, int32_t colorFormat = ZEL_IF_CF_BW_MINISWHITE,
                                     int32_t compression = ZEL_IF_COMP_CCITTG4) {
  std::vector<PageImage> pages;
  for (int i = 0; i < n; ++i) pages.push_back(Pattern(colorFormat, compression, 100 + i, 80, i));
  return pages;
}

// One shape serves all three callbacks, and places a callback has no argument for are 0: a delete
// leaves c at 0, an insert leaves b and c at 0. The defaulted comparison lets a whole sequence be
// checked with one EXPECT_EQ.
struct Notification {
  std::string kind;
  int32_t a, b, c;
  int32_t countSeen;  // the page count a callback sees when it asks the library
  bool operator==(const Notification&) const = default;
};
// Global because the callbacks receive the document and positions but no context pointer. It
// outlives a test, so notes from an earlier one stay until cleared, and it has no lock, so
// callbacks must not run on several threads at once.
std::vector<Notification> g_notes;

void OnMove(ZELIFDOC doc, int32_t a, int32_t b, int32_t pos) {
  g_notes.push_back({"move", a, b, pos, ZelIFDocPageCount(doc)});
}
void OnDelete(ZELIFDOC doc, int32_t a, int32_t b) {
  g_notes.push_back({"delete", a, b, 0, ZelIFDocPageCount(doc)});
}
void OnInsert(ZELIFDOC doc, int32_t pos) {
  g_notes.push_back({"insert", pos, 0, 0, ZelIFDocPageCount(doc)});
}

TEST(Pages, DeleteMoveAndInsertRewriteTheFileAndNotify) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, NumberedPages(5));
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  const ZelIFNotifyStruct notify = {OnMove, OnDelete, OnInsert};
  ASSERT_EQ(ZelIFSetNotifyFns(doc.handle(), reinterpret_cast<intptr_t>(&notify)), 0);
  g_notes.clear();

  // The range includes both ends: 100, 101, 102, 103, 104 loses indexes 1 and 2 and becomes 100,
  // 103, 104.
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 1, 2), 0);
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{100, 103, 104}));
  // The target position counts in the list without the moved pages. Taking 100 out leaves 103,
  // 104, and position 2 is then the end.
  ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 0, 0, 2), 0);
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{103, 104, 100}));
  ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 1, 2, 0), 0);
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{104, 100, 103}));

  int32_t page = 0;
  // INSERT puts the new page in front of the one now at index 1, giving 104, 77, 100, 103.
  // OVERWRITE below then replaces index 0, so 104 gives way to 55 and the count stays 4.
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 1, ZEL_IF_PAGE_INSERT), 0);
  WritePage(page, Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_LZW, 77, 30));
  ASSERT_EQ(ZelIFPageClose(page), 0);
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_OVERWRITE), 0);
  WritePage(page, Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_DEFLATE, 55, 30));
  ASSERT_EQ(ZelIFPageClose(page), 0);
  doc.Append({Pattern(ZEL_IF_CF_GRAY4, ZEL_IF_COMP_PACKBITS, 66, 30)});
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{55, 77, 100, 103, 66}));

  // The last number is the page count seen inside the callback, which shows that notifications
  // come after the change. The overwrite reports a delete and an insert, and even its delete sees
  // 4 pages, so both are sent once the replacement is complete. The append arrives as an insert at
  // index 4.
  const std::vector<Notification> expected = {
      {"delete", 1, 2, 0, 3}, {"move", 0, 0, 2, 3},   {"move", 1, 2, 0, 3},
      {"insert", 1, 0, 0, 4}, {"delete", 0, 0, 0, 4}, {"insert", 0, 0, 0, 4},
      {"insert", 4, 0, 0, 5},
  };
  EXPECT_EQ(g_notes, expected);

  // Five pages are left, so a range reaching 9 is refused as a whole and not cut to fit. For the
  // move, taking out two pages leaves three, which makes 3 the highest valid position and 4 one
  // too many.
  EXPECT_EQ(ZelIFDocPageDelete(doc.handle(), 3, 9), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelIFDocPageMove(doc.handle(), 0, 1, 4), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelIFError(doc.handle()), ZEL_ERR_PARAM);
  ASSERT_EQ(doc.Close(), 0);
  // A second opinion from an independent TIFF reader, skipped where the tool is not installed. The
  // document is closed first so that the tool sees the finished file.
  if (HaveTool("tiffinfo")) {
    int status = 0;
    const std::string out = Shell("tiffinfo '" + path.string() + "'", &status);
    EXPECT_EQ(status, 0) << out;
  }
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(Pages, DeletingEveryPageLeavesAnEmptyDocument) {
  TempDir dir;
  WriteFile(dir / "doc.tif", NumberedPages(2));
  Document doc;
  ASSERT_EQ(doc.Open(dir / "doc.tif", ZEL_IF_OPEN_READWRITE), 0);
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 1), 0);
  EXPECT_EQ(doc.PageCount(), 0);
  ASSERT_EQ(doc.Close(), 0);
  // Opening again takes the count from the file and not from memory: a file without pages must
  // still be recognised as a document and accept a first page.
  ASSERT_EQ(doc.Open(dir / "doc.tif", ZEL_IF_OPEN_READWRITE), 0);
  EXPECT_EQ(doc.PageCount(), 0);
  doc.Append(NumberedPages(1));
  EXPECT_EQ(doc.PageCount(), 1);
}

// Writes beyond a size limit fail (EFBIG) while the rewrite is under way.
class FileSizeLimit {
 public:
  // The limit applies to the whole process, so it also hits other files written meanwhile. Keep
  // the object in a narrow block around the calls that are meant to fail.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered, so
    // that an oversized write returns an error to the library instead.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes. A process without privileges could not raise a lowered hard
    // limit again, and the destructor would then be unable to restore it.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Reverse order of the constructor: the limit is lifted while the signal is still ignored, so
    // there is no moment with a low limit and a deadly signal.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST(Pages, AFailureMidwayLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  // Without compression the sizes are easy to foresee: widths 100 to 103 times 80 rows make 32,480
  // bytes of pixels. A third of the file is about 11,000 bytes, while even the delete of page 0
  // has 24,480 bytes of pixels to keep, so both rewrites below run into the limit.
  WriteFile(path, NumberedPages(4, ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE));
  const std::vector<uint8_t> before = ReadBytes(path);
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  const ZelIFNotifyStruct notify = {OnMove, OnDelete, OnInsert};
  ZelIFSetNotifyFns(doc.handle(), reinterpret_cast<intptr_t>(&notify));
  g_notes.clear();
  {
    // The block lifts the limit again before the checks that follow. The delete runs right after
    // the failed move, so it also shows that the first failure left the document usable.
    FileSizeLimit limit(before.size() / 3);
    EXPECT_EQ(ZelIFDocPageMove(doc.handle(), 0, 0, 3), ZEL_ERR_WRITE);
    EXPECT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), ZEL_ERR_WRITE);
  }
  char text[256];
  EXPECT_GT(ZelIFErrorText(doc.handle(), text, sizeof text), 0);
  EXPECT_TRUE(g_notes.empty()) << "a failed change is not reported";
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
      << "no temporary left";
  EXPECT_EQ(doc.PageCount(), 4);
  // The page order held by the open document has to match the untouched file too; comparing bytes
  // alone would miss a move applied in memory.
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{100, 101, 102, 103}));
  // A new page that cannot be written is not added, and the file keeps its old end.
  {
    // Here the existing file fits and has 1000 bytes to spare, but the new page needs 500 × 100 =
    // 50,000 bytes, so the failure comes while data is being added at the end.
    FileSizeLimit limit(before.size() + 1000);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
    const PageImage big = Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, 500, 100);
    const int32_t tags = ZelIFPageTags(page);
    SetLong(tags, 256, big.width);
    SetLong(tags, 257, big.height);
    SetLongs(tags, 258, ZELT_SHORT, {8});
    SetLongs(tags, 262, ZELT_SHORT, {1});
    EXPECT_LT(ZelIFPageWriteRows(page, 0, big.height, big.rows.data(), big.width), 0);
    // Closing repeats the failure, so a caller that looks only at the result of the close still
    // learns that the page was not saved.
    EXPECT_LT(ZelIFPageClose(page), 0);
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(doc.PageCount(), 4);
  // And the document goes on working.
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), 0);
  // Page 0, of width 100, is gone now that the limit is lifted. The append then adds another page
  // of width 100 and brings the count back to 4.
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{101, 102, 103}));
  doc.Append(NumberedPages(1));
  EXPECT_EQ(doc.PageCount(), 4);
}

TEST(Pages, ReadOnlyDocumentsRefuseChanges) {
  TempDir dir;
  WriteFile(dir / "doc.tif", NumberedPages(2));
  const std::vector<uint8_t> before = ReadBytes(dir / "doc.tif");
  Document doc;
  ASSERT_EQ(doc.Open(dir / "doc.tif", ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  EXPECT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), ZEL_ERR_BADACCESS);
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), ZEL_ERR_BADACCESS);
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_UPDATE), ZEL_ERR_BADACCESS);
  // With two pages, index 2 is one past the end. Missing write access and a wrong argument give
  // different codes: a bad index or an unknown mode is ZEL_ERR_PARAM even in a read-only document.
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 2, ZEL_IF_PAGE_READ), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, 99), ZEL_ERR_PARAM);
  // None of the refused opens may hand out a page handle.
  EXPECT_EQ(page, 0);
  // Tag changes of a page read stay in memory.
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  SetText(ZelIFPageTags(page), 270, "not saved");
  ASSERT_EQ(ZelIFPageClose(page), 0);
  ASSERT_EQ(doc.Close(), 0);
  EXPECT_EQ(ReadBytes(dir / "doc.tif"), before);
  // The document handle outlives the close. Asking for the count then gives an error and not 0,
  // which would look like an empty document.
  EXPECT_EQ(ZelIFDocPageCount(doc.handle()), ZEL_ERR_NOTOPEN);
}

TEST(Pages, NewPagesCheckTheirFormat) {
  TempDir dir;
  Document doc;
  ASSERT_EQ(doc.Open(dir / "doc.tif", ZEL_IF_OPEN_CREATE), 0);
  int32_t page = 0, other = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
  // A second new page is refused while the first is still open, as both would go to the end of the
  // same file.
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &other, -1, ZEL_IF_PAGE_WRITE), ZEL_ERR_STILLOPEN);
  const uint8_t row[64] = {};
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 1, row, 64), ZEL_ERR_PARAM) << "no width and height yet";
  const int32_t tags = ZelIFPageTags(page);
  // Width and height are enough to start: with no bits or samples given the page counts as
  // bi-level, which is why JPEG is refused next. A refused write does not freeze the format, so
  // the compression can still be changed.
  SetLong(tags, 256, 100);
  SetLong(tags, 257, 10);
  SetLongs(tags, 259, ZELT_SHORT, {ZEL_IF_COMP_JPEG});
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 1, row, 64), ZEL_ERR_BADCOMP)
      << "no JPEG for bi-level pages";
  SetLongs(tags, 259, ZELT_SHORT, {ZEL_IF_COMP_CCITTG4});
  EXPECT_EQ(ZelIFPageWriteRows(page, 1, 1, row, 64), ZEL_ERR_PARAM) << "rows go in order";
  // 100 pixels of 1 bit take 13 bytes, so a stride of 5 would make rows overlap.
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 1, row, 5), ZEL_ERR_PARAM) << "stride below the row size";
  // The buffer holds 64 bytes and 11 rows would need 143, so the refusal has to come before any
  // row is read.
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 11, row, 0), ZEL_ERR_PARAM)
      << "more rows than the page has";
  // The result is the number of rows taken. Row 0 is still the next one expected, so the refused
  // calls above did not move the position.
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 1, row, 64), 1);
  // The rest of the page is white.
  ASSERT_EQ(ZelIFPageClose(page), 0);
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  ZelIFPageInfo info{};
  const auto rows = ReadAllRows(page, &info);
  // The page keeps its declared height of 10 although a single row was written; the close fills
  // the other nine. In this format 0 bits are white, hence the comparison with zero bytes.
  EXPECT_EQ(info.height, 10);
  EXPECT_EQ(rows, std::vector<uint8_t>(rows.size(), 0));
  ZelIFPageClose(page);
  // A new page closed without a format is not written.
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
  ASSERT_EQ(ZelIFPageClose(page), 0);
  EXPECT_EQ(doc.PageCount(), 1);
}

TEST(Pages, UpdatedTagsAreSavedAsTiffOrPrivateTags) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, NumberedPages(3));
  {
    // The block ends the writing document, so that the tool and the second document read what
    // reached the file.
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 1, ZEL_IF_PAGE_UPDATE), 0);
    const int32_t tags = ZelIFPageTags(page);
    SetText(tags, 270, "Invoice 42");      // a TIFF field
    SetLong(tags, 70000, 1234567);         // no TIFF field can hold it
    SetLongs(tags, 274, ZELT_SHORT, {3});  // orientation
    SetLong(tags, 256, 5);                 // the layout stays the file's
    ASSERT_EQ(ZelIFPageClose(page), 0);
  }
  if (HaveTool("tiffinfo")) {
    const std::string out = Shell("tiffinfo '" + path.string() + "'");
    EXPECT_NE(out.find("Invoice 42"), std::string::npos) << out;
  }
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  // Page 1 is still 101 wide: the 5 written to tag 256 was dropped, because a wrong width would
  // make the stored image data unreadable.
  EXPECT_EQ(Widths(doc), (std::vector<int32_t>{100, 101, 102}));
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 1, ZEL_IF_PAGE_READ), 0);
  const int32_t tags = ZelIFPageTags(page);
  EXPECT_EQ(GetLong(tags, 70000), 1234567);
  EXPECT_EQ(GetLong(tags, 274), 3);
  const int32_t description = ZeltListFind(tags, 270);
  ASSERT_GT(description, 0);
  char text[32] = {};
  // Asking for at most 31 characters leaves the last byte of the zeroed buffer as terminator. The
  // result, 10, counts "Invoice 42" without its NUL.
  EXPECT_EQ(ZeltTagGetData(description, 0, ZELT_ASCII, 31, text), 10);
  EXPECT_STREQ(text, "Invoice 42");
  int32_t flags = 0;
  ZeltTagGetFlags(description, &flags);
  EXPECT_EQ(flags & ZELT_FLAG_ORIGINAL, ZELT_FLAG_ORIGINAL);
  // Strip positions stay in the file and are read through the page.
  const int32_t offsets = ZeltListFind(tags, 273);
  ZeltTagGetFlags(offsets, &flags);
  EXPECT_EQ(flags & ZELT_FLAG_DISK, ZELT_FLAG_DISK);
  int32_t count = 0, offset = 0;
  ZeltTagGetCount(offsets, &count);
  EXPECT_EQ(count, 1);
  // The count is known without loading, but the values are not in memory and the tag alone cannot
  // fetch them. The same request through the page succeeds, since the page has the file to read
  // from.
  EXPECT_EQ(ZeltTagGetData(offsets, 0, ZELT_LONG, 1, &offset), ZEL_ERR_NOTLOADED);
  EXPECT_EQ(ZelIFPageGetData(page, offsets, 0, ZELT_LONG, 1, &offset), 1);
  EXPECT_GT(offset, 0);
  ZelIFPageClose(page);
}

// Builds a tree of titles under a handle: {title, {children}}.
struct Node {
  std::u16string title;
  std::vector<Node> children;
};

// Numbers the items depth first, parent before children, through the shared counter. In kTree the
// first chapter gets page 0, its child 1, the grandchild 2, the untitled item 3 and the second
// chapter 4. An ASSERT returns from the current level only.
void AddTree(int32_t parent, const std::vector<Node>& nodes, int32_t& page) {
  for (const Node& n : nodes) {
    int32_t index = -1, item = 0;
    ASSERT_EQ(ZelBookmarkAddItem(parent, &index), 0);
    ASSERT_EQ(ZelBookmarkGetItem(parent, index, &item), 0);
    // An empty title is stored as null, and ReadTree turns null back into an empty string, so an
    // untitled item compares equal after the round trip.
    ASSERT_EQ(ZelBookmarkSetTitle(item, n.title.empty() ? nullptr : n.title.c_str()), 0);
    ZelLinkDestPage dest{page++, 2, 1.5, {10, 20, 30.25, 40}};
    ASSERT_EQ(ZelBookmarkSetLinkDestPage(item, &dest), 0);
    AddTree(item, n.children, page);
  }
}

// Visits items in AddTree's order, so its own counter predicts the page of each one. It returns a
// value, which rules out ASSERT macros, so a failed call is recorded and the walk goes on.
std::vector<Node> ReadTree(int32_t parent, int32_t& page) {
  std::vector<Node> nodes;
  int32_t count = 0;
  EXPECT_EQ(ZelBookmarkGetCount(parent, &count), 0);
  for (int32_t i = 0; i < count; ++i) {
    int32_t item = 0;
    EXPECT_EQ(ZelBookmarkGetItem(parent, i, &item), 0);
    const char16_t* title = nullptr;
    EXPECT_EQ(ZelBookmarkGetTitle(item, &title), 0);
    ZelLinkDestPage dest{};
    EXPECT_EQ(ZelBookmarkGetLinkDestPage(item, &dest), 0);
    // The counter must advance before the recursion below, because a parent is numbered ahead of
    // its children.
    EXPECT_EQ(dest.nPage, page++);
    EXPECT_EQ(dest.eDisplayMode, 2);
    EXPECT_EQ(dest.dZoom, 1.5);
    EXPECT_EQ(dest.Rect.dRight, 30.25);
    nodes.push_back({title ? std::u16string(title) : std::u16string(), ReadTree(item, page)});
  }
  return nodes;
}

bool operator==(const Node& a, const Node& b) {
  return a.title == b.title && a.children == b.children;
}

// Three levels deep, with several scripts, an item without a title and an emoji that takes two
// UTF-16 units.
const std::vector<Node> kTree = {
    {u"Глава 1 — Введение", {{u"第一節", {{u"Ελληνικά", {}}}}, {u"", {}}}},
    {u"Chapter 2 😀", {}},
};

// The document's bookmark root is made by its user and recorded in tag 5845.
int32_t AttachRoot(Document& doc) {
  // The caller owns the root and frees it after closing the document; the tag holds just the
  // handle. Attach it before Open, so that the file's bookmarks have a tree to be loaded into.
  int32_t root = 0;
  EXPECT_EQ(ZelBookmarkNew(&root), 0);
  const int32_t tag = ZeltListFind(doc.tags(), ZEL_IF_TAG_BOOKMARKS);
  EXPECT_EQ(ZeltTagSetData(tag, 0, ZELT_LONG, 1, &root), 0);
  return root;
}

TEST(Bookmarks, TreesAndDocumentTagsSurviveATiffFile) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  {
    Document doc;
    const int32_t root = AttachRoot(doc);
    int32_t page = 0;
    AddTree(root, kTree, page);
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE), 0);
    doc.Append(NumberedPages(2));
    SetText(doc.tags(), 40500, "Akte M\xFCller");  // 8-bit text of the code page
    const int32_t wide = ZeltTagNew(40501, ZELT_UNICODE, ZELT_FLAG_WRITE);
    ASSERT_EQ(ZeltListInsert(doc.tags(), wide), 0);
    // A count of 0 takes the text up to its NUL, as the 9 characters read back below show.
    ASSERT_EQ(ZeltTagSetData(wide, 0, ZELT_UNICODE, 0, u"Κατάλογος"), 0);
    ASSERT_EQ(doc.Close(), 0);
    ZelBookmarkFree(root);
  }
  Document doc;
  const int32_t root = AttachRoot(doc);
  // A counter of its own, as this item must vanish on opening: the file's tree replaces what the
  // root held and is not added to it.
  int32_t stale = 0;
  AddTree(root, {{u"replaced by the file's", {}}}, stale);
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  EXPECT_EQ(ReadTree(root, page), kTree);
  char text[32] = {};
  EXPECT_EQ(ZeltTagGetData(ZeltListFind(doc.tags(), 40500), 0, ZELT_ASCII, 31, text), 11);
  EXPECT_STREQ(text, "Akte M\xFCller");
  char16_t wide[16] = {};
  EXPECT_EQ(ZeltTagGetData(ZeltListFind(doc.tags(), 40501), 0, ZELT_UNICODE, 15, wide), 9);
  EXPECT_EQ(std::u16string(wide), u"Κατάλογος");
  EXPECT_EQ(doc.PageCount(), 2);
  ASSERT_EQ(doc.Close(), 0);
  ZelBookmarkFree(root);
}

TEST(Bookmarks, EditingTheTree) {
  int32_t root = 0, index = -1, item = 0, count = -1;
  ASSERT_EQ(ZelBookmarkNew(&root), 0);
  EXPECT_EQ(ZelBookmarkGetCount(root, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(ZelBookmarkAddItem(root, &index), 0);
  ASSERT_EQ(ZelBookmarkGetItem(root, index, &item), 0);
  // Preset to something other than null, like the sevens in dest below, so that the checks prove
  // the calls write their results.
  const char16_t* title = u"x";
  EXPECT_EQ(ZelBookmarkGetTitle(item, &title), 0);
  EXPECT_EQ(title, nullptr) << "a new item has no title";
  ZelLinkDestPage dest{7, 7, 7, {7, 7, 7, 7}};
  EXPECT_EQ(ZelBookmarkGetLinkDestPage(item, &dest), 0);
  EXPECT_EQ(dest.nPage, 0);
  EXPECT_EQ(dest.dZoom, 0);
  EXPECT_EQ(ZelBookmarkGetItem(root, 1, &item), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelBookmarkFree(item), ZEL_ERR_PARAM) << "only roots are freed";
  // Removing the items ends their handles at once, while the root stays valid until it is freed
  // itself.
  EXPECT_EQ(ZelBookmarkRemoveItems(root), 0);
  EXPECT_EQ(ZelBookmarkGetCount(item, &count), ZEL_ERR_BAD_HANDLE) << "removed items are gone";
  EXPECT_EQ(ZelBookmarkFree(root), 0);
  EXPECT_EQ(ZelBookmarkGetCount(root, &count), ZEL_ERR_BAD_HANDLE);
}

TEST(Documents, TheContentDecidesTheFileType) {
  TempDir dir;
  WriteFile(dir / "looks-like.pdf", NumberedPages(1));
  Document doc;
  ASSERT_EQ(doc.Open(dir / "looks-like.pdf", ZEL_IF_OPEN_READ, ZEL_IF_FILETYPE_PDF), 0);
  EXPECT_EQ(GetLong(doc.tags(), ZEL_IF_TAG_FILETYPE), ZEL_IF_FILETYPE_TIFF);
  // The temporary stream closes at the end of the statement, so the text is on disk before Open
  // looks at it.
  std::ofstream(dir / "junk.tif") << "this is not an image";
  EXPECT_EQ(doc.Open(dir / "junk.tif", ZEL_IF_OPEN_READ), ZEL_ERR_FBADFMT);
  EXPECT_EQ(doc.Open(dir / "missing.tif", ZEL_IF_OPEN_READ), ZEL_ERR_OPEN);
  EXPECT_EQ(ZelIFError(doc.handle()), ZEL_ERR_OPEN);
  // Append creates what is missing and adds to what is there.
  ASSERT_EQ(doc.Open(dir / "new.tif", ZEL_IF_OPEN_APPEND), 0);
  doc.Append(NumberedPages(1));
  ASSERT_EQ(doc.Open(dir / "new.tif", ZEL_IF_OPEN_APPEND), 0);
  doc.Append(NumberedPages(2));
  EXPECT_EQ(doc.PageCount(), 3);
  // Create replaces.
  ASSERT_EQ(doc.Open(dir / "new.tif", ZEL_IF_OPEN_CREATE), 0);
  EXPECT_EQ(doc.PageCount(), 0);
}

TEST(Documents, DocumentsOfOneEnvironmentWorkOnSeveralThreads) {
  TempDir dir;
  // Shared by the threads, hence atomic. It is compared with 0 once they have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value: the loop changes it while the thread may still be
    // starting. Each thread thus keeps to its own file, and the environment is what they share.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const fs::path path = dir / ("doc" + std::to_string(t) + ".tif");
        Document doc;
        if (doc.Open(path, ZEL_IF_OPEN_CREATE) != 0) ++failures;
        doc.Append(NumberedPages(3, ZEL_IF_CF_GRAY8, ZEL_IF_COMP_LZW));
        if (ZelIFDocPageMove(doc.handle(), 0, 0, 2) != 0) ++failures;
        if (Widths(doc) != std::vector<int32_t>{101, 102, 100}) ++failures;
        if (doc.Close() != 0) ++failures;
      }
    });
  }
  // Catalogue queries and visibility changes meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      ZelIFFormat r{};
      r.pEnv = Environment();
      r.lPackaging = ZEL_IF_FILETYPE_TIFF;
      int16_t n = 0;
      ZelIFEnvGetFormatCount(&r, ZEL_IF_COLORFORMAT, &n);
      // Hiding one compression of GRAY8 must not take the colour format out of the list, so the
      // count is 7 whether or not the pair is hidden at that moment.
      if (n != 7) ++failures;
      // The hidden pair is not one the writers use; they save GRAY8 with LZW. Each round shows it
      // again, which leaves the shared environment as it was for later tests.
      ZelIFEnvHideSaveFormat(Environment(), ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_GRAY8,
                             ZEL_IF_COMP_PACKBITS);
      ZelIFEnvShowSaveFormat(Environment(), ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_GRAY8,
                             ZEL_IF_COMP_PACKBITS);
    }
  });
  // The threads use local variables by reference, so they must end before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace Zelkit::Testing
