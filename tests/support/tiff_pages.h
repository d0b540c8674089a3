// Pages of known pixels as TIFF files written and read with libtiff (no code of ours between),
// and the PGM/PPM files peer tools write.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace Zelkit::Testing {

namespace fs = std::filesystem;

// One page: packed rows, most significant bit first.
struct TestPage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t samplesPerPixel = 1;
  int32_t bitsPerSample = 8;
  int32_t photometric = 1;  // min-is-black
  int32_t compression = 1;
  std::vector<uint16_t> colorMap;  // red, green, blue entries of a palette page
  uint16_t sampleFormat = 1;       // unsigned integers; 2 signed, 3 floating point, ...
  double sMin = 0, sMax = 0;       // written when sMax > sMin
  uint16_t inkSet = 0;             // written when not 0
  std::vector<uint8_t> rows;       // as stored: samples in the host's byte order
  int32_t BytesPerRow() const { return (width * samplesPerPixel * bitsPerSample + 7) / 8; }
};

// A page of width x height 8-bit grey samples, all 0, for a case to change.
TestPage GrayPage(int32_t width, int32_t height);

// A page of a pattern that differs from page to page (seed).
TestPage PatternPage(int32_t width, int32_t height, int32_t samplesPerPixel, int32_t bitsPerSample,
                     int seed);

// Writes the pages as a multi-page TIFF with libtiff (no compression, 300 dpi, one strip per
// page); false when libtiff refuses the file or a page's layout.
bool WriteTiff(const fs::path& path, const std::vector<TestPage>& pages);

// The bytes of 16-, 32- and 64-bit samples in the host's order (as libtiff writes them).
template <class T>
std::vector<uint8_t> SampleBytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}
// Reads every page of a TIFF with libtiff.
std::vector<TestPage> ReadTiff(const fs::path& path);

// Reads a binary PBM, PGM or PPM file (as pdfimages and scanimage write them).
TestPage ReadNetpbm(const fs::path& path);

}  // namespace Zelkit::Testing
