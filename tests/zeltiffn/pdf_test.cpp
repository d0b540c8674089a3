// PDF files: written with our encoders and checked by other readers, read back as their
// images or by rendering, with the bookmark tree as the outline.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// Creates an empty bookmark tree and stores its root handle in the document's bookmarks tag, which
// links the tree to what is written or read. Both callers do this before Open, keep the returned
// handle and free it themselves after Close.
int32_t AttachRoot(Document& doc) {
  int32_t root = 0;
  EXPECT_EQ(ZelBookmarkNew(&root), 0);
  // The tag is looked up, not inserted, so the document's list must already hold it.
  EXPECT_EQ(ZeltTagSetData(ZeltListFind(doc.tags(), ZEL_IF_TAG_BOOKMARKS), 0, ZELT_LONG, 1, &root),
            0);
  return root;
}

// Adding an item yields its index under the parent, and that index then yields the handle the
// title and destination are set on. Pages count from 0. A failed assertion leaves this helper
// alone, so the caller carries on with whatever *item held.
void AddItem(int32_t parent, const char16_t* title, int32_t page, int32_t* item) {
  int32_t index = 0;
  ASSERT_EQ(ZelBookmarkAddItem(parent, &index), 0);
  ASSERT_EQ(ZelBookmarkGetItem(parent, index, item), 0);
  ASSERT_EQ(ZelBookmarkSetTitle(*item, title), 0);
  const ZelLinkDestPage dest{page, 0, 0, {0, 500, 0, 0}};  // XYZ: left, top, zoom
  ASSERT_EQ(ZelBookmarkSetLinkDestPage(*item, &dest), 0);
}

// Pixels of a PGM that pdftoppm rendered, thresholded to bi-level rows (1 = black).
std::vector<uint8_t> RenderedBits(const fs::path& pgm, int32_t width, int32_t height) {
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Exactly one whitespace byte separates the PGM header from the pixels; left unread, it would
  // shift the picture by a byte.
  in.get();
  // If the file could not be opened, w and h are 0 and the result below is an all-white page,
  // which then fails the comparison through its missing black pixels.
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(gray.data()), gray.size());
  const int32_t bpr = (width + 7) / 8;
  // Sized by the width and height asked for, not by those rendered: a page that came out a pixel
  // short keeps white there, and surplus pixels are dropped. For 613 pixels a row is 77 bytes,
  // with three padding bits left 0.
  std::vector<uint8_t> bits(static_cast<size_t>(bpr) * height, 0);
  for (int32_t y = 0; y < height && y < h; ++y)
    for (int32_t x = 0; x < width && x < w; ++x)
      if (gray[static_cast<size_t>(y) * w + x] < 128)
        bits[y * bpr + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bits;
}

// Counts differing bits over the common length, then adds 8 for each byte one side has more, so a
// short buffer cannot pass as a match: sizes 3 and 5 add 16.
int Mismatches(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += __builtin_popcount(a[i] ^ b[i]);
  return n + static_cast<int>(8 * (std::max(a.size(), b.size()) - std::min(a.size(), b.size())));
}

std::vector<uint8_t> MaskPadding(std::vector<uint8_t> rows, int32_t width) {
  const int32_t bpr = (width + 7) / 8;
  // For width 613 the remainder is 5, the shift 3 and the mask 0xF8, which keeps five pixels of
  // the last byte. The outer % 8 turns the shift into 0 for widths that fill their bytes, giving
  // 0xFF. The width must be above 0, as the loop divides by bpr.
  const uint8_t mask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
  for (size_t y = 0; y < rows.size() / bpr; ++y) rows[y * bpr + bpr - 1] &= mask;
  return rows;
}

// 613 is not a multiple of 8, so the rows end in padding bits and the tests cover that case too.
const PageImage kWhite = Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 613, 300, 0);
// Pattern sets the same kind of bits for both bi-level formats. Here a set bit means white, so the
// page looks like the negative of its pattern.
PageImage BlackIsZero() {
  PageImage p = Pattern(ZEL_IF_CF_BW_MINISBLACK, ZEL_IF_COMP_CCITTG4, 613, 300, 2);
  return p;
}

// Writes the five pages both kinds of test rely on by position: two bi-level ones, then grey, RGB
// and palette. The bookmark tree is complete before Open and is freed after Close, because the
// document's tag refers to it until then.
void WriteSamplePdf(const fs::path& path) {
  Document doc;
  const int32_t root = AttachRoot(doc);
  int32_t chapter = 0, section = 0;
  AddItem(root, u"Глава первая", 0, &chapter);
  AddItem(chapter, u"日本語の節", 1, &section);
  // The handle variable is reused; the first chapter already has its child by now.
  AddItem(root, u"Ελληνικά", 3, &chapter);
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_PDF), 0);
  doc.Append({kWhite, BlackIsZero(), Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_JPEG, 300, 200, 1),
              Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_DEFLATE, 300, 200, 2),
              Pattern(ZEL_IF_CF_PALETTE4, ZEL_IF_COMP_DEFLATE, 100, 60, 3)});
  ASSERT_EQ(doc.Close(), 0);
  ZelBookmarkFree(root);
}

