/*
 * Writes runs of bits into packed rows, most significant bit first, without disturbing
 * neighbouring pixels that share a byte. One routine copies a bit stream to any bit offset,
 * another fills a range with a repeated byte, and the sink's constructor decides whether a region
 * needs scratch rows because it starts inside a byte.
 */
#include "zelmdln/render/sink.h"

#include <algorithm>
#include <cstring>

namespace Zelkit::Mdln {

void MergeBits(uint8_t* dst, int64_t offset, const uint8_t* src, int64_t nbits) {
  if (nbits <= 0) return;
  dst += offset >> 3;
  const int shift = static_cast<int>(offset & 7);
  if (shift == 0) {
    const int64_t whole = nbits >> 3;
    std::memcpy(dst, src, static_cast<size_t>(whole));
    if (const int tail = static_cast<int>(nbits & 7)) {
      const auto mask = static_cast<uint8_t>(0xFF00 >> tail);
      dst[whole] = static_cast<uint8_t>((dst[whole] & ~mask) | (src[whole] & mask));
    }
    return;
  }
  // With shift 3 and 7 bits, one source byte spans two destination bytes, written under masks 0x1F
  // and 0xC0. The bound on lo stops a read past the source there.
  const int64_t srcBytes = (nbits + 7) >> 3;
  const int64_t dstBytes = (shift + nbits + 7) >> 3;
  for (int64_t i = 0; i < dstBytes; ++i) {
    const unsigned hi = i > 0 ? src[i - 1] : 0;
    const unsigned lo = i < srcBytes ? src[i] : 0;
    const auto value = static_cast<uint8_t>((hi << (8 - shift)) | (lo >> shift));
    // Bits of this byte that lie in [shift, shift + nbits) of the stream.
    const int64_t begin = std::max<int64_t>(0, shift - i * 8);
    const int64_t end = std::min<int64_t>(8, shift + nbits - i * 8);
    const auto mask = static_cast<uint8_t>((0xFF >> begin) & (0xFF00 >> end));
    dst[i] = static_cast<uint8_t>((dst[i] & ~mask) | (value & mask));
  }
}

// The pattern stays aligned to destination bytes, not to offset, so a 4-bit fill needs the same
// value in both nibbles.
void FillBits(uint8_t* dst, int64_t offset, int64_t nbits, uint8_t pattern) {
  if (nbits <= 0) return;
  int64_t first = offset >> 3;
  const int64_t endBit = offset + nbits;
  const int64_t last = (endBit - 1) >> 3;
  for (int64_t i = first; i <= last; ++i) {
    const int64_t begin = std::max<int64_t>(0, offset - i * 8);
    const int64_t end = std::min<int64_t>(8, endBit - i * 8);
    const auto mask = static_cast<uint8_t>((0xFF >> begin) & (0xFF00 >> end));
    if (mask == 0xFF) {
      // Whole bytes in the middle.
      const int64_t runEnd = (endBit >> 3);
      // A full mask means endBit reaches at least the next byte boundary, so the length is
      // positive; a partial last byte is left to the loop.
      std::memset(dst + i, pattern, static_cast<size_t>(runEnd - i));
      i = runEnd - 1;
      continue;
    }
    dst[i] = static_cast<uint8_t>((dst[i] & ~mask) | (pattern & mask));
  }
}

RegionSink::RegionSink(const OutputTarget& target, int64_t column, int64_t width, int64_t firstLine)
    : target_(target),
      column_(column),
      width_(width),
      firstLine_(firstLine),
      rowBytes_((width * target.bits + 7) / 8),
      direct_((column * target.bits) % 8 == 0) {
  // For example, 4-bit column 3 starts at bit 12, mid-byte, and needs scratch; 8 and 24-bit
  // targets never do.
  if (!direct_) scratch_.assign(static_cast<size_t>(rowBytes_ * kRowsAtOnce), 0);
}

}  // namespace Zelkit::Mdln
