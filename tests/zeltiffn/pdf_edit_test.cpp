// Editing existing PDF files: pages deleted, moved and added, the outline replaced, and what
// the library does not understand (annotations, text, fonts) kept; a rewrite killed halfway
// leaves the original.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// A wrong exit status fails the test but does not stop it, and the output is returned either way.
// Callers compare it byte for byte, image streams included.
std::string RunTool(const std::string& command, int expectStatus = 0) {
  int status = 0;
  std::string out = Shell(command, &status);
  EXPECT_EQ(status, expectStatus) << command << "\n" << out;
  return out;
}

// Four pages of text, each with a note annotation, and an outline entry for each page.
fs::path AnnotatedPdf(const TempDir& dir) {
  const fs::path ps = dir / "in.ps", pdf = dir / "annotated.pdf";
  // The temporary stream is closed at the end of this statement, so ps2pdf finds the whole file.
  // Only entry One leaves the view to the reader with three nulls; Three sets a top of 700.
  std::ofstream(ps) << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                       "/Helvetica findfont 40 scalefont setfont\n"
                       "[ /Title (One) /Page 1 /View [/XYZ null null null] /OUT pdfmark\n"
                       "[ /Title (Two) /Page 2 /View [/Fit] /OUT pdfmark\n"
                       "[ /Title (Three) /Page 3 /View [/XYZ 0 700 0] /OUT pdfmark\n"
                       "[ /Title (Four) /Page 4 /View [/Fit] /OUT pdfmark\n"
                       "1 1 4 { /n exch def 72 600 moveto (Page ) show n 1 string cvs show\n"
                       "[ /Rect [72 72 200 200] /Contents (note) /Subtype /Text /ANN pdfmark\n"
                       "showpage } for\n";
  RunTool("ps2pdf '" + ps.string() + "' '" + pdf.string() + "'");
  return pdf;
}

// Pages count from 1 here, as in pdftotext, while the library counts from 0. Cutting at the first
// line break also drops the form feed that pdftotext puts after a page.
std::string PageText(const fs::path& pdf, int page) {
  std::string text = RunTool("pdftotext -f " + std::to_string(page) + " -l " +
                             std::to_string(page) + " '" + pdf.string() + "' -");
  return text.substr(0, text.find('\n'));
}

struct Notes {
  std::vector<std::string> seen;
};
// The notify callbacks are plain function pointers without a context argument, so their lambdas
// cannot capture and reach the test's Notes through this pointer. It must be set before the first
// page change.
Notes* g_notes = nullptr;

