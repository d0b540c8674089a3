/*
 * Makes pages of known pixels, writes and reads them as TIFF through libtiff alone, and reads the
 * binary Netpbm files of other tools. All of it meets in TestPage: the makers and readers fill its
 * packed rows, and WriteTiff stores them as one uncompressed strip per page. BytesPerRow ties the
 * row buffer to the size and sample layout, so those fields have to be set before rows is sized.
 */
#include "tests/support/tiff_pages.h"

#include <tiffio.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/files.h"

namespace Zelkit::Testing {

TestPage GrayPage(int32_t width, int32_t height) {
  TestPage page;
  page.width = width;
  page.height = height;
  page.rows.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return page;
}

TestPage PatternPage(int32_t width, int32_t height, int32_t samplesPerPixel, int32_t bitsPerSample,
                     int seed) {
  TestPage page;
  page.width = width;
  page.height = height;
  page.samplesPerPixel = samplesPerPixel;
  page.bitsPerSample = bitsPerSample;
  // Three samples are taken as RGB (2), any other count as min-is-black grey (1).
  page.photometric = samplesPerPixel == 3 ? 2 : 1;
  page.rows.resize(static_cast<size_t>(page.BytesPerRow()) * static_cast<size_t>(height));
  // The seed changes the starting state and each byte's index is mixed in below, so the same
  // arguments give the same rows on every run.
  uint32_t state = 2166136261u ^ static_cast<uint32_t>(seed * 7919);
  for (size_t i = 0; i < page.rows.size(); ++i) {
    state = (state ^ static_cast<uint32_t>(i)) * 16777619u;
    page.rows[i] = static_cast<uint8_t>(state >> 13);
  }
  // Unused bits at the end of a row stay 0, as readers deliver them.
  const int32_t usedBits = width * samplesPerPixel * bitsPerSample % 8;
  // A 1-bit grey row 10 pixels wide takes 2 bytes and uses 10 % 8 = 2 bits of the last one; the
  // mask is then 0xC0, which keeps the top two bits. Without this, comparing rows with what a
  // reader returns could fail on padding alone.
  if (usedBits != 0) {
    const auto mask = static_cast<uint8_t>(0xFF << (8 - usedBits));
    for (int32_t y = 0; y < height; ++y) page.rows[(y + 1) * page.BytesPerRow() - 1] &= mask;
  }
  return page;
}

bool WriteTiff(const fs::path& path, const std::vector<TestPage>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  bool written = true;
  for (const TestPage& page : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    if (page.inkSet != 0) TIFFSetField(tiff, TIFFTAG_INKSET, page.inkSet);
    if (page.sMax > page.sMin) {
      TIFFSetField(tiff, TIFFTAG_SMINSAMPLEVALUE, page.sMin);
      TIFFSetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, page.sMax);
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (!page.colorMap.empty()) {
      // The map holds three equal runs, so n is the length of one: 768 entries make 256 reds, then
      // the greens from 256 and the blues from 512.
      const size_t n = page.colorMap.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, page.colorMap.data(), page.colorMap.data() + n,
                   page.colorMap.data() + 2 * n);
    }
    // One strip spans the whole page, which is why all rows go out below as strip 0.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (pages.size() > 1) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint8_t> rows = page.rows;  // libtiff may swap the bytes in place
    // After the first failure the && skips the writes of all later pages, and the result stays
    // false; the file is still closed below.
    written =
        written &&
        TIFFWriteEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0 &&
        TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return written;
}

std::vector<TestPage> ReadTiff(const fs::path& path) {
  std::vector<TestPage> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) throw std::runtime_error("cannot read " + path.string());
  do {
    TestPage page;
    uint32_t width = 0, height = 0;
    // These starting values matter where TIFFGetField finds no tag, as it then leaves its argument
    // alone; the Defaulted calls fill in libtiff's own default instead.
    uint16_t bps = 1, spp = 1, photometric = 0, compression = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    page.width = static_cast<int32_t>(width);
    page.height = static_cast<int32_t>(height);
    page.bitsPerSample = bps;
    page.samplesPerPixel = spp;
    page.photometric = photometric;
    page.compression = compression;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE &&
        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      // libtiff hands out three arrays of 2^bps entries each, 256 at 8 bits. They belong to the
      // open file, so they are copied before the next directory is read.
      const size_t n = size_t{1} << bps;
      page.colorMap.assign(red, red + n);
      page.colorMap.insert(page.colorMap.end(), green, green + n);
      page.colorMap.insert(page.colorMap.end(), blue, blue + n);
    }
    page.rows.resize(static_cast<size_t>(page.BytesPerRow()) * height);
    for (uint32_t y = 0; y < height; ++y) {
      TIFFReadScanline(tiff, page.rows.data() + static_cast<size_t>(y) * page.BytesPerRow(), y, 0);
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

TestPage ReadNetpbm(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  TestPage page;
  size_t at = 0;
  // Returns the next header word, first skipping blanks and comments that run from # to the end of
  // the line. It leaves at on the blank behind the word, and the calls must follow the header's
  // order: magic, width, height, then the largest value where there is one.
  auto token = [&] {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    std::string text;
    while (at < bytes.size() && !std::isspace(bytes[at]))
      text.push_back(static_cast<char>(bytes[at++]));
    return text;
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6")
    throw std::runtime_error("not a binary PBM, PGM or PPM: " + path.string());
  page.width = std::stoi(token());
  page.height = std::stoi(token());
  // PBM has no largest-value field, so asking for another token here would eat pixel bytes.
  if (magic == "P4") {
    page.bitsPerSample = 1;
    page.photometric = 0;  // 1 is black
  } else {
    // A largest value above 255 means two bytes per sample.
    page.bitsPerSample = std::stoi(token()) > 255 ? 16 : 8;
    page.samplesPerPixel = magic == "P6" ? 3 : 1;
    page.photometric = magic == "P6" ? 2 : 1;
  }
  // Only one blank may be skipped, because the first pixel byte can itself look like a blank or a
  // #. In "P6\n4 2\n255\n" at stands on index 10 and the pixels start at 11.
  ++at;  // the one blank after the header
  // The min keeps the start inside the buffer when the file ends with its header; rows is then
  // empty.
  page.rows.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())),
                   bytes.end());
  return page;
}

}  // namespace Zelkit::Testing
