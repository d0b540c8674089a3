// Bi-level pages to 1-bit output at scale 1, in every orientation: rows copied 64 bits at a
// time (mirrored rows by 64-bit bit reversal), transposed orientations by 8 x 8 bit-matrix
// transposition. Inversion, polarity and fixed thresholds reduce to two masks per word.
#include "zelmdln/kernels/bilevel/bilevel.h"

#include <algorithm>
#include <cstring>

#include "zelmdln/kernels/common.h"

namespace zelm {
namespace {

bool Applies(const Job& j) {
  return j.source == Source::Bilevel && j.output == Output::Bw1 && IsOneToOne(j.x) &&
         IsOneToOne(j.y) && HasLevelCodes(j);
}

// Copies `width` bits of `src` from bit `first` on to `dst`, through the map.
void CopyBits(const uint8_t* src, int64_t srcBytes, int64_t first, int64_t width, const BitMap& map,
              uint8_t* dst) {
  if ((first & 7) == 0) {
    // Byte-aligned: a copy, an inversion or a fill, a vector at a time.
    const uint8_t* s = src + (first >> 3);
    const auto bytes = static_cast<size_t>((width + 7) >> 3);
    if (map.one == map.zero) {
      std::memset(dst, map.one ? 0xFF : 0x00, bytes);
    } else if (map.one == ~0ull) {
      std::memcpy(dst, s, bytes);
    } else {
      for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~s[i]);
    }
    return;
  }
  int64_t i = 0;
  for (; i + 64 <= width; i += 64)
    StoreBE64(dst + (i >> 3), map.Apply(BitsAt(src, srcBytes, first + i)));
  if (i < width) {
    StoreBE(dst + (i >> 3), map.Apply(BitsAt(src, srcBytes, first + i)),
            static_cast<int>((width - i + 7) >> 3));
  }
}

// Output bit i is source bit last - i, for i < width.
void CopyBitsMirrored(const uint8_t* src, int64_t srcBytes, int64_t last, int64_t width,
                      const BitMap& map, uint8_t* dst) {
  int64_t i = 0;
  for (; i < width; i += 64) {
    const int64_t n = std::min<int64_t>(64, width - i);
    const int64_t start = last - i - n + 1;  // lowest source bit of this chunk
    uint64_t v = BitsAt(src, srcBytes, start);
    v = ReverseBits64(v) << (64 - n);
    v = map.Apply(v);
    if (n == 64)
      StoreBE64(dst + (i >> 3), v);
    else
      StoreBE(dst + (i >> 3), v, static_cast<int>((n + 7) >> 3));
  }
}

Region FitRows(const Job& j, const Region& r) {
  return Applies(j) && !j.orientation.transpose ? r : Region{r.x0, r.x0, r.y0, r.y0};
}

// Orientations 1 to 4: output row Y is page row Y or H-1-Y, read forward or backward.
void RenderRows(const Job& j, const Region& r, RegionSink& sink) {
  const BitMap map = BilevelBitMap(j);
  const PageLayout& l = j.page.layout;
  for (int64_t k = 0; k < r.Height(); ++k) {
    const int64_t y = r.y0 + k;
    const uint8_t* src = j.page.Row(j.orientation.flipY ? l.height - 1 - y : y);
    if (j.orientation.flipX)
      CopyBitsMirrored(src, l.stride, l.width - 1 - r.x0, r.Width(), map, sink.Row(k));
    else
      CopyBits(src, l.stride, r.x0, r.Width(), map, sink.Row(k));
    sink.Commit(k);
  }
}

Region FitTransposed(const Job& j, const Region& r) {
  return Applies(j) && j.orientation.transpose ? r : Region{r.x0, r.x0, r.y0, r.y0};
}

// The 8 x 8 byte matrix whose row c is w[c] (byte 0 the high byte), transposed in place.
inline void TransposeBytes(uint64_t w[8]) {
  for (int c = 0; c < 4; ++c) {
    const uint64_t a = w[c], b = w[c + 4];
    w[c] = (a & 0xFFFFFFFF00000000ull) | (b >> 32);
    w[c + 4] = (a << 32) | (b & 0x00000000FFFFFFFFull);
  }
  for (int c : {0, 1, 4, 5}) {
    const uint64_t a = w[c], b = w[c + 2];
    w[c] = (a & 0xFFFF0000FFFF0000ull) | ((b >> 16) & 0x0000FFFF0000FFFFull);
    w[c + 2] = ((a << 16) & 0xFFFF0000FFFF0000ull) | (b & 0x0000FFFF0000FFFFull);
  }
  for (int c = 0; c < 8; c += 2) {
    const uint64_t a = w[c], b = w[c + 1];
    w[c] = (a & 0xFF00FF00FF00FF00ull) | ((b >> 8) & 0x00FF00FF00FF00FFull);
    w[c + 1] = ((a << 8) & 0xFF00FF00FF00FF00ull) | (b & 0x00FF00FF00FF00FFull);
  }
}

// Orientations 5 to 8: output row Y is page column Y (or W-1-Y), output column X page row X
// (or H-1-X). A tile of up to 256 output rows is as many page columns: eight page rows give
// eight 64-bit words per 64 of those columns, the eight words make eight 8 x 8 blocks, and
// each block's transpose is one byte of eight output rows. So a page row is read in runs of
// 32 bytes, once per tile.
void RenderTransposed(const Job& j, const Region& r, RegionSink& sink) {
  constexpr int kTile = RegionSink::kRowsAtOnce;
  const BitMap map = BilevelBitMap(j);
  const PageLayout& l = j.page.layout;
  const Orientation& o = j.orientation;
  const int64_t width = r.Width();
  for (int64_t k0 = 0; k0 < r.Height(); k0 += kTile) {
    const int rows = static_cast<int>(std::min<int64_t>(kTile, r.Height() - k0));
    const int64_t y0 = r.y0 + k0;  // first output row of the tile
    uint8_t* out[kTile];
    for (int i = 0; i < rows; ++i) out[i] = sink.Row(k0 + i);
    const int passes = (rows + 63) / 64;
    int64_t lowColumn[kTile / 64];
    int count[kTile / 64];
    for (int q = 0; q < passes; ++q) {
      count[q] = std::min(64, rows - 64 * q);
      const int64_t first = y0 + 64 * q;
      lowColumn[q] = o.flipX ? l.width - first - count[q] : first;
    }
    int64_t x = 0;
    // 64 output columns at a time: the eight blocks of one row group are transposed as bytes
    // again, so each output row gets one 64-bit store.
    for (; x + 64 <= width; x += 64) {
      for (int q = 0; q < passes; ++q) {
        const int n = count[q];
        uint64_t blocks[8][8];  // [row group m][column group g]
        for (int g = 0; g < 8; ++g) {
          uint64_t words[8];
          for (int c = 0; c < 8; ++c) {
            const int64_t ox = r.x0 + x + 8 * g + c;
            uint64_t w =
                BitsAt(j.page.Row(o.flipY ? l.height - 1 - ox : ox), l.stride, lowColumn[q]);
            if (o.flipX) w = ReverseBits64(w) << (64 - n);
            words[c] = w;
          }
          TransposeBytes(words);
          for (int m = 0; m < 8; ++m) blocks[m][g] = map.Apply(Transpose8x8(words[m]));
        }
        uint8_t** lines = out + 64 * q;
        for (int m = 0; m * 8 < n; ++m) {
          TransposeBytes(blocks[m]);  // blocks[m][i]: the 64 bits of output row 8m + i
          const int rowsOfBlock = std::min(8, n - 8 * m);
          for (int i = 0; i < rowsOfBlock; ++i)
            StoreBE64(lines[8 * m + i] + (x >> 3), blocks[m][i]);
        }
      }
    }
    for (; x < width; x += 8) {
      const int cols = static_cast<int>(std::min<int64_t>(8, width - x));
      const uint8_t* src[8];
      for (int c = 0; c < cols; ++c) {
        const int64_t ox = r.x0 + x + c;
        src[c] = j.page.Row(o.flipY ? l.height - 1 - ox : ox);
      }
      for (int q = 0; q < passes; ++q) {
        // Output rows y0 + 64q + i, i < n, are bits i of the words of this pass.
        const int n = count[q];
        uint64_t words[8] = {};
        for (int c = 0; c < cols; ++c) {
          uint64_t w = BitsAt(src[c], l.stride, lowColumn[q]);
          if (o.flipX) w = ReverseBits64(w) << (64 - n);
          words[c] = w;
        }
        TransposeBytes(words);  // words[m] now holds byte m of every page row: block m
        uint8_t** lines = out + 64 * q;
        for (int m = 0; m * 8 < n; ++m) {
          const uint64_t block = map.Apply(Transpose8x8(words[m]));
          const int rowsOfBlock = std::min(8, n - 8 * m);
          for (int i = 0; i < rowsOfBlock; ++i)
            lines[8 * m + i][x >> 3] = static_cast<uint8_t>(block >> (56 - 8 * i));
        }
      }
    }
    for (int i = 0; i < rows; ++i) sink.Commit(k0 + i);
  }
}

}  // namespace

const Kernel kBilevelRows{"bilevel-rows", FitRows, RenderRows};
const Kernel kBilevelTransposed{"bilevel-transposed", FitTransposed, RenderTransposed};

}  // namespace zelm