TEST(Pdf, WrittenFilesPassOtherReaders) {
  if (!HaveTool("qpdf") || !HaveTool("pdfinfo") || !HaveTool("pdftoppm"))
    GTEST_SKIP() << "needs qpdf and poppler-utils";
  TempDir dir;
  const fs::path path = dir / "doc.pdf";
  WriteSamplePdf(path);
  int status = 0;
  std::string out = Shell("qpdf --check '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0) << out;
  // The size is given in points for the first page: 613 * 72 / 300 = 147.12 and 300 * 72 / 300 =
  // 72.
  out = Shell("pdfinfo '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0) << out;
  const size_t pages = out.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << out;
  // "Pages:" is six characters long, and stoi skips the blanks that follow it.
  EXPECT_EQ(std::stoi(out.substr(pages + 6)), 5) << out;
  // 613 x 300 pixels at 300 dpi.
  EXPECT_NE(out.find("147.12 x 72 pts"), std::string::npos) << out;
  // Both kinds of bi-level page come out black where the page is black.
  for (int page : {1, 2}) {
    SCOPED_TRACE(page);
    // With -singlefile pdftoppm adds no page number, so the result is this prefix plus ".pgm". Its
    // -f and -l count pages from 1.
    const std::string prefix = (dir / ("page" + std::to_string(page))).string();
    out = Shell("pdftoppm -r 300 -gray -singlefile -f " + std::to_string(page) + " -l " +
                    std::to_string(page) + " '" + path.string() + "' '" + prefix + "'",
                &status);
    ASSERT_EQ(status, 0) << out;
    // RenderedBits gives 1 for black, which is how the first page stores its pixels. The bound
    // used below lets fewer than 18390 of the 183900 pixels differ.
    std::vector<uint8_t> expected = kWhite.rows;
    if (page == 2) {
      expected = BlackIsZero().rows;
      // On page 2 a set bit is white, so the rows are complemented to compare as 1 = black. This
      // also sets the padding bits, which MaskPadding clears again.
      for (auto& b : expected) b = static_cast<uint8_t>(~b);
    }
    // The renderer resamples images even at their own resolution: nearly every pixel.
    EXPECT_LT(Mismatches(RenderedBits(prefix + ".pgm", 613, 300), MaskPadding(expected, 613)),
              613 * 300 / 10);
  }
  // The coded data itself decodes to exactly the page.
  out = Shell("pdfimages -f 1 -l 1 '" + path.string() + "' '" + (dir / "image").string() + "'",
              &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream pbm(dir / "image-000.pbm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  pbm >> magic >> w >> h;
  // As with the PGM, one whitespace byte ends the header.
  pbm.get();
  std::vector<uint8_t> decoded(kWhite.rows.size());
  pbm.read(reinterpret_cast<char*>(decoded.data()), decoded.size());
  EXPECT_EQ(magic, "P4");
  // In a P4 file 1 is black, the same sense as kWhite, so the bytes compare directly once the
  // padding is cleared.
  EXPECT_EQ(MaskPadding(decoded, 613), MaskPadding(kWhite.rows, 613));
  // For the grey, RGB and palette pages it is enough here that the renderer accepts them.
  out = Shell("pdftoppm -r 72 -f 3 -l 5 '" + path.string() + "' '" + (dir / "rest").string() + "'",
              &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(Pdf, ScannedPagesAreTheirImagesOthersRenderAndTheOutlineBecomesTheBookmarks) {
  TempDir dir;
  const fs::path path = dir / "doc.pdf";
  WriteSamplePdf(path);
  Document doc;
  // This root starts empty; opening the file for reading fills it from the outline.
  const int32_t root = AttachRoot(doc);
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  EXPECT_EQ(GetLong(doc.tags(), ZEL_IF_TAG_FILETYPE), ZEL_IF_FILETYPE_PDF);
  ASSERT_EQ(doc.PageCount(), 5);

  int32_t count = 0, item = 0, child = 0;
  ASSERT_EQ(ZelBookmarkGetCount(root, &count), 0);
  ASSERT_EQ(count, 2);
  const char16_t* title = nullptr;
  ZelLinkDestPage dest{};
  ASSERT_EQ(ZelBookmarkGetItem(root, 0, &item), 0);
  ZelBookmarkGetTitle(item, &title);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::u16string(title), u"Глава первая");
  ASSERT_EQ(ZelBookmarkGetItem(item, 0, &child), 0);
  ZelBookmarkGetTitle(child, &title);
  EXPECT_EQ(std::u16string(title), u"日本語の節");
  ZelBookmarkGetLinkDestPage(child, &dest);
  EXPECT_EQ(dest.nPage, 1);
  EXPECT_EQ(dest.eDisplayMode, 0);
  // The top position AddItem gave each item.
  EXPECT_EQ(dest.Rect.dTop, 500);
  ASSERT_EQ(ZelBookmarkGetItem(root, 1, &item), 0);
  ZelBookmarkGetLinkDestPage(item, &dest);
  EXPECT_EQ(dest.nPage, 3);

  {
    // A scanned page is its image: the written bits at the written resolution.
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    const auto rows = ReadAllRows(page, &info);
    EXPECT_EQ(info.width, 613);
    EXPECT_EQ(info.height, 300);
    EXPECT_EQ(info.colorFormat, ZEL_IF_CF_BW_MINISWHITE);
    EXPECT_EQ(info.compression, ZEL_IF_COMP_CCITTG4);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(MaskPadding(rows, 613), MaskPadding(kWhite.rows, 613));
    ZelIFPageClose(page);
  }
  {
    // Without detection, pages are rendered at the resolution set, grey where they have no
    // colour.
    EnvTag detect(ZEL_IF_TAG_PDF_DETECT_RES, 0);
    // At 72 dpi a pixel is a point, so the width of 147.12 points becomes 147 pixels.
    EnvTag resolution(ZEL_IF_TAG_PDF_RESOLUTION, 72);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    ZelIFPageGetInfo(page, &info);
    EXPECT_EQ(info.width, 147);
    EXPECT_EQ(info.colorFormat, ZEL_IF_CF_GRAY8);
    ZelIFPageClose(page);
    // A second change of the same tag. Destruction runs in reverse order, so this one puts back 72
    // and the earlier one then restores the value from before the block.
    EnvTag full(ZEL_IF_TAG_PDF_RESOLUTION, 300);
    // Index 3 is the RGB page. It was written at 300 dpi, so rendering at 300 gives its 300 pixels
    // back and the rows can be compared sample by sample.
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 3, ZEL_IF_PAGE_READ), 0);
    const auto rows = ReadAllRows(page, &info);
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.colorFormat, ZEL_IF_CF_RGB24);
    const PageImage color = Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_DEFLATE, 300, 200, 2);
    // A mean rather than equality, as rendering may shift values slightly. Swapped red and blue
    // would still show: the pattern's channels average roughly 28, 56 and 85 above a common part,
    // so a swap gives a mean near 37.
    double difference = 0;
    for (size_t i = 0; i < rows.size() && i < color.rows.size(); ++i)
      difference += std::abs(rows[i] - color.rows[i]);
    EXPECT_LT(difference / color.rows.size(), 8) << "colours in their order";
    ZelIFPageClose(page);
    // Detection is still off in this scope, so with rendering off as well there is no way left to
    // deliver the page.
    EnvTag off(ZEL_IF_TAG_PDF_RENDER, 0);
    EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), ZEL_ERR_FUNSUPP);
  }
  ASSERT_EQ(doc.Close(), 0);
  ZelBookmarkFree(root);
}