TEST(PdfEdit, DeletingAndMovingPagesKeepsAnnotationsAndOutlineDestinations) {
  if (!HaveTool("ps2pdf") || !HaveTool("mutool") || !HaveTool("qpdf") || !HaveTool("pdftotext"))
    GTEST_SKIP() << "needs ghostscript, mupdf-tools, qpdf and poppler-utils";
  TempDir dir;
  const fs::path pdf = AnnotatedPdf(dir);
  Notes notes;
  g_notes = &notes;
  {
    Document doc;
    ZelIFNotifyStruct notify{};
    notify.deleteNotify = [](ZELIFDOC, int32_t first, int32_t last) {
      g_notes->seen.push_back("delete " + std::to_string(first) + "-" + std::to_string(last));
    };
    notify.moveNotify = [](ZELIFDOC, int32_t first, int32_t last, int32_t dest) {
      g_notes->seen.push_back("move " + std::to_string(first) + "-" + std::to_string(last) +
                              " to " + std::to_string(dest));
    };
    ASSERT_EQ(ZelIFSetNotifyFns(doc.handle(), reinterpret_cast<intptr_t>(&notify)), 0);
    ASSERT_EQ(doc.Open(pdf, ZEL_IF_OPEN_WRITE), 0);
    // From 1, 2, 3, 4, deleting index 1 leaves 1, 3, 4; moving index 2 to 0 then gives 4, 1, 3.
    // The index of the move counts in the document as it is after the deletion.
    ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 1, 1), 0);  // "Page 2"
    ASSERT_EQ(doc.PageCount(), 3);
    ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 2, 2, 0), 0);  // "Page 4" first
    ASSERT_EQ(doc.Close(), 0);
  }
  EXPECT_EQ(notes.seen, (std::vector<std::string>{"delete 1-1", "move 2-2 to 0"}));
  RunTool("qpdf --check '" + pdf.string() + "'");
  EXPECT_NE(RunTool("pdfinfo '" + pdf.string() + "'").find("Pages:           3"),
            std::string::npos);
  EXPECT_EQ(PageText(pdf, 1), "Page 4");
  EXPECT_EQ(PageText(pdf, 2), "Page 1");
  EXPECT_EQ(PageText(pdf, 3), "Page 3");
  for (int page : {1, 2, 3})
    EXPECT_EQ(RunTool("mutool show '" + pdf.string() + "' pages/" + std::to_string(page) +
                      "/Annots/1/Subtype"),
              "/Text\n")
        << page;
  // The outline's destinations followed their pages; "keep the view" stayed null.
  const std::string outline = RunTool("mutool show '" + pdf.string() + "' outline");
  // Page 1 is now second, page 3 still third and page 4 first. mutool prints the nulls of a view
  // as nan. The entry Two, whose page is gone, is not looked at.
  EXPECT_NE(outline.find("\"One\"\t#page=2&zoom=nan,nan,nan"), std::string::npos) << outline;
  EXPECT_NE(outline.find("\"Three\"\t#page=3"), std::string::npos) << outline;
  EXPECT_NE(outline.find("\"Four\"\t#page=1"), std::string::npos) << outline;
}

TEST(PdfEdit, PagesAddedAndTheOutlineReplacedReadBack) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "needs qpdf";
  TempDir dir;
  const fs::path pdf = dir / "doc.pdf";
  const PageImage a = Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 160, 90, 1);
  const PageImage b = Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, 120, 80, 2);
  const PageImage c = Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_DEFLATE, 100, 70, 3);
  WriteFile(pdf, {a, b}, ZEL_IF_FILETYPE_PDF);
  {
    Document doc;
    int32_t root = 0;
    ASSERT_EQ(ZelBookmarkNew(&root), 0);
    // The bookmark handle goes into the document's tags before Open. Changes made through root up
    // to Close end up in the file, and the caller keeps ownership: root is freed here after Close.
    ASSERT_EQ(
        ZeltTagSetData(ZeltListFind(doc.tags(), ZEL_IF_TAG_BOOKMARKS), 0, ZELT_LONG, 1, &root), 0);
    ASSERT_EQ(doc.Open(pdf, ZEL_IF_OPEN_WRITE), 0);
    int32_t page = 0;
    // Insert at 0 puts c in front, and index -1 in write mode appends, so a, b becomes c, a, b, a.
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_INSERT), 0);
    WritePage(page, c, 150);
    ASSERT_EQ(ZelIFPageClose(page), 0);
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
    WritePage(page, a);
    ASSERT_EQ(ZelIFPageClose(page), 0);
    EXPECT_EQ(doc.PageCount(), 4);
    // A new outline of one entry, to the last page, keeping the view.
    ASSERT_EQ(ZelBookmarkRemoveItems(root), 0);
    int32_t index = 0, item = 0;
    ASSERT_EQ(ZelBookmarkAddItem(root, &index), 0);
    ASSERT_EQ(ZelBookmarkGetItem(root, index, &item), 0);
    ASSERT_EQ(ZelBookmarkSetTitle(item, u"Last"), 0);
    const double keep = std::nan("");
    // Page 3 is the fourth, counted from 0. Each NaN stands for a value to leave as it is and is
    // written as null, which makes the three nulls searched for below.
    const ZelLinkDestPage dest{3, 0, keep, {keep, keep, 0, 0}};
    ASSERT_EQ(ZelBookmarkSetLinkDestPage(item, &dest), 0);
    ASSERT_EQ(doc.Close(), 0);
    ZelBookmarkFree(root);
  }
  RunTool("qpdf --check '" + pdf.string() + "'");
  std::ifstream in(pdf, std::ios::binary);
  // The plain search works only while the outline objects are not in a compressed object stream.
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(bytes.find("/XYZ null null null"), std::string::npos);

  Document doc;
  int32_t root = 0;
  ASSERT_EQ(ZelBookmarkNew(&root), 0);
  ASSERT_EQ(ZeltTagSetData(ZeltListFind(doc.tags(), ZEL_IF_TAG_BOOKMARKS), 0, ZELT_LONG, 1, &root),
            0);
  ASSERT_EQ(doc.Open(pdf, ZEL_IF_OPEN_READ), 0);
  ASSERT_EQ(doc.PageCount(), 4);
  const PageImage* expected[] = {&c, &a, &b, &a};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    const std::vector<uint8_t> rows = ReadAllRows(page, &info);
    EXPECT_EQ(info.width, expected[i]->width);
    EXPECT_EQ(info.xResolution, i == 0 ? 150 : 300);
    // Pad bits are not promised for 1-bit rows, so only widths in whole bytes are compared; at 160
    // pixels the fax page qualifies, and with it every page here.
    if (expected[i]->width % 8 == 0 || expected[i]->bitsPerSample != 1) {
      EXPECT_EQ(rows, expected[i]->rows);
    }
    ZelIFPageClose(page);
  }
  int32_t count = 0, item = 0;
  ASSERT_EQ(ZelBookmarkGetCount(root, &count), 0);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(ZelBookmarkGetItem(root, 0, &item), 0);
  ZelLinkDestPage dest{};
  ZelBookmarkGetLinkDestPage(item, &dest);
  EXPECT_EQ(dest.nPage, 3);
  // NaN equals nothing, itself included, so it needs isnan.
  EXPECT_TRUE(std::isnan(dest.Rect.dTop));
  ASSERT_EQ(doc.Close(), 0);
  ZelBookmarkFree(root);
}

