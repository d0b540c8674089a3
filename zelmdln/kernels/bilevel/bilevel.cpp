// Bi-level pages to 1-bit output at scale 1, in every orientation: rows copied 64 bits at a
// time (mirrored rows by 64-bit bit reversal), transposed orientations in cache-sized blocks by
// byte transposition and the sign-bit masks of 16 or 32 bytes at once (blank or solid stretches
// by a fill), and at a region's last few columns by 8 x 8 bit-matrix transposition. Inversion,
// polarity and fixed thresholds reduce to two masks per word.
#include "zelmdln/kernels/bilevel/bilevel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
// The vectors transpose blocks of up to 64 output rows (a tile: 64 page columns, eight bytes
// of each page row) by up to 512 output columns (a strip: as many page rows). A block is made
// in a 4 KiB buffer that stays in the first level cache and then copied out as one piece of
// each of its output rows, so that an output line is written at once rather than a few bytes
// at a time while the whole page passes (which loses the lines whenever the cache is shared).
// Inside a block, a vector holds the eight bytes of 16 (SSE2) or 32 (AVX2) page rows, that is
// of as many consecutive output columns; three rounds of unpacking gather byte b of every row
// into one vector, whose sign-bit mask is then the output bits of page column 8b, and after
// each doubling of the bytes, of the next column. A group whose bits are all white or all
// black (the margins and gaps of a text page) has one code for all its rows and skips that.

constexpr int kTileRows = RegionSink::kRowsAtOnce;
constexpr int64_t kStripColumns = 512;
constexpr int64_t kStripBytes = kStripColumns / 8;
// A strip is whole groups, with one bit per 16 columns in a 64-bit word.
static_assert(kStripColumns % 32 == 0 && kStripColumns / 16 < 64);

struct alignas(64) BlockBuffer {
  uint8_t row[kTileRows][kStripBytes];  // row p: page column low + p
};

struct BlockSource {
  // Per column of the strip (in lane order within each group of 8, so that bit 7 of a mask
  // byte is its first output pixel): the page row shown there.
  const uint8_t* const* lanes;
  int64_t offset;  // byte of those rows where the tile's page columns start
  // The bit map: 1 bits become `one`, 0 bits `zero`; when the two differ, one is ~zero.
  uint32_t one, zero;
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
// output bits of the tile's next page column: `Code` bytes of its buffer row, through the bit
// map (a group whose map gives one code for both values does not come here).
#define ZELM_STORE_ROWS(V, P, Code)                                       \
  do {                                                                    \
    const uint32_t flip = s.zero;                                         \
    for (int b = 0; b < 8; ++b) {                                         \
      V v = bytes[b];                                                     \
      for (int c = 0; c < 8; ++c, v = P##add_epi8(v, v)) {                \
        const auto m = static_cast<uint32_t>(P##movemask_epi8(v));        \
        const auto code = static_cast<Code>(m ^ flip);                    \
        std::memcpy(out + (8 * b + c) * kStripBytes, &code, sizeof code); \
      }                                                                   \
    }                                                                     \
  } while (0)

template <typename Code>
inline void FillGroup(uint8_t* out, uint32_t bits) {
  const auto code = static_cast<Code>(bits);
  for (int p = 0; p < kTileRows; ++p) std::memcpy(out + p * kStripBytes, &code, sizeof code);
}

// What a group found: its bits transposed into the buffer, or all of them 0 or 1 (and the
// buffer left as it was).
enum GroupBits { kMixed = -1, kAllZero = 0, kAllOne = 1 };

// Strip columns [x, x + 16) into `out`, the buffer from their first byte on.
GroupBits TransposeGroupSse2(const BlockSource& s, int64_t x, uint8_t* out) {
  __m128i a[16], bytes[8];
  for (int lane = 0; lane < 16; ++lane) a[lane] = Load8(s.lanes[x + lane] + s.offset);
  __m128i any = a[0], all = a[0];
  for (int lane = 1; lane < 16; ++lane) {
    any = _mm_or_si128(any, a[lane]);
    all = _mm_and_si128(all, a[lane]);
  }
  if (_mm_cvtsi128_si64(any) == 0) return kAllZero;
  if (_mm_cvtsi128_si64(all) == -1) return kAllOne;
  ZELM_GATHER_BYTES(__m128i, _mm_);
  ZELM_STORE_ROWS(__m128i, _mm_, uint16_t);
  return kMixed;
}

// Strip columns [x, x + 32): the low 128 bits of each vector hold the first 16 page rows, the
// high 128 bits the next 16, and every unpacking stays within its half.
__attribute__((target("avx2"))) GroupBits TransposeGroupAvx2(const BlockSource& s, int64_t x,
                                                             uint8_t* out) {
  __m256i a[16], bytes[8];
  for (int lane = 0; lane < 16; ++lane)
    a[lane] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(s.lanes[x + lane] + s.offset)),
                                      Load8(s.lanes[x + lane + 16] + s.offset), 1);
  __m256i any = a[0], all = a[0];
  for (int lane = 1; lane < 16; ++lane) {
    any = _mm256_or_si256(any, a[lane]);
    all = _mm256_and_si256(all, a[lane]);
  }
  // The loads fill the low eight bytes of each half.
  const __m256i loaded = _mm256_setr_epi64x(-1, 0, -1, 0);
  if (_mm256_testz_si256(any, loaded)) return kAllZero;
  if (_mm256_testc_si256(all, loaded)) return kAllOne;
  ZELM_GATHER_BYTES(__m256i, _mm256_);
  ZELM_STORE_ROWS(__m256i, _mm256_, uint32_t);
  return kMixed;
}
#undef ZELM_GATHER_BYTES
#undef ZELM_STORE_ROWS

