/*
 * Converts bitmap rows between their stored format and four bytes per pixel in the order blue,
 * green, red, alpha, and computes row sizes. Reading handles indexed formats through a palette,
 * while writing covers only the 24- and 32-bit ones. Neither direction checks buffer lengths, so
 * callers must pass ranges that fit.
 */
#include "platform/imaging/pixel_rows.h"

#include <cstring>

namespace Zelkit::Platform::PixelRows {
namespace {

// Shifting instead of copying the integer gives the same byte order on any host.
inline void PutArgb(uint32_t argb, uint8_t* out) {
  out[0] = static_cast<uint8_t>(argb);
  out[1] = static_cast<uint8_t>(argb >> 8);
  out[2] = static_cast<uint8_t>(argb >> 16);
  out[3] = static_cast<uint8_t>(argb >> 24);
}

inline uint32_t Lookup(const std::vector<uint32_t>& palette, unsigned index) {
  // An index past a short palette becomes opaque black instead of reading beyond it.
  return index < palette.size() ? palette[index] : 0xFF000000u;
}

}  // namespace

void ToBgra(const uint8_t* row, PixelFormat format, int x, int count,
            const std::vector<uint32_t>& paletteArgb, uint8_t* bgra) {
  switch (format) {
    case PixelFormat::Format1bppIndexed:
      for (int i = 0; i < count; ++i, bgra += 4) {
        const int p = x + i;
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
        PutArgb(Lookup(paletteArgb, (row[p >> 3] >> (7 - (p & 7))) & 1), bgra);
      }
      break;
    case PixelFormat::Format4bppIndexed:
      for (int i = 0; i < count; ++i, bgra += 4) {
        const int p = x + i;
        // Even pixels use the high half of the byte, odd ones the low half.
        PutArgb(Lookup(paletteArgb, (row[p >> 1] >> ((p & 1) ? 0 : 4)) & 0x0F), bgra);
      }
      break;
    case PixelFormat::Format8bppIndexed:
      for (int i = 0; i < count; ++i, bgra += 4) PutArgb(Lookup(paletteArgb, row[x + i]), bgra);
      break;
    case PixelFormat::Format24bppRgb:
      row += 3 * x;
      for (int i = 0; i < count; ++i, bgra += 4, row += 3) {
        bgra[0] = row[0];
        bgra[1] = row[1];
        bgra[2] = row[2];
        bgra[3] = 255;
      }
      break;
    case PixelFormat::Format32bppRgb:
      row += 4 * x;
      for (int i = 0; i < count; ++i, bgra += 4, row += 4) {
        std::memcpy(bgra, row, 3);
        // The stored fourth byte is ignored, so the pixel is opaque whatever it holds.
        bgra[3] = 255;
      }
      break;
    case PixelFormat::Format32bppArgb:
      std::memcpy(bgra, row + 4 * x, static_cast<size_t>(count) * 4);
      break;
    default:
      // An unlisted format reads as fully transparent.
      std::memset(bgra, 0, static_cast<size_t>(count) * 4);
      break;
  }
}

void FromBgra(const uint8_t* bgra, PixelFormat format, int count, uint8_t* row) {
  switch (format) {
    case PixelFormat::Format24bppRgb:
      for (int i = 0; i < count; ++i, bgra += 4, row += 3) std::memcpy(row, bgra, 3);
      break;
    case PixelFormat::Format32bppRgb:
    case PixelFormat::Format32bppArgb:
      std::memcpy(row, bgra, static_cast<size_t>(count) * 4);
      break;
    // Other formats, indexed ones included, leave row untouched.
    default:
      break;
  }
}

int64_t PackedBytes(PixelFormat format, int64_t width) {
  // Rounds up to whole bytes: 10 pixels at 1 bit take 2.
  return (width * GetPixelFormatSize(format) + 7) / 8;
}

int64_t AlignedBytes(PixelFormat format, int64_t width) {
  // Rounds up to a multiple of 4 bytes: 5 pixels at 24 bits take 16, not 15.
  return (width * GetPixelFormatSize(format) + 31) / 32 * 4;
}

}  // namespace Zelkit::Platform::PixelRows
