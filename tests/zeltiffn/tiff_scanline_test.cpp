// Pages whose one strip is larger than the reader decodes at once are read row by row: any rows,
// in any order, must be those the whole strip holds, and a damaged strip is an error.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "tests/zeltiffn/support.h"

namespace Zelkit::Testing {
namespace {

struct OneStrip {
  uint16_t compression, bits, samples, photometric;
  uint32_t width, height;
};

// Writes a one-strip page of a pattern with runs and noise; returns its rows (as libtiff decodes
// the whole strip, for a lossy compression).
std::vector<uint8_t> WriteOneStrip(const fs::path& path, const OneStrip& page) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  const size_t rowBytes = (size_t{page.width} * page.bits * page.samples + 7) / 8;
  std::vector<uint8_t> row(rowBytes), written;
  uint32_t seed = 7;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(((i / 7 + y / 3) % 5 == 0 ? seed >> 24 : i + y) & 0xFF);
    }
    // Spare bits at a row's end are not pixels: codecs give them back as 0.
    if (const size_t spare = rowBytes * 8 - size_t{page.width} * page.bits * page.samples)
      row.back() &= static_cast<uint8_t>(0xFF << spare);
    EXPECT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    written.insert(written.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  if (page.compression != COMPRESSION_JPEG) return written;
  tif = TIFFOpen(path.c_str(), "rc");  // not chopped into smaller strips
  std::vector<uint8_t> rows(rowBytes * page.height);
  EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())),
            static_cast<tmsize_t>(rows.size()));
  TIFFClose(tif);
  return rows;
}

// Page 0 of a file, open for reading.
struct ReadPage {
  explicit ReadPage(const fs::path& path) {
    EXPECT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    EXPECT_EQ(ZelIFPageGetInfo(page, &info), 0);
  }
  ~ReadPage() { ZelIFPageClose(page); }
  Document doc;
  int32_t page = 0;
  ZelIFPageInfo info{};
};

TEST(TiffScanlines, LargeOneStripPagesReadInAnyOrderAsTheirStrip) {
  const std::vector<OneStrip> pages = {
      {COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB, 1301, 1203},
      {COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 2501, 2003},
      {COMPRESSION_JPEG, 8, 1, PHOTOMETRIC_MINISBLACK, 2403, 1801},
      {COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 6007, 6001},
      {COMPRESSION_PACKBITS, 4, 1, PHOTOMETRIC_MINISBLACK, 3001, 3001},
  };
  TempDir dir;
  for (const OneStrip& spec : pages) {
    SCOPED_TRACE("compression " + std::to_string(spec.compression));
    const fs::path path = dir / ("page" + std::to_string(spec.compression) + ".tif");
    const std::vector<uint8_t> expected = WriteOneStrip(path, spec);
    ReadPage read(path);
    const ZelIFPageInfo& info = read.info;
    const size_t bpr = static_cast<size_t>(info.bytesPerRow);
    ASSERT_EQ(bpr * info.height, expected.size());
    // Blocks from the end, the middle, the start and the end again: later rows, then earlier.
    const int32_t h = info.height;
    const std::vector<std::pair<int32_t, int32_t>> blocks = {{h - 5, 5},     {h / 2, 17}, {0, 3},
                                                             {h / 2 - 1, 2}, {h - 1, 1},  {0, h}};
    for (const auto& [first, count] : blocks) {
      // A stride wider than a row: the rows land apart, the gaps untouched.
      const size_t stride = bpr + 3;
      std::vector<uint8_t> rows(stride * count, 0xA5);
      ASSERT_EQ(
          ZelIFPageReadRows(read.page, first, count, rows.data(), static_cast<int32_t>(stride)),
          count);
      for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(std::memcmp(rows.data() + i * stride, expected.data() + (first + i) * bpr, bpr),
                  0)
            << "row " << first + i;
        ASSERT_EQ(rows[i * stride + bpr], 0xA5);
      }
    }
  }
}

TEST(TiffScanlines, ADamagedLargeStripIsAnErrorNotACrash) {
  TempDir dir;
  const fs::path path = dir / "page.tif";
  WriteOneStrip(path, {COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB, 1301, 1203});
  // Overwrite the compressed rows from a third of the file on.
  {
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, size / 3, SEEK_SET);
    std::vector<uint8_t> junk(static_cast<size_t>(size / 3), 0x5A);
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
  }
  ReadPage read(path);
  std::vector<uint8_t> rows(static_cast<size_t>(read.info.bytesPerRow) * read.info.height);
  EXPECT_LT(ZelIFPageReadRows(read.page, 0, read.info.height, rows.data(), read.info.bytesPerRow),
            0);
}

}  // namespace
}  // namespace Zelkit::Testing
