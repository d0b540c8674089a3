// Bi-level pages to 1-bit output at scale 1, in every orientation: rows copied 64 bits at a
// time (mirrored rows by 64-bit bit reversal), transposed orientations by 8 x 8 bit-matrix
// transposition, or where vectors serve, by byte transposition and the sign-bit masks of 16 or
// 32 bytes at once (the same instructions for any content). Inversion, polarity and fixed
// thresholds reduce to two masks per word.
#include "zelmdln/kernels/bilevel/bilevel.h"

#include <algorithm>
#include <cstring>

#include "zelmdln/kernels/common.h"

#include <immintrin.h>

namespace Zelkit::Mdln {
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
  if (!j.orientation.flipX && (r.x0 & 7) == 0 && map.one == ~0ull && map.zero == 0) {
    // Plain copies of whole bytes (bands and tiles of a page): nothing to decide per row.
    const auto bytes = static_cast<size_t>((r.Width() + 7) >> 3);
    for (int64_t k = 0; k < r.Height(); ++k) {
      const int64_t y = r.y0 + k;
      std::memcpy(sink.Row(k), j.page.Row(j.orientation.flipY ? l.height - 1 - y : y) + (r.x0 >> 3),
                  bytes);
      sink.Commit(k);
    }
    return;
  }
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

// ---- Vector transposition ---------------------------------------------------------------
//
// A tile of output rows is up to 64 page columns from `low` on: eight bytes of each page row.
// A vector holds those eight bytes for 16 (SSE2) or 32 (AVX2) page rows, that is for as many
// consecutive output columns; three rounds of unpacking gather byte b of every row into one
// vector, whose sign-bit mask is then the output bits of page column 8b, and after each
// doubling of the bytes, of the next column.

struct TransposeTile {
  // Per region column (in lane order within each group of 8, so that bit 7 of a mask byte is
  // its first output pixel): the tile's eight page bytes of the page row shown there.
  const uint8_t* const* lanes;
  int64_t offset;  // byte of those rows where the tile's columns start
  // Per bit p of those 64 (page column low + p): its output row, or null past the tile.
  uint8_t* const* rows;
  uint32_t one, zero;  // the bit map
};

// The eight bytes at p as one vector element.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The same unpacking for both vector widths (a macro: the AVX2 body must be compiled for its
// target, which a shared template cannot be).
#define ZELM_GATHER_BYTES(V, P)                                                   \
  do {                                                                            \
    V u[8], v[8], w[8];                                                           \
    for (int k = 0; k < 8; ++k) u[k] = P##unpacklo_epi8(a[2 * k], a[2 * k + 1]);  \
    for (int k = 0; k < 4; ++k) { /* rows 4k..4k+3: bytes 0-3, bytes 4-7 */       \
      v[2 * k] = P##unpacklo_epi16(u[2 * k], u[2 * k + 1]);                       \
      v[2 * k + 1] = P##unpackhi_epi16(u[2 * k], u[2 * k + 1]);                   \
    }                                                                             \
    for (int h = 0; h < 2; ++h)     /* rows 8h..8h+7 */                           \
      for (int q = 0; q < 2; ++q) { /* bytes 4q, 4q+1 and 4q+2, 4q+3 */           \
        w[4 * h + 2 * q] = P##unpacklo_epi32(v[4 * h + q], v[4 * h + 2 + q]);     \
        w[4 * h + 2 * q + 1] = P##unpackhi_epi32(v[4 * h + q], v[4 * h + 2 + q]); \
      }                                                                           \
    for (int pair = 0; pair < 4; ++pair) { /* bytes 2 pair, 2 pair + 1 */         \
      bytes[2 * pair] = P##unpacklo_epi64(w[pair], w[4 + pair]);                  \
      bytes[2 * pair + 1] = P##unpackhi_epi64(w[pair], w[4 + pair]);              \
    }                                                                             \
  } while (0)

// Then the sign-bit masks of each vector, and after each doubling of its bytes, are the
// output bits of the tile's next page column: `Code` bytes of its row, through the bit map.
#define ZELM_STORE_ROWS(V, P, Code)                                       \
  do {                                                                    \
    const int64_t at = x >> 3;                                            \
    for (int b = 0; b < 8; ++b) {                                         \
      V v = bytes[b];                                                     \
      for (int s = 0; s < 8; ++s, v = P##add_epi8(v, v)) {                \
        uint8_t* row = t.rows[8 * b + s];                                 \
        if (!row) continue;                                               \
        const auto m = static_cast<uint32_t>(P##movemask_epi8(v));        \
        const auto code = static_cast<Code>((m & t.one) | (~m & t.zero)); \
        std::memcpy(row + at, &code, sizeof code);                        \
      }                                                                   \
    }                                                                     \
  } while (0)

// Region columns [x, x + 16) of the tile.
void TransposeGroupSse2(const TransposeTile& t, int64_t x) {
  __m128i a[16], bytes[8];
  for (int lane = 0; lane < 16; ++lane) a[lane] = Load8(t.lanes[x + lane] + t.offset);
  ZELM_GATHER_BYTES(__m128i, _mm_);
  ZELM_STORE_ROWS(__m128i, _mm_, uint16_t);
}

// Region columns [x, x + 32): the low 128 bits of each vector hold the first 16 page rows,
// the high 128 bits the next 16, and every unpacking stays within its half.
__attribute__((target("avx2"))) void TransposeGroupAvx2(const TransposeTile& t, int64_t x) {
  __m256i a[16], bytes[8];
  for (int lane = 0; lane < 16; ++lane)
    a[lane] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(t.lanes[x + lane] + t.offset)),
                                      Load8(t.lanes[x + lane + 16] + t.offset), 1);
  ZELM_GATHER_BYTES(__m256i, _mm256_);
  ZELM_STORE_ROWS(__m256i, _mm256_, uint32_t);
}

