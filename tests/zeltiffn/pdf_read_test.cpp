// Reading PDF files: scanned pages come back as their images (size, depth, resolution and
// pixels as written, by us and by other tools), other pages are rendered at the chosen
// resolution and colour format, and damaged files end in a result code, never a crash.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "support.h"
#include "tests/support/pdf_objects.h"

namespace Zelkit::Testing {
namespace {

// PDF files as text, to be cut and patched by the damaged-file cases.
std::string ReadText(const fs::path& path) {
  // Binary mode and stream-buffer iterators keep each byte, whitespace included, so offsets found
  // in the text are offsets in the file. A file that can't be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the caller opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// `rows` stays empty when the page can't be opened or is too large to hold, so callers check rc
// before they compare pixels.
struct ReadPage {
  int32_t rc = 0;
  ZelIFPageInfo info{};
  std::vector<uint8_t> rows;
};

// Page `index` of a file; rc is the first failure of opening or reading it.
ReadPage ReadPageOf(const fs::path& path, int32_t index) {
  ReadPage out;
  Document doc;
  if ((out.rc = doc.Open(path, ZEL_IF_OPEN_READ)) != 0) return out;
  int32_t page = 0;
  if ((out.rc = ZelIFPageOpen(doc.handle(), &page, index, ZEL_IF_PAGE_READ)) != 0) return out;
  ZelIFPageGetInfo(page, &out.info);
  // Multiplied in 64 bits: a page of 1000000 x 1000000 grey pixels is 10^12 bytes, far beyond 32
  // bits. The limit is 256 MiB.
  if (int64_t{out.info.bytesPerRow} * out.info.height > (int64_t{1} << 28)) {
    // Too large for the test to hold: the first row says whether it can be read.
    std::vector<uint8_t> row(static_cast<size_t>(out.info.bytesPerRow));
    const int32_t n = ZelIFPageReadRows(page, 0, 1, row.data(), out.info.bytesPerRow);
    // A successful read returns the number of rows, which is folded to 0 so that rc means the same
    // on both paths.
    out.rc = n < 0 ? n : 0;
    ZelIFPageClose(page);
    return out;
  }
  out.rows.resize(static_cast<size_t>(out.info.bytesPerRow) * out.info.height);
  const int32_t n =
      ZelIFPageReadRows(page, 0, out.info.height, out.rows.data(), out.info.bytesPerRow);
  // Only a negative count sets rc. If fewer rows than asked for came back, the rest would stay
  // zero and be left to the caller's comparison of pixels.
  if (n < 0) out.rc = n;
  ZelIFPageClose(page);
  return out;
}

TEST(PdfRead, PagesOfOtherToolsComeBackWithThePixelsTheyWereGiven) {
  if (!HaveTool("img2pdf") || !HaveTool("tiff2pdf")) GTEST_SKIP() << "needs img2pdf and tiff2pdf";
  TempDir dir;
  struct Case {
    // Ends in -o because the output path is put right behind it, followed by the TIFF.
    const char* tool;
    // storedAs is the compression the PDF page must report, which is the tool's choice and often
    // not that of the TIFF: LZW input comes back as uncompressed or Deflate.
    int32_t colorFormat, compression, storedAs;
  } const cases[] = {
      {"tiff2pdf -o", ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_CCITTG4},
      {"tiff2pdf -o", ZEL_IF_CF_GRAY8, ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE},
      {"tiff2pdf -z -o", ZEL_IF_CF_RGB24, ZEL_IF_COMP_LZW, ZEL_IF_COMP_DEFLATE},
      {"tiff2pdf -o", ZEL_IF_CF_PALETTE8, ZEL_IF_COMP_NONE, ZEL_IF_COMP_NONE},
      {"img2pdf -o", ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_CCITTG4},
      {"img2pdf -o", ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, ZEL_IF_COMP_DEFLATE},
      {"img2pdf -o", ZEL_IF_CF_RGB24, ZEL_IF_COMP_LZW, ZEL_IF_COMP_DEFLATE},
      {"img2pdf -o", ZEL_IF_CF_PALETTE8, ZEL_IF_COMP_NONE, ZEL_IF_COMP_DEFLATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tool << ", colour format " << c.colorFormat);
    const PageImage source = Pattern(c.colorFormat, c.compression, 301, 97, 2);
    const fs::path tiff = dir / "in.tif", pdf = dir / "out.pdf";
    WriteFile(tiff, {source});
    int status = 0;
    const std::string out =
        Shell(std::string(c.tool) + " '" + pdf.string() + "' '" + tiff.string() + "'", &status);
    // Later checks would only repeat a failed conversion, so the case stops here and shows what
    // the tool printed.
    ASSERT_EQ(status, 0) << out;
    const ReadPage page = ReadPageOf(pdf, 0);
    ASSERT_EQ(page.rc, 0);
    EXPECT_EQ(page.info.width, 301);
    EXPECT_EQ(page.info.height, 97);
    EXPECT_EQ(page.info.compression, c.storedAs);
    // A PDF gives sizes in points, not dpi: 301 pixels at 300 dpi are 72.24 points. A tool may
    // round that, hence the small tolerance.
    EXPECT_NEAR(page.info.xResolution, 300, 0.01);
    // A bi-level page may come back with its photometric turned, a palette page as what the
    // tool made of it: the pixels are compared as what they show.
    if (page.info.colorFormat == c.colorFormat) {
      EXPECT_EQ(Masked(page.rows, page.info), Masked(source.rows, page.info));
    } else if (c.colorFormat == ZEL_IF_CF_BW_MINISWHITE &&
               page.info.colorFormat == ZEL_IF_CF_BW_MINISBLACK) {
      // Swapping which value is black flips each bit, the unused ones at the row ends too, so both
      // sides are masked again before comparing.
      std::vector<uint8_t> inverted = source.rows;
      for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
      EXPECT_EQ(Masked(page.rows, page.info), Masked(inverted, page.info));
    } else {
      // Only the bi-level swap is accepted as a change of format; a palette page that comes back
      // as anything else fails here.
      ADD_FAILURE() << "read as colour format " << page.info.colorFormat;
    }
  }
}

// A page of text, which only a renderer can read.
fs::path TextPdf(const TempDir& dir) {
  // The caller checks for ps2pdf first. The page size is set in the PostScript because the pixel
  // sizes expected later follow from 612 x 792 points, whatever Ghostscript's default paper is.
  const fs::path ps = dir / "text.ps", pdf = dir / "text.pdf";
  std::ofstream(ps) << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                       "/Helvetica findfont 40 scalefont setfont\n"
                       "72 600 moveto (Rendered text) show\n"
                       "1 0 0 setrgbcolor 72 500 moveto (red) show showpage\n";
  int status = 0;
  const std::string out = Shell("ps2pdf '" + ps.string() + "' '" + pdf.string() + "'", &status);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
  // function that returns one.
  EXPECT_EQ(status, 0) << out;
  return pdf;
}

TEST(PdfRead, PagesWithTextRenderAtTheChosenResolutionAndColorFormat) {
  if (!HaveTool("ps2pdf")) GTEST_SKIP() << "needs ghostscript";
  TempDir dir;
  const fs::path pdf = TextPdf(dir);
  {
    // By default: 300 dpi, and colour because the page has red text.
    const ReadPage page = ReadPageOf(pdf, 0);
    ASSERT_EQ(page.rc, 0);
    // 612 points at 300 dpi are 612 * 300 / 72 = 2550 pixels, and 792 points are 3300.
    EXPECT_EQ(page.info.width, 2550);
    EXPECT_EQ(page.info.height, 3300);
    EXPECT_EQ(page.info.xResolution, 300);
    EXPECT_EQ(page.info.colorFormat, ZEL_IF_CF_RGB24);
    size_t red = 0;
    // Adds one for each pixel with strong red and little green and blue. The tests leave room for
    // the blended edges of the letters, which are not counted.
    for (size_t i = 0; i + 2 < page.rows.size(); i += 3)
      red += page.rows[i] > 200 && page.rows[i + 1] < 60 && page.rows[i + 2] < 60;
    EXPECT_GT(red, 1000u);
  }
  // Set only after the block above, which needs the defaults. Detection is turned off so that the
  // 100 dpi of the next tag decides the size: 612 * 100 / 72 = 850.
  EnvTag detect(ZEL_IF_TAG_PDF_DETECT_RES, 0);
  EnvTag resolution(ZEL_IF_TAG_PDF_RESOLUTION, 100);
  struct Case {
    int32_t mode, colorFormat;
  } const modes[] = {{ZEL_IF_PDF_MODE_BW, ZEL_IF_CF_BW_MINISWHITE},
                     {ZEL_IF_PDF_MODE_GRAY, ZEL_IF_CF_GRAY8},
                     {ZEL_IF_PDF_MODE_COLOR, ZEL_IF_CF_RGB24}};
  for (const Case& c : modes) {
    SCOPED_TRACE(c.mode);
    EnvTag mode(ZEL_IF_TAG_PDF_COLOR_MODE, c.mode);
    const ReadPage page = ReadPageOf(pdf, 0);
    ASSERT_EQ(page.rc, 0);
    EXPECT_EQ(page.info.width, 850);
    EXPECT_EQ(page.info.height, 1100);
    EXPECT_EQ(page.info.xResolution, 100);
    EXPECT_EQ(page.info.colorFormat, c.colorFormat);
    // Text is dark on white: some pixels, far from all, are ink.
    size_t ink = 0;
    if (c.mode == ZEL_IF_PDF_MODE_BW) {
      // In min-is-white a set bit is black, so the ink is the number of set bits.
      for (uint8_t b : page.rows) ink += __builtin_popcount(b);
    } else {
      // Counts bytes, not pixels: in the colour rendering a black pixel adds three and a pure red
      // one two, for its green and blue.
      for (uint8_t v : page.rows) ink += v < 100;
    }
    EXPECT_GT(ink, 500u);
    // The ceiling is a tenth of the samples, with eight samples a byte in bi-level. In grey, 850 x
    // 1100 pixels allow about 93500 dark ones, so a page drawn black or inverted fails.
    EXPECT_LT(ink, page.rows.size() * (c.mode == ZEL_IF_PDF_MODE_BW ? 8 : 1) / 10);
  }
}

// A PDF of one page whose content and image are given, with a correct cross-reference table.
std::string MakePdf(const std::string& imageDictionary, const std::string& imageData,
                    const std::string& content) {
  // The dictionary must come without /Length, which is added here from the data. The content
  // stream is the caller's, so the same image can stand alone on the page or among other drawing.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< " + imageDictionary + " /Length " + std::to_string(imageData.size()) + " >>\nstream\n" +
          imageData + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  return PdfOfObjects(objects);
}

// Opens every page and reads its rows: each step succeeds or fails with a result code.
void ReadEverything(const fs::path& path, int32_t* pagesRead) {
  Document doc;
  *pagesRead = 0;
  // The count is already 0 here, so a file that doesn't open reports no readable pages.
  if (doc.Open(path, ZEL_IF_OPEN_READ) != 0) return;
  for (int32_t i = 0; i < doc.PageCount(); ++i) {
    int32_t page = 0;
    // A page that won't open is passed over and the ones after it are still tried.
    if (ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ) != 0) continue;
    ZelIFPageInfo info{};
    ASSERT_EQ(ZelIFPageGetInfo(page, &info), 0);
    // In bands: a hostile page may claim more rows than the test could hold.
    std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * 64);
    int32_t y = 0;
    // Bands of up to 64 rows share one buffer: 100 rows are read as 64 and 36. Any count other
    // than the one asked for ends the page.
    while (y < info.height) {
      const int32_t n = std::min(64, info.height - y);
      if (ZelIFPageReadRows(page, y, n, rows.data(), info.bytesPerRow) != n) break;
      y += n;
    }
    // Reached with y short of the height after a failed band, so a page counts only if all its
    // rows arrived.
    if (y == info.height) ++*pagesRead;
    ZelIFPageClose(page);
  }
}

TEST(PdfRead, DamagedFilesAreReadAsFarAsTheyCanBeOrFailWithACode) {
  TempDir dir;
  const PageImage bw = Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 200, 100, 1);
  const PageImage gray = Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_DEFLATE, 200, 100, 2);
  WriteFile(dir / "good.pdf", {bw, gray}, ZEL_IF_FILETYPE_PDF);
  const std::string good = ReadText(dir / "good.pdf");
  // Changes the first match only. A text that isn't found fails the test, as the case would
  // otherwise quietly run on the undamaged file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // Searched from the end, since the last startxref is the one in force; the piece runs to the end
  // of the file and is replaced as a whole.
  const std::string startxref = good.substr(good.rfind("startxref"));
  // Twelve characters, as many as in "/Length 9999", so the patch moves no later byte and the
  // cross-reference offsets stay right: the length is the only damage.
  const std::string firstLength = good.substr(good.find("/Length "), 12);
  // One byte a pixel makes 10^12 bytes when decoded, while the stream behind it is the single byte
  // "x".
  const std::string bomb =
      "/Type /XObject /Subtype /Image /Width 1000000 /Height 1000000 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter /FlateDecode";
  struct Case {
    const char* name;
    std::string bytes;
    int32_t pages;  // readable pages; -1: any number
  } const cases[] = {
      {"junk before the header", std::string(1000, 'j') + good, 2},
      {"broken xref", replaced(startxref, "startxref\n17\n%%EOF\n"), 2},
      {"wrong stream length", replaced(firstLength, "/Length 9999"), -1},
      {"page-tree loop", replaced("/Kids [", "/Kids [2 0 R "), -1},
      {"missing object", replaced("3 0 obj", "3 0 xxx"), -1},
      {"truncated", good.substr(0, good.size() / 2), -1},
      {"nothing but a header", "%PDF-1.4\n", -1},
      {"image larger than memory", MakePdf(bomb, "x", "q 612 0 0 792 0 0 cm /Im0 Do Q"), 0},
      {"painted image larger than memory",
       MakePdf(bomb, "x", "BT ET q 612 0 0 792 0 0 cm /Im0 Do Q"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "damaged.pdf";
    WriteText(path, c.bytes);
    int32_t pages = 0;
    ReadEverything(path, &pages);
    // For -1 the case asks only that reading comes to an end; how many pages can be recovered is
    // left open.
    if (c.pages >= 0) {
      EXPECT_EQ(pages, c.pages);
    }
  }
  // Junk before the header hides nothing of the pages.
  WriteText(dir / "junk.pdf", std::string(1024, '\n') + good);
  // The 1024 bytes in front put each stored offset off by as much, and still the pixels must be
  // those of the first page written.
  const ReadPage page = ReadPageOf(dir / "junk.pdf", 0);
  ASSERT_EQ(page.rc, 0);
  EXPECT_EQ(Masked(page.rows, page.info), Masked(bw.rows, page.info));
  // The decoded image's size is checked before anything is allocated.
  WriteText(dir / "bomb.pdf", MakePdf(bomb, "x", "q 612 0 0 792 0 0 cm /Im0 Do Q"));
  // The code may come from opening the page or from the first row, as ReadPageOf keeps either. It
  // must be this one, not just any failure.
  EXPECT_EQ(ReadPageOf(dir / "bomb.pdf", 0).rc, ZEL_ERR_IMAGETOOLONG);
}

// PDF's RunLength coding: here one literal run per row.
std::string RunLength(const std::string& data, size_t rowBytes) {
  // A length byte n announces n + 1 literal bytes, so rowBytes must be 1 to 128 and the data a
  // whole number of rows. The 2-bit case becomes 01 1B C0 01 E4 40 80, where 80 marks the end of
  // the data.
  std::string out;
  for (size_t at = 0; at < data.size(); at += rowBytes) {
    out += static_cast<char>(rowBytes - 1);
    out += data.substr(at, rowBytes);
  }
  return out + '\x80';
}

TEST(PdfRead, ImagesOfEveryKindComeBackAsTheyShow) {
  TempDir dir;
  const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
  // Five pixels leave unused bits or half bytes at the row end in each format below 8 bits.
  const std::string head = "/Type /XObject /Subtype /Image /Width 5 /Height 2 ";
  struct Case {
    const char* name;
    // Binary data is given with its length, because the 16-bit samples contain zero bytes and a
    // plain literal would end at the first one, after 8 of 20 bytes.
    std::string dictionary, data;
    int32_t colorFormat;
    // The rows as delivered, after inversion or widening: with /Decode [1 0] grey 10 becomes EF,
    // and the indexed bits 10101 become the 4-bit entries 1 0 1 0 1.
    std::vector<uint8_t> rows;
    std::vector<uint16_t> colorMapStart;  // the first entries of red, green and blue
  } const cases[] = {
      {"inverted 8-bit grey, hexadecimal",
       head + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0] /Filter /ASCIIHexDecode",
       "00102030FF 0102030405>",
       ZEL_IF_CF_GRAY8,
       {0xFF, 0xEF, 0xDF, 0xCF, 0x00, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA},
       {}},
      {"2-bit grey, run-length",
       head + "/ColorSpace /DeviceGray /BitsPerComponent 2 /Filter /RunLengthDecode",
       RunLength(std::string("\x1B\xC0\xE4\x40", 4), 2),
       ZEL_IF_CF_GRAY4,
       // 0 1 2 3 3 / 3 2 1 0 1 as 4-bit levels 0 5 10 15
       {0x05, 0xAF, 0xF0, 0xFA, 0x50, 0x50},
       {}},
      {"1-bit indexed colour",
       head + "/ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>] /BitsPerComponent 1",
       std::string("\xA8\x50", 2),
       ZEL_IF_CF_PALETTE4,
       {0x10, 0x10, 0x10, 0x01, 0x01, 0x00},
       {0xFFFF, 0x0000}},
      {"image mask",
       head + "/ImageMask true",
       std::string("\x0F\xF0", 2),
       ZEL_IF_CF_BW_MINISBLACK,
       {0x08, 0xF0},
       {}},
      {"16-bit grey",
       head + "/ColorSpace /CalGray /BitsPerComponent 16",
       std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x00\x01"
                   "\xFF\xFF\x80\x00\x40\x00\x20\x00\x10\x00",
                   20),
       ZEL_IF_CF_GRAY8,
       {0x12, 0x56, 0x9A, 0xDE, 0x00, 0xFF, 0x80, 0x40, 0x20, 0x10},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "image.pdf";
    WriteText(path, MakePdf(c.dictionary, c.data, content));
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    std::vector<uint8_t> rows = ReadAllRows(page, &info);
    EXPECT_EQ(info.colorFormat, c.colorFormat);
    EXPECT_EQ(info.width, 5);
    // The image is stretched over the full page width, so its resolution is 5 pixels in 8.5
    // inches, about 0.59 dpi.
    EXPECT_NEAR(info.xResolution, 5 * 72.0 / 612, 0.01);
    EXPECT_EQ(Masked(rows, info), Masked(c.rows, info));
    if (!c.colorMapStart.empty()) {
      // 16 entries for each of three colours, all reds first, then greens, then blues, so blue
      // starts at 32. Entry 0 is FF0000 and entry 1 is 0000FF, each byte widened to 16 bits, FF to
      // FFFF.
      std::vector<uint16_t> map(48);
      ASSERT_EQ(ZelIFPageGetData(page, ZeltListFind(ZelIFPageTags(page), 320), 0, ZELT_SHORT, 48,
                                 map.data()),
                48);
      EXPECT_EQ(map[0], c.colorMapStart[0]);   // red of entry 0
      EXPECT_EQ(map[32], c.colorMapStart[1]);  // blue of entry 0
      EXPECT_EQ(map[33], 0xFFFF);              // blue of entry 1
    }
    ZelIFPageClose(page);
  }
}

