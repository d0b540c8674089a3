// Conversion of bitmap rows between their pixel formats and 8-bit B, G, R, A pixels: the one
// place that knows how each format lays out its pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/pixel_format.h"

namespace Zelkit::Platform::PixelRows {

// Pixels x .. x + count - 1 of `row` as B, G, R, A bytes. Indexed pixels go through
// `paletteArgb` (0xAARRGGBB); an index beyond it reads as opaque black.
void ToBgra(const uint8_t* row, PixelFormat format, int x, int count,
            const std::vector<uint32_t>& paletteArgb, uint8_t* bgra);

// Writes `count` B, G, R, A pixels into `row` from pixel 0. Only the 24- and 32-bit formats.
void FromBgra(const uint8_t* bgra, PixelFormat format, int count, uint8_t* row);

// Bytes of a packed row of `width` pixels, and of a row padded to 4 bytes (a bitmap's stride).
int64_t PackedBytes(PixelFormat format, int64_t width);
int64_t AlignedBytes(PixelFormat format, int64_t width);

}  // namespace Zelkit::Platform::PixelRows
