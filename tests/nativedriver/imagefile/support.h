// What the image-file bridge tests share: a directory per test, small TIFF files written with
// libtiff, and the process-wide settings file kept to the test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Zelkit::Drivers::Testing {

namespace fs = std::filesystem;

// A directory of its own, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  fs::path operator/(const std::string& name) const { return m_Path / name; }
  const fs::path& Path() const { return m_Path; }

 private:
  fs::path m_Path;
};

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

// Writes the pages as a multi-page TIFF with libtiff (no compression).
void WriteTiff(const fs::path& path, const std::vector<TestPage>& pages);
// Reads every page of a TIFF with libtiff.
std::vector<TestPage> ReadTiff(const fs::path& path);

// The bytes of a file.
std::vector<uint8_t> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes);

// Reads a binary PPM or PGM file (as pdfimages writes them).
TestPage ReadNetpbm(const fs::path& path);

// Runs a shell command: its standard output and error, and its exit status in *status.
std::string Shell(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& name);

// The corpus of files written by other projects.
fs::path Corpus();

}  // namespace Zelkit::Drivers::Testing
