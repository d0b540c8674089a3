// Page images coded with zlib or JPEG are decoded as their rows are read: the rows are the
// image's for every predictor and sample depth, in any order of reading, and a stream that ends
// early gives its rows and white after them.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "support.h"
#include "tests/support/pdf_objects.h"

namespace Zelkit::Testing {
namespace {

// A PDF of one page that is the image with the given dictionary entries and data.
void WriteImagePdf(const fs::path& path, int width, int height, const std::string& entries,
                   const std::string& data) {
  // The matrix stretches the unit square, in which PDF paints an image, over the whole MediaBox.
  // With width 37 and height 23 it reads "37 0 0 23 0 0 cm", one point a pixel, so the page is
  // nothing but the image.
  const std::string content =
      "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q";
  // The references such as "4 0 R" count on the objects being numbered from 1 in this order;
  // putting one in between means renumbering them.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
          std::to_string(height) +
          "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
          std::to_string(height) + " " + entries + " /Length " + std::to_string(data.size()) +
          " >>\nstream\n" + data + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::ofstream(path, std::ios::binary) << PdfOfObjects(objects);
}

std::string Deflate(const std::vector<uint8_t>& bytes) {
  // compressBound gives the worst case for this input; compress then sets size to the bytes really
  // written, and the string is cut to that, so /Length matches the stream.
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), bytes.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// Rows coded with a predictor: PNG (each row's filter type 0 to 4 in turn) or TIFF's
// horizontal differencing; `bpp` bytes a pixel.
std::vector<uint8_t> Predicted(const std::vector<uint8_t>& rows, size_t rowBytes, size_t bpp,
                               bool png) {
  std::vector<uint8_t> out;
  const size_t height = rows.size() / rowBytes;
  for (size_t y = 0; y < height; ++y) {
    // Guesses are taken from the plain rows, not from the differences already written, because a
    // decoder has the restored neighbours at hand when it undoes a byte.
    const uint8_t* row = &rows[y * rowBytes];
    const uint8_t* up = y ? row - rowBytes : nullptr;
    const int type = static_cast<int>(y % 5);
    if (png) out.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < rowBytes; ++i) {
      // Neighbours left of the first pixel or above the first row count as 0, which also keeps the
      // first row from reading through the null `up`.
      const int left = i >= bpp ? row[i - bpp] : 0, above = up ? up[i] : 0;
      const int corner = up && i >= bpp ? up[i - bpp] : 0;
      // TIFF's differencing keeps this guess for the whole row and writes no type byte. Working
      // byte by byte is right for 8-bit samples only, the depth of the one TIFF case below.
      int guess = left;
      if (png) {
        // Paeth picks the neighbour nearest to left + above - corner, ties going to left, then
        // above. With left 10, above 14 and corner 8, p is 16 and the distances are 6, 2 and 8, so
        // above is the guess.
        const int p = left + above - corner;
        const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
        const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? above : corner;
        const int guesses[] = {0, left, above, (left + above) / 2, paeth};
        guess = guesses[type];
      }
      // The difference wraps modulo 256: 5 - 250 is stored as 11, and 11 + 250 gives 5 again when
      // the decoder keeps the low byte.
      out.push_back(static_cast<uint8_t>(row[i] - guess));
    }
  }
  return out;
}

// A linear congruential generator, so a seed gives the same bytes on every run. The top byte is
// taken because the low bits repeat after short periods; bytes 0, 7, 14 and so on keep only their
// low four bits.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>((seed >> 24) & (i % 7 ? 0xFF : 0x0F));
  }
  return bytes;
}

