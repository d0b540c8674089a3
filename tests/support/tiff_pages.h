// Pages of known pixels as TIFF files written and read with libtiff (no code of ours between),
// and the PGM/PPM files peer tools write.
#pragma once

#include <cstdint>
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
  std::vector<uint8_t> rows;
  int32_t BytesPerRow() const { return (width * samplesPerPixel * bitsPerSample + 7) / 8; }
};

// A page of a pattern that differs from page to page (seed).
TestPage PatternPage(int32_t width, int32_t height, int32_t samplesPerPixel, int32_t bitsPerSample,
                     int seed);

// Writes the pages as a multi-page TIFF with libtiff (no compression, 300 dpi).
void WriteTiff(const fs::path& path, const std::vector<TestPage>& pages);
// Reads every page of a TIFF with libtiff.
std::vector<TestPage> ReadTiff(const fs::path& path);

// Reads a binary PBM, PGM or PPM file (as pdfimages and scanimage write them).
TestPage ReadNetpbm(const fs::path& path);

}  // namespace Zelkit::Testing