// Strip columns [0, columns) (a multiple of 16) of a tile into the buffer. A block whose bits
// all have one code (blank paper, mostly) is not written: the result is then that code's
// byte, for the caller to fill the output rows with; otherwise kMixed.
int TransposeBlock(const BlockSource& s, int64_t columns, BlockBuffer& buffer) {
  if (s.one == s.zero) return static_cast<uint8_t>(s.one);  // every bit has the same code
  // Per 16 columns: whether their bits were all 0 or all 1, by GroupBits.
  uint64_t uniform[2] = {0, 0};
  bool mixed = false;
  auto note = [&](GroupBits found, int64_t x, int units) {
    if (found == kMixed)
      mixed = true;
    else
      uniform[found] |= ((uint64_t{1} << units) - 1) << (x >> 4);
  };
  int64_t x = 0;
  if (SimdLevel() == Simd::Avx2)
    for (; x + 32 <= columns; x += 32) note(TransposeGroupAvx2(s, x, &buffer.row[0][x >> 3]), x, 2);
  for (; x < columns; x += 16) note(TransposeGroupSse2(s, x, &buffer.row[0][x >> 3]), x, 1);
  const uint64_t units = (uint64_t{1} << (columns >> 4)) - 1;
  if (!mixed && uniform[kAllZero] == units) return static_cast<uint8_t>(s.zero);
  if (!mixed && uniform[kAllOne] == units) return static_cast<uint8_t>(s.one);
  for (int found : {kAllZero, kAllOne})
    for (uint64_t left = uniform[found]; left; left &= left - 1) {
      const int unit = __builtin_ctzll(left);
      FillGroup<uint16_t>(&buffer.row[0][2 * unit], found == kAllOne ? s.one : s.zero);
    }
  return kMixed;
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

// A tile of output rows [k0, k0 + count): page columns [low, low + count), page column low + p
// shown in output row k0 + p (k0 + count - 1 - p when mirrored).
struct Tile {
  int64_t k0;
  int count;
  int64_t low;
  uint8_t* out[kTileRows];  // by output row
};

// The strip of region columns [x, x + columns) of a tile, through the vectors. When the tile's
// page columns do not start on a byte, their eight bytes of each page row are first shifted
// into `staging`.
struct StripWork {
  const Job& j;
  const std::vector<const uint8_t*>& lanes;
  const BitMap& map;
  BlockBuffer& buffer;
  std::vector<uint64_t>& staging;
  std::vector<const uint8_t*>& staged;

  void Run(const Tile& t, int64_t x, int64_t columns) {
    const PageLayout& l = j.page.layout;
    BlockSource s{lanes.data() + x, t.low >> 3, static_cast<uint32_t>(map.one),
                  static_cast<uint32_t>(map.zero)};
    // The lines the tile eight on will read (the next 64 bytes of the page rows, or the
    // previous ones when mirrored): an eighth of them per tile, so that the page's lines are on
    // their way before the strip's first tile of them needs them.
    const auto ahead = static_cast<uintptr_t>((t.low >> 3) + (j.orientation.flipX ? -64 : 64));
    for (int64_t i = (t.k0 / kTileRows) & 7; i < columns; i += 8)
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(lanes[x + i]) + ahead),
                   _MM_HINT_T0);
    if (!AlignedTile(l, t.low)) {
      for (int64_t i = 0; i < columns; ++i)
        staging[static_cast<size_t>(i)] = __builtin_bswap64(BitsAt(lanes[x + i], l.stride, t.low));
      s.lanes = staged.data();
      s.offset = 0;
    }
    const int fill = TransposeBlock(s, columns, buffer);
    const auto bytes = static_cast<size_t>(columns >> 3);
    const int64_t at = x >> 3;
    const bool mirrored = j.orientation.flipX;
    auto line = [&](int p) { return t.out[mirrored ? t.count - 1 - p : p] + at; };
    if (fill != kMixed)
      for (int p = 0; p < t.count; ++p) std::memset(line(p), fill, bytes);
    else if (bytes == kStripBytes)  // a whole strip: a copy of fixed size, in vectors
      for (int p = 0; p < t.count; ++p) std::memcpy(line(p), buffer.row[p], kStripBytes);
    else
      for (int p = 0; p < t.count; ++p) std::memcpy(line(p), buffer.row[p], bytes);
  }
};