// Page rows of region columns [0, groups), in lane order.
void LaneRows(const Job& j, const Region& r, int64_t groups, std::vector<const uint8_t*>& lanes) {
  const PageLayout& l = j.page.layout;
  lanes.resize(static_cast<size_t>(groups));
  for (int64_t i = 0; i < groups; ++i) {
    const int64_t ox = r.x0 + i;
    lanes[(i & ~7) + 7 - (i & 7)] = j.page.Row(j.orientation.flipY ? l.height - 1 - ox : ox);
  }
}

// Whether a tile's page columns [low, low + 64) start on a byte inside every row, so that the
// vectors read the page's own bytes.
bool AlignedTile(const PageLayout& l, int64_t low) {
  return (low & 7) == 0 && (low >> 3) + 8 <= l.stride;
}

// The tile of output rows [k0, k0 + count), page columns [low, low + count), over region
// columns [0, groups) (a multiple of 16) in vector groups. `rowLanes` are the page rows of
// LaneRows; when the columns are not byte-aligned, their bytes are first shifted into
// `staging`, eight per row.
void TransposeVectors(const Job& j, const BitMap& map, int64_t low, int count, uint8_t* const* out,
                      int64_t groups, const std::vector<const uint8_t*>& rowLanes,
                      std::vector<const uint8_t*>& stagedLanes, std::vector<uint8_t>& staging) {
  const PageLayout& l = j.page.layout;
  const uint8_t* const* lanes = rowLanes.data();
  int64_t offset = low >> 3;
  if (!AlignedTile(l, low)) {
    staging.resize(static_cast<size_t>(groups) * 8);
    stagedLanes.resize(static_cast<size_t>(groups));
    for (int64_t i = 0; i < groups; ++i) {
      const uint64_t v = __builtin_bswap64(BitsAt(rowLanes[i], l.stride, low));
      std::memcpy(&staging[8 * i], &v, 8);
      stagedLanes[i] = &staging[8 * i];
    }
    lanes = stagedLanes.data();
    offset = 0;
  }
  uint8_t* rows[64];
  for (int p = 0; p < 64; ++p)
    rows[p] = p < count ? out[j.orientation.flipX ? count - 1 - p : p] : nullptr;
  const TransposeTile t{lanes, offset, rows, static_cast<uint32_t>(map.one),
                        static_cast<uint32_t>(map.zero)};
  int64_t x = 0;
  if (SimdLevel() == Simd::Avx2)
    for (; x + 32 <= groups; x += 32) TransposeGroupAvx2(t, x);
  for (; x < groups; x += 16) TransposeGroupSse2(t, x);
}
#undef ZELM_GATHER_BYTES
#undef ZELM_STORE_ROWS

