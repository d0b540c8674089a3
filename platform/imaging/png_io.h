// PNG files, written atomically: the image goes to a temporary file beside the target, which
// replaces the target only when complete. The image data is deflated in bands of rows that can
// be compressed on several threads; the bands follow a fixed rule, so the file's bytes are the
// same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zelkit::Platform {

struct PngImage {
  enum class Kind { kGray, kRgb, kRgba, kPalette };
  int width = 0;
  int height = 0;
  Kind kind = Kind::kRgb;
  int bitDepth = 8;  // 1, 2, 4 or 8 for kPalette and kGray; 8 otherwise
  // Row y (top to bottom) in packed PNG sample order; the pointer must stay valid until the
  // next call. Called on the writing thread only, for y = 0, 1, ... in turn; must not throw.
  std::function<const uint8_t*(int y)> row;
  std::vector<uint8_t> paletteRgba;  // 4 bytes per entry (kPalette)
  double xDpi = 0;                   // 0: no physical size is written
  double yDpi = 0;
  int threads = 1;  // threads that may deflate bands at once
};

// Writes `image` to `path`. On failure returns false with errno set (EINVAL for an image that
// is not valid, EIO when compression failed); an existing file at `path` is then left
// untouched.
bool WritePng(const std::string& path, const PngImage& image);

// The rows deflated in one band, at least one row: bands are this many bytes of filtered rows.
constexpr size_t kPngBandBytes = 128 * 1024;

}  // namespace Zelkit::Platform