// Reads rows in pieces of `step` rows, from the last piece to the first when `backwards`.
std::vector<uint8_t> ReadInPieces(int32_t page, const ZelIFPageInfo& info, int32_t step,
                                  bool backwards) {
  std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * info.height);
  // Rounded up, so a short last piece is counted: 23 rows in steps of 5 make 5 pieces, the last
  // starting at row 20 with 3 rows.
  const int32_t pieces = (info.height + step - 1) / step;
  for (int32_t k = 0; k < pieces; ++k) {
    const int32_t first = (backwards ? pieces - 1 - k : k) * step;
    const int32_t count = std::min(step, info.height - first);
    // Each piece lands at its own rows of the buffer, so the result doesn't depend on the order of
    // reading. A failed piece leaves zeros there and the other pieces are still read.
    EXPECT_EQ(ZelIFPageReadRows(page, first, count,
                                rows.data() + static_cast<size_t>(first) * info.bytesPerRow,
                                info.bytesPerRow),
              count);
  }
  return rows;
}

TEST(PdfImageRows, ZlibImagesReadAsTheirRowsInAnyOrder) {
  TempDir dir;
  // 37 pixels fill no whole number of bytes at 1 or 2 bits, so those rows end in unused bits: 37
  // bits take 5 bytes and 74 bits take 10.
  const int width = 37, height = 23;
  struct Case {
    const char* what;
    int components, bits;
    const char* predictor;  // empty: none; "png" or "tiff"
    int colorFormat;
  } const cases[] = {
      {"grey", 1, 8, "", ZEL_IF_CF_GRAY8},
      {"colour, PNG predictors", 3, 8, "png", ZEL_IF_CF_RGB24},
      {"colour, TIFF predictor", 3, 8, "tiff", ZEL_IF_CF_RGB24},
      {"grey, PNG predictors", 1, 8, "png", ZEL_IF_CF_GRAY8},
      {"bi-level", 1, 1, "", ZEL_IF_CF_BW_MINISBLACK},
      {"16-bit grey", 1, 16, "png", ZEL_IF_CF_GRAY8},
      {"2-bit grey", 1, 2, "", ZEL_IF_CF_GRAY4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t rowBytes = (static_cast<size_t>(width) * c.components * c.bits + 7) / 8;
    const std::vector<uint8_t> image = Noise(rowBytes * height, 7);
    const std::string predictor = c.predictor;
    // PNG filters look back by whole bytes and by at least one: 3 for colour, 2 for 16-bit grey, 1
    // for anything smaller.
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(c.components * c.bits) / 8);
    std::string entries = std::string("/ColorSpace ") +
                          (c.components == 3 ? "/DeviceRGB" : "/DeviceGray") +
                          " /BitsPerComponent " + std::to_string(c.bits) + " /Filter /FlateDecode";
    // The predictor needs the row layout spelled out, since PDF otherwise assumes one 8-bit
    // component and one column. 15 announces PNG rows that each name their own filter.
    if (!predictor.empty())
      entries += " /DecodeParms << /Predictor " + std::string(predictor == "png" ? "15" : "2") +
                 " /Colors " + std::to_string(c.components) + " /BitsPerComponent " +
                 std::to_string(c.bits) + " /Columns " + std::to_string(width) + " >>";
    const std::vector<uint8_t> coded =
        predictor.empty() ? image : Predicted(image, rowBytes, bpp, predictor == "png");
    const fs::path path = dir / "image.pdf";
    WriteImagePdf(path, width, height, entries, Deflate(coded));

    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    ASSERT_EQ(ZelIFPageGetInfo(page, &info), 0);
    // Stops here on a mismatch, because the expected rows below are laid out for this format.
    ASSERT_EQ(info.colorFormat, c.colorFormat);
    // The rows as the page delivers them: 16-bit samples by their high byte, 2-bit ones as
    // 4-bit levels.
    std::vector<uint8_t> expected(static_cast<size_t>(info.bytesPerRow) * height, 0);
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = &image[y * rowBytes];
      uint8_t* out = &expected[static_cast<size_t>(y) * info.bytesPerRow];
      if (c.bits == 16) {
        // PDF stores 16-bit samples high byte first, so the high byte of pixel x is at 2 * x.
        for (int x = 0; x < width; ++x) out[x] = in[2 * x];
      } else if (c.bits == 2) {
        for (int x = 0; x < width; ++x) {
          // Times 5 spreads 0 to 3 over 0, 5, 10 and 15. Pixel 5 is in bits 5 and 4 of in[1]; a
          // sample of 2 there becomes 10 in the low half of out[2].
          const int v = ((in[x / 4] >> (6 - 2 * (x % 4))) & 3) * 5;
          out[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
      } else {
        std::memcpy(out, in, rowBytes);
      }
    }
    expected = Masked(expected, info);
    // The second read starts again from the bottom on a page already read to its end, and its
    // pieces of 4 rows have other boundaries than these of 5.
    EXPECT_EQ(Masked(ReadInPieces(page, info, 5, false), info), expected) << "in order";
    EXPECT_EQ(Masked(ReadInPieces(page, info, 4, true), info), expected) << "backwards";
    ZelIFPageClose(page);
  }
}

TEST(PdfImageRows, JpegImagesReadAsTheirRowsInAnyOrder) {
  TempDir dir;
  for (int32_t colorFormat : {ZEL_IF_CF_GRAY8, ZEL_IF_CF_RGB24}) {
    SCOPED_TRACE(colorFormat);
    const PageImage written = Pattern(colorFormat, ZEL_IF_COMP_JPEG, 301, 97, 4);
    const fs::path path = dir / "jpeg.pdf";
    WriteFile(path, {written}, ZEL_IF_FILETYPE_PDF);
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    ASSERT_EQ(ZelIFPageGetInfo(page, &info), 0);
    ASSERT_EQ(info.compression, ZEL_IF_COMP_JPEG);
    // JPEG loses detail, so the in-order rows serve as the reference that the other reads must
    // match exactly. Pieces of 7 and 10 rows don't line up with JPEG's blocks of 8.
    const std::vector<uint8_t> inOrder = ReadInPieces(page, info, 7, false);
    EXPECT_EQ(ReadInPieces(page, info, 10, true), inOrder) << "backwards";
    EXPECT_EQ(ReadInPieces(page, info, info.height, false), inOrder) << "at once";
    EXPECT_LT(MeanDifference(inOrder, written.rows), 8) << "the pixels written, as JPEG keeps them";
    ZelIFPageClose(page);
  }
}

TEST(PdfImageRows, AStreamThatEndsEarlyGivesItsRowsThenWhite) {
  TempDir dir;
  const int width = 64, height = 40;
  const std::vector<uint8_t> image = Noise(static_cast<size_t>(width) * height, 3);
  // Only the first half of the rows are coded.
  const std::vector<uint8_t> half(image.begin(), image.begin() + width * height / 2);
  // The zlib stream itself is complete; it just holds 20 of the 40 rows, 1280 bytes of 2560.
  const fs::path path = dir / "short.pdf";
  WriteImagePdf(path, width, height,
                "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", Deflate(half));
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  ZelIFPageInfo info{};
  const std::vector<uint8_t> rows = ReadAllRows(page, &info);
  ZelIFPageClose(page);
  // The comparison below has no row stride, so the rows must come without padding.
  ASSERT_EQ(rows.size(), image.size());
  std::vector<uint8_t> expected = half;
  expected.resize(image.size(), 0xFF);
  EXPECT_EQ(rows, expected);

  // Damaged from the first byte on: a failure, not a page.
  WriteImagePdf(path, width, height,
                "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                std::string(200, 'x'));
  Document damaged;
  ASSERT_EQ(damaged.Open(path, ZEL_IF_OPEN_READ), 0);
  // The objects around the image are intact, so opening must still succeed; the failure belongs to
  // the first read of rows. Two bytes 'x' make 0x7878, which is no multiple of 31 and so fails
  // zlib's header check before any row exists.
  ASSERT_EQ(ZelIFPageOpen(damaged.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
  std::vector<uint8_t> row(width);
  EXPECT_LT(ZelIFPageReadRows(page, 0, 1, row.data(), width), 0);
  ZelIFPageClose(page);
}

}  // namespace
}  // namespace Zelkit::Testing