// Orientations 5 to 8: output row Y is page column Y (or W-1-Y), output column X page row X
// (or H-1-X). A tile of up to 256 output rows is as many page columns: eight page rows give
// eight 64-bit words per 64 of those columns, the eight words make eight 8 x 8 blocks, and
// each block's transpose is one byte of eight output rows. So a page row is read in runs of
// 32 bytes, once per tile.
// For output rows that are the target's own lines: the vector part of up to eight aligned
// tiles at once, so that each 64-byte run of a page row is read once for all eight (a tile
// uses 8 bytes of it). Returns, per tile, whether it is done.
std::vector<bool> TransposeAlignedTiles(const Job& j, const Region& r, const BitMap& map,
                                        int64_t groups, const std::vector<const uint8_t*>& lanes,
                                        RegionSink& sink) {
  constexpr int kTile = RegionSink::kRowsAtOnce, kTogether = 8;
  const PageLayout& l = j.page.layout;
  const int64_t tiles = (r.Height() + kTile - 1) / kTile;
  std::vector<bool> done(static_cast<size_t>(tiles), false);
  uint8_t* rows[kTogether][64];
  for (int64_t first = 0; first < tiles; first += kTogether) {
    TransposeTile batch[kTogether];
    int n = 0;
    for (int64_t tile = first; tile < std::min(tiles, first + kTogether); ++tile) {
      const int64_t k0 = tile * kTile;
      const int count = static_cast<int>(std::min<int64_t>(kTile, r.Height() - k0));
      const int64_t y0 = r.y0 + k0;
      const int64_t low = j.orientation.flipX ? l.width - y0 - count : y0;
      if (!AlignedTile(l, low)) continue;
      for (int p = 0; p < 64; ++p)
        rows[n][p] = p < count ? sink.Row(k0 + (j.orientation.flipX ? count - 1 - p : p)) : nullptr;
      batch[n] = {lanes.data(), low >> 3, rows[n], static_cast<uint32_t>(map.one),
                  static_cast<uint32_t>(map.zero)};
      ++n;
      done[static_cast<size_t>(tile)] = true;
    }
    int64_t x = 0;
    // The page lines of the batch a few groups ahead: the rows are too far apart for the
    // hardware to see the pattern when the page is not in the caches.
    constexpr int64_t kAhead = 96;
    auto prefetch = [&](int64_t from, int64_t to) {
      if (n > 0)
        for (int64_t i = from; i < std::min(to, groups); ++i)
          _mm_prefetch(reinterpret_cast<const char*>(lanes[i] + batch[0].offset), _MM_HINT_T0);
    };
    // And the output lines: a group writes a few bytes of each of the batch's rows, so
    // every store would wait for its line. Each group asks for a share of the rows' lines
    // 64 bytes on, so that all are on their way before the groups get there.
    auto prefetchOut = [&](int64_t x, int64_t step) {
      const int64_t perLine = 512 / step;  // groups that write 64 bytes of each row
      const int64_t share = (n * 64 + perLine - 1) / perLine;
      const int64_t first = (x / step) % perLine * share;
      for (int64_t i = first; i < std::min<int64_t>(n * 64, first + share); ++i)
        if (const uint8_t* row = batch[i / 64].rows[i % 64])
          __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) +
                                                           static_cast<uintptr_t>((x >> 3) + 64)),
                             1, 3);
    };
    prefetch(0, kAhead);
    if (SimdLevel() == Simd::Avx2)
      for (; x + 32 <= groups; x += 32) {
        prefetch(x + kAhead, x + kAhead + 32);
        prefetchOut(x, 32);
        for (int t = 0; t < n; ++t) TransposeGroupAvx2(batch[t], x);
      }
    for (; x < groups; x += 16) {
      prefetch(x + kAhead, x + kAhead + 16);
      prefetchOut(x, 16);
      for (int t = 0; t < n; ++t) TransposeGroupSse2(batch[t], x);
    }
  }
  return done;
}

// The columns of a tile that the vectors leave, as 64-bit words: the tile's page columns are
// `passes` runs of count[q] columns from lowColumn[q] on, shown in output rows out[64 q + i].
struct WordTile {
  int passes;
  const int* count;
  const int64_t* lowColumn;
  uint8_t** out;
};