TEST(PdfEdit, AKilledRewriteLeavesTheOriginalOrTheWholeNewFile) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "needs qpdf";
  TempDir dir;
  const fs::path pdf = dir / "doc.pdf";
  std::vector<PageImage> pages;
  for (int i = 0; i < 6; ++i)
    pages.push_back(Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, 900, 700, i));
  WriteFile(pdf, pages, ZEL_IF_FILETYPE_PDF);
  // Different delays let the kill fall at different points of the rewriting. Each round starts
  // from the file that the killed one before it left.
  for (int delayMs : {2, 9, 23}) {
    SCOPED_TRACE(delayMs);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Moves pages round and round until it is killed.
      Document doc;
      // The child leaves with _exit, so it neither runs on into the test framework nor unwinds
      // into the destructors of objects copied from the parent, such as dir. The codes 2 and 3
      // only tell which call failed.
      if (doc.Open(pdf, ZEL_IF_OPEN_WRITE) != 0) _exit(2);
      for (;;)
        if (ZelIFDocPageMove(doc.handle(), 0, 0, 5) != 0) _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that nothing writes to the file while it is checked. A
    // child that left through _exit fails WIFSIGNALED.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the editor stopped by itself: " << status;
    RunTool("qpdf --check '" + pdf.string() + "'");
    Document doc;
    ASSERT_EQ(doc.Open(pdf, ZEL_IF_OPEN_READ), 0);
    // A move does not change the number of pages, so 6 is right for the old file and for the new
    // one; the order may be any rotation.
    EXPECT_EQ(doc.PageCount(), 6);
  }
}

}  // namespace
}  // namespace Zelkit::Testing