TEST(PdfRead, EncryptedFilesOpenOnlyWithoutAPassword) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "needs qpdf";
  TempDir dir;
  const PageImage bw = Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 200, 100, 1);
  WriteFile(dir / "plain.pdf", {bw}, ZEL_IF_FILETYPE_PDF);
  int status = 0;
  // qpdf takes the user password, then the owner password. The two copies differ only in the
  // first, the one asked for on opening.
  Shell("qpdf --encrypt secret owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
            (dir / "locked.pdf").string() + "'",
        &status);
  ASSERT_EQ(status, 0);
  Shell("qpdf --encrypt '' owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
            (dir / "open.pdf").string() + "'",
        &status);
  ASSERT_EQ(status, 0);
  Document locked;
  // A file that needs a password must be told apart from a damaged one, so the exact code matters.
  EXPECT_EQ(locked.Open(dir / "locked.pdf", ZEL_IF_OPEN_READ), ZEL_ERR_FUNSUPP);
  const ReadPage page = ReadPageOf(dir / "open.pdf", 0);
  ASSERT_EQ(page.rc, 0);
  EXPECT_EQ(Masked(page.rows, page.info), Masked(bw.rows, page.info));
  // Edited, it stays encrypted as it was.
  {
    // The scope and the checked Close make sure the edited file is completely written before qpdf
    // reads it.
    Document doc;
    ASSERT_EQ(doc.Open(dir / "open.pdf", ZEL_IF_OPEN_WRITE), 0);
    doc.Append({bw});
    ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 1, 1, 0), 0);
    ASSERT_EQ(doc.Close(), 0);
  }
  const std::string encryption =
      Shell("qpdf --show-encryption '" + (dir / "open.pdf").string() + "'", &status);
  // R = 6 is the revision that goes with 256-bit keys, so finding it shows that the edit neither
  // dropped nor weakened the encryption.
  EXPECT_NE(encryption.find("R = 6"), std::string::npos) << encryption;
  Shell("qpdf --check '" + (dir / "open.pdf").string() + "'", &status);
  // qpdf exits with a nonzero status for warnings as well as errors, so the edited file must pass
  // without either.
  EXPECT_EQ(status, 0);
  Document edited;
  ASSERT_EQ(edited.Open(dir / "open.pdf", ZEL_IF_OPEN_READ), 0);
  EXPECT_EQ(edited.PageCount(), 2);
}

}  // namespace
}  // namespace Zelkit::Testing