// Output columns [x, x + 64): the eight 8 x 8 blocks of a row group are transposed as bytes
// again, so each output row gets one 64-bit store.
void TransposeWords(const Job& j, const Region& r, const BitMap& map, const WordTile& t,
                    int64_t x) {
  const PageLayout& l = j.page.layout;
  const Orientation& o = j.orientation;
  for (int q = 0; q < t.passes; ++q) {
    const int n = t.count[q];
    uint64_t blocks[8][8];  // [row group m][column group g]
    for (int g = 0; g < 8; ++g) {
      uint64_t words[8];
      for (int c = 0; c < 8; ++c) {
        const int64_t ox = r.x0 + x + 8 * g + c;
        uint64_t w = BitsAt(j.page.Row(o.flipY ? l.height - 1 - ox : ox), l.stride, t.lowColumn[q]);
        if (o.flipX) w = ReverseBits64(w) << (64 - n);
        words[c] = w;
      }
      TransposeBytes(words);
      for (int m = 0; m < 8; ++m) blocks[m][g] = map.Apply(Transpose8x8(words[m]));
    }
    uint8_t** lines = t.out + 64 * q;
    for (int m = 0; m * 8 < n; ++m) {
      TransposeBytes(blocks[m]);  // blocks[m][i]: the 64 bits of output row 8m + i
      const int rowsOfBlock = std::min(8, n - 8 * m);
      for (int i = 0; i < rowsOfBlock; ++i) StoreBE64(lines[8 * m + i] + (x >> 3), blocks[m][i]);
    }
  }
}

// Output columns [x, x + 8) or to the region's end: one 8 x 8 block per row group.
void TransposeByte(const Job& j, const Region& r, const BitMap& map, const WordTile& t, int64_t x) {
  const PageLayout& l = j.page.layout;
  const Orientation& o = j.orientation;
  const int cols = static_cast<int>(std::min<int64_t>(8, r.Width() - x));
  const uint8_t* src[8];
  for (int c = 0; c < cols; ++c) {
    const int64_t ox = r.x0 + x + c;
    src[c] = j.page.Row(o.flipY ? l.height - 1 - ox : ox);
  }
  for (int q = 0; q < t.passes; ++q) {
    // Output rows y0 + 64q + i, i < n, are bits i of the words of this pass.
    const int n = t.count[q];
    uint64_t words[8] = {};
    for (int c = 0; c < cols; ++c) {
      uint64_t w = BitsAt(src[c], l.stride, t.lowColumn[q]);
      if (o.flipX) w = ReverseBits64(w) << (64 - n);
      words[c] = w;
    }
    TransposeBytes(words);  // words[m] now holds byte m of every page row: block m
    uint8_t** lines = t.out + 64 * q;
    for (int m = 0; m * 8 < n; ++m) {
      const uint64_t block = map.Apply(Transpose8x8(words[m]));
      const int rowsOfBlock = std::min(8, n - 8 * m);
      for (int i = 0; i < rowsOfBlock; ++i)
        lines[8 * m + i][x >> 3] = static_cast<uint8_t>(block >> (56 - 8 * i));
    }
  }
}

void RenderTransposed(const Job& j, const Region& r, RegionSink& sink) {
  constexpr int kTile = RegionSink::kRowsAtOnce;
  static_assert(kTile == 64, "a tile is one pass of 64 page columns");
  const BitMap map = BilevelBitMap(j);
  const PageLayout& l = j.page.layout;
  const int64_t width = r.Width();
  const int64_t groups = width & ~int64_t{15};  // columns the vector code transposes
  std::vector<const uint8_t*> rowLanes, stagedLanes;
  std::vector<uint8_t> staging;
  LaneRows(j, r, groups, rowLanes);
  std::vector<bool> vectorsDone;
  if (sink.Direct() && groups > 0)
    vectorsDone = TransposeAlignedTiles(j, r, map, groups, rowLanes, sink);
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
      lowColumn[q] = j.orientation.flipX ? l.width - first - count[q] : first;
    }
    if (vectorsDone.empty() || !vectorsDone[static_cast<size_t>(k0 / kTile)])
      TransposeVectors(j, map, lowColumn[0], count[0], out, groups, rowLanes, stagedLanes, staging);
    const WordTile tile{passes, count, lowColumn, out};
    int64_t x = groups;
    for (; x + 64 <= width; x += 64) TransposeWords(j, r, map, tile, x);
    for (; x < width; x += 8) TransposeByte(j, r, map, tile, x);
    for (int i = 0; i < rows; ++i) sink.Commit(k0 + i);
  }
}

}  // namespace

const Kernel kBilevelRows{"bilevel-rows", FitRows, RenderRows};
const Kernel kBilevelTransposed{"bilevel-transposed", FitTransposed, RenderTransposed};

}  // namespace Zelkit::Mdln
