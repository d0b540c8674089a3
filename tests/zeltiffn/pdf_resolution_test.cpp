// A document's own drawing resolution for PDF pages: it draws that document's pages and no
// other's, leaves the environment as it is, is clamped as the environment's is, leaves pages
// that are one image as they are, and is never saved into a file.
#include <cstdio>
#include <fstream>
#include <thread>

#include "support.h"
#include "tests/support/pdf_objects.h"

namespace Zelkit::Testing {
namespace {

// A PDF of 144 x 72 point pages over one 300 x 150 colour image: each page is given by its
// content stream.
std::string PdfOfPages(const std::vector<std::string>& contents) {
  std::string pixels;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 300; ++x)
      pixels += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(200)};
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const size_t image = 3 + 2 * contents.size();
  for (size_t i = 0; i < contents.size(); ++i) {
    const size_t page = 3 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources "
        "<< /XObject << /Im0 " +
        std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                      contents[i] + "\nendstream");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  objects.push_back(
      "<< /Type /XObject /Subtype /Image /Width 300 /Height 150 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Length " +
      std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  return PdfOfObjects(objects);
}

// Page 1 is drawn (the image and a square over it): its images suggest 150 dpi, 300 x 150
// pixels. Page 2 is the image alone, read as the image.
fs::path WriteDrawnAndImagePdf(const TempDir& dir) {
  const fs::path path = dir / "pages.pdf";
  std::ofstream(path, std::ios::binary) << PdfOfPages(
      {"q 144 0 0 72 0 0 cm /Im0 Do Q 0 0 1 rg 10 10 20 20 re f", "q 144 0 0 72 0 0 cm /Im0 Do Q"});
  return path;
}

struct Opened {
  int32_t rc = 0;
  ZelIFPageInfo info{};
};

Opened OpenPageOf(Document& doc, int32_t index) {
  Opened out;
  int32_t page = 0;
  if ((out.rc = ZelIFPageOpen(doc.handle(), &page, index, ZEL_IF_PAGE_READ)) != 0) return out;
  out.rc = ZelIFPageGetInfo(page, &out.info);
  ZelIFPageClose(page);
  return out;
}

int32_t EnvironmentResolution() {
  return GetLong(ZelIFEnvGetTags(Environment(), 0), ZEL_IF_TAG_PDF_RESOLUTION);
}

TEST(PdfResolution, ADocumentsResolutionDrawsOnlyItsOwnPages) {
  TempDir dir;
  const fs::path path = WriteDrawnAndImagePdf(dir);
  const int32_t environmentBefore = EnvironmentResolution();
  Document own, other;
  SetLong(own.tags(), ZEL_IF_TAG_PDF_RESOLUTION, 72);
  ASSERT_EQ(own.Open(path, ZEL_IF_OPEN_READ), 0);
  ASSERT_EQ(other.Open(path, ZEL_IF_OPEN_READ), 0);

  // The document's resolution wins over the one the page's images suggest.
  Opened drawn = OpenPageOf(own, 0);
  ASSERT_EQ(drawn.rc, 0);
  EXPECT_EQ(drawn.info.width, 144);
  EXPECT_EQ(drawn.info.height, 72);
  EXPECT_EQ(drawn.info.xResolution, 72);
  {
    // The rows are drawn at that size too: the blue square is where it belongs.
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(own.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    const std::vector<uint8_t> rows = ReadAllRows(page, &info);
    ZelIFPageClose(page);
    ASSERT_EQ(rows.size(), size_t{144} * 72 * 3);
    const uint8_t* inSquare = &rows[(72 - 20) * 144 * 3 + 20 * 3];
    EXPECT_LT(inSquare[0], 30);
    EXPECT_GT(inSquare[2], 220);
  }
  // A page that is one image stays that image.
  Opened image = OpenPageOf(own, 1);
  ASSERT_EQ(image.rc, 0);
  EXPECT_EQ(image.info.width, 300);
  EXPECT_EQ(image.info.xResolution, 150);

  // Nothing leaks to another document of the same file or to the environment.
  Opened elsewhere = OpenPageOf(other, 0);
  ASSERT_EQ(elsewhere.rc, 0);
  EXPECT_EQ(elsewhere.info.width, 300);
  EXPECT_EQ(elsewhere.info.xResolution, 150);
  EXPECT_EQ(EnvironmentResolution(), environmentBefore);

  // Changed between page opens it takes effect at the next; removed, the page is as before.
  SetLong(own.tags(), ZEL_IF_TAG_PDF_RESOLUTION, 200);
  EXPECT_EQ(OpenPageOf(own, 0).info.width, 400);
  ASSERT_EQ(ZeltListRemove(own.tags(), ZEL_IF_TAG_PDF_RESOLUTION), 0);
  EXPECT_EQ(OpenPageOf(own, 0).info.width, 300);
}

TEST(PdfResolution, OutOfRangeValuesAreClampedAsTheEnvironmentsAre) {
  TempDir dir;
  const fs::path path = WriteDrawnAndImagePdf(dir);
  struct Case {
    int32_t value, dpi;
  } const cases[] = {{0, 10},      {-300, 10},   {9, 10},        {10, 10},
                     {2400, 2400}, {2401, 2400}, {1 << 30, 2400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Document doc;
    SetLong(doc.tags(), ZEL_IF_TAG_PDF_RESOLUTION, c.value);
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    const Opened own = OpenPageOf(doc, 0);
    ASSERT_EQ(own.rc, 0);
    EXPECT_EQ(own.info.xResolution, c.dpi);
    EXPECT_EQ(own.info.width, 2 * c.dpi);
    EXPECT_EQ(own.info.height, c.dpi);
    // The environment's tag given the same value draws the same page.
    EnvTag detect(ZEL_IF_TAG_PDF_DETECT_RES, 0);
    EnvTag resolution(ZEL_IF_TAG_PDF_RESOLUTION, c.value);
    Document plain;
    ASSERT_EQ(plain.Open(path, ZEL_IF_OPEN_READ), 0);
    EXPECT_EQ(OpenPageOf(plain, 0).info.width, own.info.width);
  }
}

TEST(PdfResolution, IsNeverSavedIntoAFile) {
  TempDir dir;
  for (int32_t type : {ZEL_IF_FILETYPE_TIFF, ZEL_IF_FILETYPE_PDF}) {
    SCOPED_TRACE(type);
    const fs::path path = dir / (type == ZEL_IF_FILETYPE_PDF ? "saved.pdf" : "saved.tif");
    {
      Document doc;
      SetLong(doc.tags(), ZEL_IF_TAG_PDF_RESOLUTION, 100);
      ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE, type), 0);
      doc.Append({Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, 40, 30, 1)});
      ASSERT_EQ(doc.Close(), 0);
    }
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    EXPECT_EQ(GetLong(doc.tags(), ZEL_IF_TAG_PDF_RESOLUTION), -1);
  }
}

TEST(PdfResolution, ThreadsWithADocumentEachDrawAtTheirOwn) {
  TempDir dir;
  const fs::path path = WriteDrawnAndImagePdf(dir);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const int32_t dpi = 40 + 20 * t;
      Document doc;
      SetLong(doc.tags(), ZEL_IF_TAG_PDF_RESOLUTION, dpi);
      if (doc.Open(path, ZEL_IF_OPEN_READ) != 0) {
        wrong[t] = -1;
        return;
      }
      for (int i = 0; i < 20; ++i) wrong[t] += OpenPageOf(doc, 0).info.width != 2 * dpi;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Zelkit::Testing