TEST(Pdf, DamagedAndUnwritableFilesEndInAnError) {
  TempDir dir;
  WriteSamplePdf(dir / "doc.pdf");
  std::ifstream in(dir / "doc.pdf", std::ios::binary);
  // Kept to the end of the test as the reference for the unchanged file.
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  // The temporary stream is destroyed at the end of the statement, which flushes the file before
  // it is opened below.
  std::ofstream(dir / "truncated.pdf", std::ios::binary).write(bytes.data(), 40);
  std::ofstream(dir / "junk.pdf") << "%PDF-1.4\nnothing here\n";
  for (const char* name : {"truncated.pdf", "junk.pdf"}) {
    SCOPED_TRACE(name);
    Document doc;
    const int32_t rc = doc.Open(dir / name, ZEL_IF_OPEN_READ);
    // Two outcomes are accepted, since poppler may rebuild something from a broken file: an open
    // document without pages, or a format error.
    if (rc == 0)
      EXPECT_EQ(doc.PageCount(), 0) << "what poppler recovers has no pages";
    else
      EXPECT_EQ(rc, ZEL_ERR_FBADFMT);
  }
  Document doc;
  // A PDF being written takes the place of the old file only when it is complete.
  ASSERT_EQ(doc.Open(dir / "doc.pdf", ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_PDF), 0);
  int32_t page = 0;
  // Index -1 appends a new page.
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
  const int32_t tags = ZelIFPageTags(page);
  SetLong(tags, 256, 10);
  SetLong(tags, 257, 10);
  // Four bits per sample together with JPEG is the combination that has to be refused.
  SetLongs(tags, 258, ZELT_SHORT, {4});
  SetLongs(tags, 262, ZELT_SHORT, {1});
  SetLongs(tags, 259, ZELT_SHORT, {ZEL_IF_COMP_JPEG});
  // Ten pixels of 4 bits take 40 bits, hence 5 bytes.
  const uint8_t row[5] = {};
  EXPECT_EQ(ZelIFPageWriteRows(page, 0, 1, row, 5), ZEL_ERR_BADCOMP);
  // Close reports the failure again, so a caller that ignored the result of the row write still
  // learns of it.
  EXPECT_EQ(ZelIFPageClose(page), ZEL_ERR_BADCOMP);
  std::ifstream again(dir / "doc.pdf", std::ios::binary);
  EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(again), {}), bytes);
  EXPECT_EQ(doc.Close(), 0);
}

}  // namespace
}  // namespace Zelkit::Testing
