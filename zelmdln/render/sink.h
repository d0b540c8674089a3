// Where rendered rows go. The output rectangle's lines are `bpl` bytes apart in caller
// memory; a region (the part of the rectangle that lies on the page) starts at some pixel of
// each line. Kernels write a region row from its first pixel on at Row(k) and then call
// Commit(k); when the region does not start on a byte boundary the sink gives scratch rows
// and merges them in at the right bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelkit::Mdln {

struct Region {
  int64_t x0, x1, y0, y1;  // output pixels [x0, x1) x [y0, y1)
  int64_t Width() const { return x1 - x0; }
  int64_t Height() const { return y1 - y0; }
};

struct OutputTarget {
  uint8_t* base;
  ptrdiff_t bpl;
  int bits;       // 1, 4, 8 or 24
  int64_t width;  // pixels per line
  uint8_t* Line(int64_t line) const { return base + line * bpl; }
};

// Copies nbits bits from src (from its first bit) into dst from bit `offset` on; other bits of
// dst are kept. Bits count from the high bit of each byte.
void MergeBits(uint8_t* dst, int64_t offset, const uint8_t* src, int64_t nbits);
// Sets nbits bits of dst from bit `offset` on to the repeating byte `pattern`, aligned to the
// byte grid of dst (so a 4-bit pattern 0xAA sets every nibble to 0xA).
void FillBits(uint8_t* dst, int64_t offset, int64_t nbits, uint8_t pattern);

class RegionSink {
 public:
  static constexpr int kRowsAtOnce = 64;  // rows a kernel may hold before committing them

  RegionSink(const OutputTarget& target, int64_t column, int64_t width, int64_t firstLine);

  int64_t Width() const { return width_; }
  // The same region from row `first` on, as a sink of its own.
  RegionSink From(int64_t first) const {
    return RegionSink(target_, column_, width_, firstLine_ + first);
  }
  // Rows are the target's own lines: any row may be written at any time, Commit does nothing.
  bool Direct() const { return direct_; }
  int64_t RowBytes() const { return rowBytes_; }
  uint8_t* Row(int64_t k) {
    if (direct_) return target_.Line(firstLine_ + k) + column_ * target_.bits / 8;
    return scratch_.data() + static_cast<size_t>(k % kRowsAtOnce) * static_cast<size_t>(rowBytes_);
  }
  void Commit(int64_t k) {
    if (!direct_)
      MergeBits(
          target_.Line(firstLine_ + k), column_ * target_.bits,
          scratch_.data() + static_cast<size_t>(k % kRowsAtOnce) * static_cast<size_t>(rowBytes_),
          width_ * target_.bits);
  }

 private:
  OutputTarget target_;
  int64_t column_, width_, firstLine_, rowBytes_;
  bool direct_;
  std::vector<uint8_t> scratch_;
};

}  // namespace Zelkit::Mdln