// Output columns [x, x + 8) or to the region's end, which the vectors leave: the eight page
// words of the tile's columns make eight 8 x 8 blocks, each block's transpose one byte of
// eight output rows.
void TransposeByte(const Job& j, const Region& r, const BitMap& map, const Tile& t, int64_t x) {
  const PageLayout& l = j.page.layout;
  const Orientation& o = j.orientation;
  const int cols = static_cast<int>(std::min<int64_t>(8, r.Width() - x));
  const int n = t.count;
  uint64_t words[8] = {};
  for (int c = 0; c < cols; ++c) {
    const int64_t ox = r.x0 + x + c;
    uint64_t w = BitsAt(j.page.Row(o.flipY ? l.height - 1 - ox : ox), l.stride, t.low);
    if (o.flipX) w = ReverseBits64(w) << (64 - n);  // bit i: output row k0 + i
    words[c] = w;
  }
  TransposeBytes(words);  // words[m] now holds byte m of every page row: block m
  for (int m = 0; m * 8 < n; ++m) {
    const uint64_t block = map.Apply(Transpose8x8(words[m]));
    const int rowsOfBlock = std::min(8, n - 8 * m);
    for (int i = 0; i < rowsOfBlock; ++i)
      t.out[8 * m + i][x >> 3] = static_cast<uint8_t>(block >> (56 - 8 * i));
  }
}

// Orientations 5 to 8: output row Y is page column Y (or W-1-Y), output column X page row X
// (or H-1-X). The output is made in tiles of 64 rows. Their columns run through the vector
// blocks in strips of 512; the columns the vectors leave (fewer than 16 at the region's end)
// go through 8 x 8 bit-matrix transposition on words, a byte column at a time.
void RenderTransposed(const Job& j, const Region& r, RegionSink& sink) {
  const BitMap map = BilevelBitMap(j);
  const PageLayout& l = j.page.layout;
  const int64_t width = r.Width();
  const int64_t groups = width & ~int64_t{15};  // columns the vectors transpose
  std::vector<const uint8_t*> lanes;
  LaneRows(j, r, groups, lanes);
  auto buffer = std::make_unique<BlockBuffer>();
  std::vector<uint64_t> staging(static_cast<size_t>(kStripColumns));
  std::vector<const uint8_t*> staged(staging.size());
  for (size_t i = 0; i < staging.size(); ++i)
    staged[i] = reinterpret_cast<const uint8_t*>(&staging[i]);
  StripWork strips{j, lanes, map, *buffer, staging, staged};

  auto tileAt = [&](int64_t k0, Tile& t) {
    t.k0 = k0;
    t.count = static_cast<int>(std::min<int64_t>(kTileRows, r.Height() - k0));
    const int64_t y0 = r.y0 + k0;
    t.low = j.orientation.flipX ? l.width - y0 - t.count : y0;
    for (int i = 0; i < t.count; ++i) t.out[i] = sink.Row(k0 + i);
  };
  auto allStrips = [&](const Tile& t) {
    for (int64_t x = 0; x < groups; x += kStripColumns)
      strips.Run(t, x, std::min(kStripColumns, groups - x));
  };
  Tile t;
  if (sink.Direct()) {
    // Strip by strip down all tiles: a strip's page rows stay in the caches for the eight
    // tiles that read each of their lines.
    for (int64_t x = 0; x < groups; x += kStripColumns)
      for (int64_t k0 = 0; k0 < r.Height(); k0 += kTileRows) {
        tileAt(k0, t);
        strips.Run(t, x, std::min(kStripColumns, groups - x));
      }
  }
  for (int64_t k0 = 0; k0 < r.Height(); k0 += kTileRows) {
    tileAt(k0, t);
    if (!sink.Direct()) allStrips(t);  // scratch rows: the tile is done before the next one
    for (int64_t x = groups; x < width; x += 8) TransposeByte(j, r, map, t, x);
    for (int i = 0; i < t.count; ++i) sink.Commit(k0 + i);
  }
}

}  // namespace

const Kernel kBilevelRows{"bilevel-rows", FitRows, RenderRows};
const Kernel kBilevelTransposed{"bilevel-transposed", FitTransposed, RenderTransposed};

}  // namespace Zelkit::Mdln