namespace Zelkit::Testing {
namespace {

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stored bytes of a one-strip TIFF page, from its strip tags.
std::string StripOf(const fs::path& tiff) {
  Document doc;
  EXPECT_EQ(doc.Open(tiff, ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  // Tags 273 and 279 are StripOffsets and StripByteCounts. Only element 0 is fetched, and the
  // result 1 is the number of values delivered; a page with more strips would yield just its first
  // one.
  int32_t offset = 0, size = 0;
  EXPECT_EQ(
      ZelIFPageGetData(page, ZeltListFind(ZelIFPageTags(page), 273), 0, ZELT_LONG, 1, &offset), 1);
  EXPECT_EQ(ZelIFPageGetData(page, ZeltListFind(ZelIFPageTags(page), 279), 0, ZELT_LONG, 1, &size),
            1);
  ZelIFPageClose(page);
  return FileBytes(tiff).substr(static_cast<size_t>(offset), static_cast<size_t>(size));
}

struct ReadPage {
  ZelIFPageInfo info{};
  std::vector<uint8_t> rows;
};
// Uses EXPECT because fatal assertions need a function returning void; after a failure it runs on
// and the caller gets whatever was filled in.
ReadPage ReadFirstPage(const fs::path& path) {
  ReadPage out;
  Document doc;
  EXPECT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  out.rows = ReadAllRows(page, &out.info);
  ZelIFPageClose(page);
  return out;
}

// The document's first page has the colour format, 300 dpi and the rows given (the pad bits
// at the end of a 1-bit row aside).
void ExpectFirstPageShows(Document& read, int32_t colorFormat, std::vector<uint8_t> expected) {
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(read.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  ZelIFPageInfo info{};
  std::vector<uint8_t> rows = ReadAllRows(page, &info);
  ZelIFPageClose(page);
  EXPECT_EQ(info.colorFormat, colorFormat);
  EXPECT_EQ(info.xResolution, 300);
  if (info.bitsPerSample == 1) {
    for (int32_t y = 0; y < info.height; ++y) {
      // 0xF8 fits a width of 333: 333 % 8 = 5, so the last of the 42 bytes in a row has 3 pad
      // bits. A width with another remainder needs another mask. expected is taken by value so
      // that it can be masked too.
      rows[(y + 1) * info.bytesPerRow - 1] &= 0xF8;
      expected[(y + 1) * info.bytesPerRow - 1] &= 0xF8;
    }
  }
  EXPECT_EQ(rows, expected);
}

TEST(PdfPassThrough, StoredStripsGoIntoPdfAsTheyAreAndOthersAreRefused) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "needs qpdf";
  TempDir dir;
  struct Case {
    int32_t colorFormat, compression;
    bool copied;
  } const cases[] = {
      {ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, true},
      {ZEL_IF_CF_BW_MINISBLACK, ZEL_IF_COMP_CCITTG4, true},
      {ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, true},
      {ZEL_IF_CF_GRAY8, ZEL_IF_COMP_JPEG, true},
      {ZEL_IF_CF_RGB24, ZEL_IF_COMP_JPEG, true},
      {ZEL_IF_CF_RGB24, ZEL_IF_COMP_LZW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colorFormat << "/" << c.compression);
    // Small enough to be one strip.
    const PageImage image = Pattern(c.colorFormat, c.compression, 333, 16, 4);
    const bool jpeg = c.compression == ZEL_IF_COMP_JPEG;
    const fs::path tiff = dir / "in.tif", pdf = dir / "out.pdf", back = dir / "back.pdf";
    WriteFile(tiff, {image});
    // JPEG loses detail, so the PDF page is later held against the decoded TIFF page and not
    // against the pattern.
    const ReadPage original = ReadFirstPage(tiff);
    Document source, target;
    ASSERT_EQ(source.Open(tiff, ZEL_IF_OPEN_READ), 0);
    ASSERT_EQ(target.Open(pdf, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_PDF), 0);
    // ZEL_IF_COPY_CHECK asks whether the copy is possible without making it: the real copy below
    // leaves the target with 1 page, not 2.
    const int32_t check =
        ZelIFPageCopyStored(target.handle(), source.handle(), 0, ZEL_IF_COPY_CHECK);
    if (!c.copied) {
      EXPECT_EQ(check, ZEL_ERR_FUNSUPP);
      continue;
    }
    ASSERT_EQ(check, 0);
    ASSERT_EQ(ZelIFPageCopyStored(target.handle(), source.handle(), 0, 0), 0);
    EXPECT_EQ(target.PageCount(), 1);
    ASSERT_EQ(target.Close(), 0);
    // The image stream is the strip, byte for byte (a JPEG strip behind the file's tables),
    // and decodes to the pixels the TIFF page has.
    const std::string stream =
        RunTool("qpdf --show-object=3 --raw-stream-data '" + pdf.string() + "'");
    // The stream came from object 3, where the library puts the image of a new one-page PDF; a
    // change in its object numbering breaks this test. The raw option keeps qpdf from undoing the
    // compression.
    if (!jpeg) {
      EXPECT_EQ(stream, StripOf(tiff));
    }
    RunTool("qpdf --check '" + pdf.string() + "'");
    Document read;
    ASSERT_EQ(read.Open(pdf, ZEL_IF_OPEN_READ), 0);
    // An ASSERT inside the helper leaves only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(ExpectFirstPageShows(read, c.colorFormat, original.rows));
    // And from that PDF into another one, the same data again.
    Document again;
    ASSERT_EQ(again.Open(back, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_PDF), 0);
    ASSERT_EQ(ZelIFPageCopyStored(again.handle(), read.handle(), 0, 0), 0);
    ASSERT_EQ(again.Close(), 0);
    EXPECT_EQ(RunTool("qpdf --show-object=3 --raw-stream-data '" + back.string() + "'"), stream);
    // And back into TIFF: the strip again, with the page's resolution. TIFF keeps JPEG tables
    // apart from the strips, so a JPEG page goes by rows.
    const fs::path backTiff = dir / "back.tif";
    {
      Document tiffAgain;
      ASSERT_EQ(tiffAgain.Open(backTiff, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_TIFF), 0);
      const int32_t rc = ZelIFPageCopyStored(tiffAgain.handle(), read.handle(), 0, 0);
      EXPECT_EQ(rc, jpeg ? ZEL_ERR_FUNSUPP : 0);
      ASSERT_EQ(tiffAgain.Close(), 0);
      if (jpeg) continue;
    }
    EXPECT_EQ(StripOf(backTiff), StripOf(tiff));
    const ReadPage copy = ReadFirstPage(backTiff);
    EXPECT_EQ(copy.info.colorFormat, c.colorFormat);
    EXPECT_EQ(copy.info.xResolution, 300);
    // Only lossless cases get this far, so the original pattern can be the measure.
    EXPECT_EQ(copy.rows, image.rows);
  }
}

TEST(PdfPassThrough, JpegPagesOfAPdfGoIntoAnotherAsTheyAre) {
  if (!HaveTool("img2pdf") || !HaveTool("convert") || !HaveTool("qpdf"))
    GTEST_SKIP() << "needs img2pdf, imagemagick and qpdf";
  TempDir dir;
  const fs::path jpeg = dir / "photo.jpg", pdf = dir / "photo.pdf", copy = dir / "copy.pdf";
  RunTool("convert -size 64x32 gradient:red-blue '" + jpeg.string() + "'");
  // img2pdf embeds JPEG data without encoding it again, so the photo's own bytes can be expected
  // after both steps.
  RunTool("img2pdf -o '" + pdf.string() + "' '" + jpeg.string() + "'");
  Document source, target;
  ASSERT_EQ(source.Open(pdf, ZEL_IF_OPEN_READ), 0);
  ASSERT_EQ(target.Open(copy, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_PDF), 0);
  ASSERT_EQ(ZelIFPageCopyStored(target.handle(), source.handle(), 0, 0), 0);
  ASSERT_EQ(target.Close(), 0);
  EXPECT_EQ(RunTool("qpdf --show-object=3 --raw-stream-data '" + copy.string() + "'"),
            FileBytes(jpeg));
}

}  // namespace
}  // namespace Zelkit::Testing
