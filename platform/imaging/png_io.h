// PNG files through libpng, written atomically: the image goes to a temporary file beside
// the target, which replaces the target only when complete.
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
  // next call. Must not throw: it is called between libpng calls.
  std::function<const uint8_t*(int y)> row;
  std::vector<uint8_t> paletteRgba;  // 4 bytes per entry (kPalette)
  double xDpi = 0;                   // 0: no physical size is written
  double yDpi = 0;
};

// Writes `image` to `path`. On failure returns false with errno set (EIO when libpng itself
// failed); an existing file at `path` is then left untouched.
bool WritePng(const std::string& path, const PngImage& image);

}  // namespace Zelkit::Platform
