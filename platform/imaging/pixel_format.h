// Pixel formats of bitmaps, with the platform's numeric values: bits 8-15 hold the bits per
// pixel, the upper bits flags (0x10000 indexed, 0x40000 alpha).
#pragma once

#include <cstdint>

namespace Zelkit::Platform {

enum class PixelFormat : int32_t {
  Undefined = 0,
  Format1bppIndexed = 196865,  // 0x30101
  Format4bppIndexed = 197634,  // 0x30402
  Format8bppIndexed = 198659,  // 0x30803
  Format24bppRgb = 137224,     // 0x21808: stored blue, green, red
  Format32bppRgb = 139273,     // 0x22009: blue, green, red, unused
  Format32bppArgb = 2498570,   // 0x26200A: blue, green, red, alpha
};

constexpr int GetPixelFormatSize(PixelFormat format) {
  return (static_cast<int32_t>(format) >> 8) & 0xFF;
}
constexpr bool IsIndexedPixelFormat(PixelFormat format) {
  return (static_cast<int32_t>(format) & 0x10000) != 0;
}
// One of the formats above (bitmaps refuse any other value).
constexpr bool IsSupportedPixelFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::Format1bppIndexed:
    case PixelFormat::Format4bppIndexed:
    case PixelFormat::Format8bppIndexed:
    case PixelFormat::Format24bppRgb:
    case PixelFormat::Format32bppRgb:
    case PixelFormat::Format32bppArgb:
      return true;
    default:
      return false;
  }
}

// How a locked rectangle of a bitmap is used.
enum class ImageLockMode : int32_t {
  ReadOnly = 1,
  WriteOnly = 2,
  ReadWrite = 3,
};

}  // namespace Zelkit::Platform
