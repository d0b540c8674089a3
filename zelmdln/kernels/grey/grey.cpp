// 8-bit grey pages: area reduction by integer factors (column sums over the block rows, then
// block sums through one code table), thresholding to 1 bit (a single compare per pixel, 16
// pixels per vector step, because any level rule is a step in the raw level), ordered
// dithering, and copies through the level table.
#include "zelmdln/kernels/grey/grey.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "zelmdln/kernels/common.h"

#include <immintrin.h>

namespace Zelkit::Mdln {
namespace {

bool GrayAtScaleOne(const Job& j) {
  return j.source == Source::Gray8 && IsIdentity(j.orientation) && IsOneToOne(j.x) &&
         IsOneToOne(j.y);
}

// Codes indexed by the stored sample (the level table read through the photometric).
void RawCodes(const Job& j, uint8_t raw[256]) {
  uint8_t codes[256];
  LevelCodes(j, codes);
  for (int v = 0; v < 256; ++v) raw[v] = codes[j.grayWhiteIsZero ? 255 - v : v];
}

const Region kNone{0, 0, 0, 0};

// ---- Area reduction ---------------------------------------------------------------------

int64_t FactorOf(const Axis& a) {
  return IsOneToOne(a) ? 1 : ReductionFactor(a);
}

Region FitReduce(const Job& j, const Region& r) {
  if (j.source != Source::Gray8 || !IsIdentity(j.orientation) || !j.average || !HasLevelCodes(j) ||
      j.outputBits > 8)
    return kNone;
  const int64_t kx = FactorOf(j.x), ky = FactorOf(j.y);
  if (kx < 1 || ky < 1 || kx > 16 || ky > 16 || kx * ky == 1) return kNone;
  // Whole rows of blocks, and in them the last block of the page's width even when it is cut
  // (a page of odd width would otherwise leave a column of single pixels to the general path).
  const Region part{r.x0, std::min(r.x1, j.x.outputLength), r.y0,
                    std::min(r.y1, j.page.layout.height / ky)};
  return part.Width() > 0 && part.Height() > 0 ? part : kNone;
}

// Columns of the region whose blocks lie wholly on the page (the rest is one cut block).
int64_t WholeBlocks(const Job& j, const Region& r, int64_t kx) {
  return std::min(r.Width(), j.page.layout.width / kx - r.x0);
}

// The code of output row `row`'s block at region column x, cut by the page's right edge.
uint8_t CutBlock(const Job& j, const Region& r, int64_t kx, int64_t ky, int64_t row, int64_t x,
                 const uint8_t* codes) {
  const int64_t from = (r.x0 + x) * kx, to = j.page.layout.width;
  const int64_t area = (to - from) * ky;
  int64_t sum = 0;
  for (int64_t dy = 0; dy < ky; ++dy) {
    const uint8_t* src = j.page.Row((r.y0 + row) * ky + dy);
    for (int64_t i = from; i < to; ++i) sum += src[i];
  }
  const int64_t visual = j.grayWhiteIsZero ? 255 * area - sum : sum;
  return codes[(2 * visual + area) / (2 * area)];
}

template <int Bits>
void PutCode(uint8_t* out, int64_t x, uint8_t code) {
  if (Bits == 8)
    out[x] = code;
  else if (Bits == 4) {
    if (x & 1)
      out[x >> 1] |= code;
    else
      out[x >> 1] = static_cast<uint8_t>(code << 4);
  } else {
    if ((x & 7) == 0) out[x >> 3] = 0;
    out[x >> 3] |= static_cast<uint8_t>(code << (7 - (x & 7)));
  }
}

template <int Bits, int Kx>
void ReduceRows(const Job& j, const Region& r, RegionSink& sink, int kxDynamic, int ky,
                const std::vector<uint8_t>& codeOfSum, const uint8_t* codes) {
  const int kx = Kx ? Kx : kxDynamic;
  const int64_t width = WholeBlocks(j, r, kx);
  const int64_t columns = width * kx;
  std::vector<uint16_t> sums(static_cast<size_t>(columns));
  for (int64_t row = 0; row < r.Height(); ++row) {
    const int64_t y = (r.y0 + row) * ky;
    const uint8_t* src = j.page.Row(y) + r.x0 * kx;
    for (int64_t i = 0; i < columns; ++i) sums[i] = src[i];
    for (int dy = 1; dy < ky; ++dy) {
      src = j.page.Row(y + dy) + r.x0 * kx;
      for (int64_t i = 0; i < columns; ++i) sums[i] = static_cast<uint16_t>(sums[i] + src[i]);
    }
    uint8_t* out = sink.Row(row);
    const uint16_t* s = sums.data();
    for (int64_t x = 0; x < width; ++x, s += kx) {
      uint32_t sum = 0;
      for (int i = 0; i < kx; ++i) sum += s[i];
      PutCode<Bits>(out, x, codeOfSum[sum]);
    }
    if (width < r.Width()) PutCode<Bits>(out, width, CutBlock(j, r, kx, ky, row, width, codes));
    sink.Commit(row);
  }
}

// 2 x 2 blocks straight to 8-bit output levels, (a + b + c + d + 2) / 4, 32 at a time: each
// row's horizontal pairs add in one multiply-add with ones. A reduction larger than the caches
// waits on memory: the rows are asked for ahead, and with `Stream` the output bypasses the
// caches (from its first 32-byte boundary on), which saves reading its lines before writing.
// From pixel x on; returns the first pixel left.
template <bool Stream>
__attribute__((target("avx2"))) int64_t ReduceTwoByTwoAvx2(const uint8_t* a, const uint8_t* b,
                                                           int64_t x, int64_t width, uint8_t* out) {
  const __m256i one = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  for (; x + 32 <= width; x += 32) {
    // Far enough ahead to cover the latency of memory at its bandwidth: a few rows on.
    constexpr uintptr_t kAhead = 8192;
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(a + 2 * x) + kAhead));
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(b + 2 * x) + kAhead));
    __m256i s[2];
    for (int h = 0; h < 2; ++h) {
      const auto* p = reinterpret_cast<const __m256i*>(a + 2 * x + 32 * h);
      const auto* q = reinterpret_cast<const __m256i*>(b + 2 * x + 32 * h);
      const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(p), one),
                                           _mm256_maddubs_epi16(_mm256_loadu_si256(q), one));
      s[h] = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
    }
    // The pack interleaves the halves' 64-bit quarters: put them back in order.
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(s[0], s[1]), 0xD8);
    if (Stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), v);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
  }
  return x;
}

// The same sixteen at a time on the x86-64 baseline, from pixel x on.
int64_t ReduceTwoByTwoSse2(const uint8_t* a, const uint8_t* b, int64_t x, int64_t width,
                           uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0x00FF), two = _mm_set1_epi16(2);
  auto eight = [&](int64_t at) {  // 8 outputs from 16 bytes of each row
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * at));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * at));
    __m128i s = _mm_add_epi16(_mm_and_si128(p, low), _mm_srli_epi16(p, 8));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_and_si128(q, low), _mm_srli_epi16(q, 8)));
    return _mm_srli_epi16(_mm_add_epi16(s, two), 2);
  };
  for (; x + 16 <= width; x += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(eight(x), eight(x + 8)));
  return x;
}

// 2 x 2 blocks of a reduction this large (bytes of output) go past the caches.
constexpr int64_t kStreamedOutput = 1 << 20;

void ReduceTwoByTwo(const Job& j, const Region& r, RegionSink& sink, const uint8_t* codes) {
  const int64_t width = WholeBlocks(j, r, 2);
  const bool avx2 = SimdLevel() == Simd::Avx2;
  const bool stream = avx2 && sink.Direct() && width * r.Height() >= kStreamedOutput;
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* a = j.page.Row(2 * (r.y0 + row)) + 2 * r.x0;
    const uint8_t* b = j.page.Row(2 * (r.y0 + row) + 1) + 2 * r.x0;
    uint8_t* out = sink.Row(row);
    int64_t x = 0;
    if (stream) {
      // The pixels before the row's first 32-byte boundary, then streamed stores.
      const auto head = static_cast<int64_t>(-reinterpret_cast<uintptr_t>(out) & 31);
      for (; x < std::min(head, width); ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
      x = ReduceTwoByTwoAvx2<true>(a, b, x, width, out);
    } else if (avx2) {
      x = ReduceTwoByTwoAvx2<false>(a, b, 0, width, out);
    }
    x = ReduceTwoByTwoSse2(a, b, x, width, out);
    for (; x < width; ++x)
      out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    if (width < r.Width()) out[width] = CutBlock(j, r, 2, 2, row, width, codes);
    sink.Commit(row);
  }
  if (stream) _mm_sfence();  // the streamed stores are seen before the caller reads
}

void RenderReduce(const Job& j, const Region& r, RegionSink& sink) {
  const int kx = static_cast<int>(FactorOf(j.x)), ky = static_cast<int>(FactorOf(j.y));
  const int area = kx * ky;
  uint8_t codes[256];
  LevelCodes(j, codes);
  bool identity = j.outputBits == 8 && !j.grayWhiteIsZero;
  for (int v = 0; v < 256 && identity; ++v) identity = codes[v] == v;
  if (identity && kx == 2 && ky == 2) {
    ReduceTwoByTwo(j, r, sink, codes);
    return;
  }
  // Code of each raw block sum: the rounded mean of the visual levels.
  std::vector<uint8_t> codeOfSum(static_cast<size_t>(255 * area + 1));
  for (int sum = 0; sum <= 255 * area; ++sum) {
    const int visual = j.grayWhiteIsZero ? 255 * area - sum : sum;
    codeOfSum[sum] = codes[(2 * visual + area) / (2 * area)];
  }
  auto run = [&](auto bits) {
    constexpr int B = decltype(bits)::value;
    switch (kx) {
      case 2:
        ReduceRows<B, 2>(j, r, sink, kx, ky, codeOfSum, codes);
        break;
      case 3:
        ReduceRows<B, 3>(j, r, sink, kx, ky, codeOfSum, codes);
        break;
      case 4:
        ReduceRows<B, 4>(j, r, sink, kx, ky, codeOfSum, codes);
        break;
      default:
        ReduceRows<B, 0>(j, r, sink, kx, ky, codeOfSum, codes);
        break;
    }
  };
  if (j.outputBits == 8)
    run(std::integral_constant<int, 8>{});
  else if (j.outputBits == 4)
    run(std::integral_constant<int, 4>{});
  else
    run(std::integral_constant<int, 1>{});
}

// ---- Thresholds and dithering -----------------------------------------------------------

Region FitThreshold(const Job& j, const Region& r) {
  if (!GrayAtScaleOne(j) || j.output != Output::Bw1) return kNone;
  if (HasLevelCodes(j) || j.decision == Decision::Dither) return r;
  return kNone;
}

// Bit i of the result is bit 7 - i of v.
uint8_t ReverseByte(uint8_t v) {
  return static_cast<uint8_t>(ReverseBits64(v) >> 56);
}

// Packs "black" flags (one byte per pixel, 0 or 0xFF) into output bits, 16 at a time.
void PackFlags(const uint8_t* flags, int64_t n, uint8_t flip, uint8_t* out) {
  int64_t i = 0;
#if defined(__SSE2__)
  static const auto reversed = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = ReverseByte(static_cast<uint8_t>(v));
    return t;
  }();
  for (; i + 16 <= n; i += 16) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i));
    const int mask = _mm_movemask_epi8(f);
    out[i >> 3] = reversed[mask & 0xFF] ^ flip;
    out[(i >> 3) + 1] = reversed[(mask >> 8) & 0xFF] ^ flip;
  }
#endif
  for (; i < n; i += 8) {
    uint8_t byte = 0;
    for (int b = 0; b < 8 && i + b < n; ++b)
      byte |= static_cast<uint8_t>((flags[i + b] & 0x80) >> b);
    out[i >> 3] = byte ^ flip;
  }
}

// Flags of v >= limits (per pixel; limits repeat every 8 pixels from the row's start).
void AtLeastEach(const uint8_t* v, int64_t n, const uint8_t* limits16, uint8_t* flags) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limits16));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + i), _mm_cmpeq_epi8(_mm_max_epu8(x, t), x));
  }
#endif
  for (; i < n; ++i) flags[i] = v[i] >= limits16[i & 15] ? 0xFF : 0;
}

// One row of v >= level as output bits (pixel 0 in the high bit of byte 0), each byte xor
// `flip`, in one pass: compare, put each group of 8 bytes in reverse order, take the sign
// bits. (n + 7) / 8 bytes are written.
inline __m128i ReverseEach8(__m128i v) {
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

int64_t ThresholdBitsSse2(const uint8_t* v, int64_t n, uint8_t level, uint8_t flip, uint8_t* out) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(level));
  const auto flip16 = static_cast<uint16_t>(flip * 0x0101);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(x, t), x);
    const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(ReverseEach8(ge)) ^ flip16);
    std::memcpy(out + (i >> 3), &bits, 2);
  }
  return i;
}

__attribute__((target("avx2"))) int64_t ThresholdBitsAvx2(const uint8_t* v, int64_t n,
                                                          uint8_t level, uint8_t flip,
                                                          uint8_t* out) {
  const __m256i t = _mm256_set1_epi8(static_cast<char>(level));
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const uint32_t flip32 = flip * 0x01010101u;
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i ge = _mm256_cmpeq_epi8(_mm256_max_epu8(x, t), x);
    const uint32_t bits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(ge, reverse))) ^ flip32;
    std::memcpy(out + (i >> 3), &bits, 4);
  }
  return i;
}

void ThresholdBits(const uint8_t* v, int64_t n, int level, uint8_t flip, uint8_t* out) {
  if (level <= 0 || level > 255) {  // every pixel on one side
    std::memset(out, (level <= 0 ? 0xFF : 0x00) ^ flip, static_cast<size_t>((n + 7) >> 3));
    return;
  }
  const auto l = static_cast<uint8_t>(level);
  int64_t i = 0;
  if (SimdLevel() == Simd::Avx2) i = ThresholdBitsAvx2(v, n, l, flip, out);
  i += ThresholdBitsSse2(v + i, n - i, l, flip, out + (i >> 3));
  for (; i < n; i += 8) {
    uint8_t byte = 0;
    for (int b = 0; b < 8 && i + b < n; ++b)
      byte |= static_cast<uint8_t>((v[i + b] >= level ? 0x80 : 0) >> b);
    out[i >> 3] = byte ^ flip;
  }
}

void RenderThreshold(const Job& j, const Region& r, RegionSink& sink) {
  const int64_t width = r.Width();
  std::vector<uint8_t> flags(static_cast<size_t>(width)), toned;
  if (j.decision != Decision::Dither) {
    // A level rule is a step in the raw sample: codes are `low` below `step`, !low from it.
    uint8_t raw[256];
    RawCodes(j, raw);
    const uint8_t low = raw[0];
    int step = 256;
    for (int v = 1; v < 256; ++v)
      if (raw[v] != low) {
        step = v;
        break;
      }
    const uint8_t flip = low ? 0xFF : 0;
    for (int64_t row = 0; row < r.Height(); ++row) {
      ThresholdBits(j.page.Row(r.y0 + row) + r.x0, width, step, flip, sink.Row(row));
      sink.Commit(row);
    }
    return;
  }
  // Dithering: black where the toned visual level is below the matrix level. As a test on
  // the stored sample with the tone neutral: v < D, or for white-is-zero pages v > 255 - D.
  uint8_t curve[256];
  const bool direct = j.neutralTone;
  for (int v = 0; v < 256; ++v) curve[v] = j.toneY[j.grayWhiteIsZero ? 255 - v : v];
  if (!direct) toned.resize(static_cast<size_t>(width));
  for (int64_t row = 0; row < r.Height(); ++row) {
    const int64_t y = r.y0 + row;
    const uint8_t* src = j.page.Row(y) + r.x0;
    // Flags say "not black" (v >= D) on toned values, or on raw samples of neutral pages.
    bool flagsMeanBlack = false;
    uint8_t limits[16];
    if (!direct) {
      for (int64_t i = 0; i < width; ++i) toned[i] = curve[src[i]];
      src = toned.data();
      for (int i = 0; i < 16; ++i) limits[i] = static_cast<uint8_t>(DitherLevel(r.x0 + i, y));
    } else if (!j.grayWhiteIsZero) {
      for (int i = 0; i < 16; ++i) limits[i] = static_cast<uint8_t>(DitherLevel(r.x0 + i, y));
    } else {
      // 255 - v < D  <=>  v >= 256 - D: the flags then mean black.
      for (int i = 0; i < 16; ++i) limits[i] = static_cast<uint8_t>(256 - DitherLevel(r.x0 + i, y));
      flagsMeanBlack = true;
    }
    AtLeastEach(src, width, limits, flags.data());
    const bool black1 = j.EncodeBlack(!j.invertImage);  // output bit of a black pixel
    const bool flagSet1 = flagsMeanBlack ? black1 : !black1;
    PackFlags(flags.data(), width, flagSet1 ? 0 : 0xFF, sink.Row(row));
    sink.Commit(row);
  }
}

// ---- Copies -------------------------------------------------------------------------------

Region FitCopy(const Job& j, const Region& r) {
  if (!GrayAtScaleOne(j) || j.Decides() || !HasLevelCodes(j) || j.outputBits > 8 ||
      j.output == Output::Bw1)
    return kNone;
  return r;
}

void RenderCopy(const Job& j, const Region& r, RegionSink& sink) {
  uint8_t raw[256];
  RawCodes(j, raw);
  bool identity = j.outputBits == 8;
  for (int v = 0; v < 256 && identity; ++v) identity = raw[v] == v;
  const int64_t width = r.Width();
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* src = j.page.Row(r.y0 + row) + r.x0;
    uint8_t* out = sink.Row(row);
    if (identity) {
      std::memcpy(out, src, static_cast<size_t>(width));
    } else if (j.outputBits == 8) {
      for (int64_t i = 0; i < width; ++i) out[i] = raw[src[i]];
    } else {
      int64_t i = 0;
      for (; i + 1 < width; i += 2)
        out[i >> 1] = static_cast<uint8_t>(raw[src[i]] << 4 | raw[src[i + 1]]);
      if (i < width) out[i >> 1] = static_cast<uint8_t>(raw[src[i]] << 4);
    }
    sink.Commit(row);
  }
}

// ---- Sauvola windows ----------------------------------------------------------------------

Region FitSauvola(const Job& j, const Region& r) {
  if (!GrayAtScaleOne(j) || j.decision != Decision::Sauvola || j.ColorOutput() || j.outputBits > 8)
    return kNone;
  return r;
}

// Column sums of the window rows slide down a row at a time (one row in, one out); prefix
// sums of them give each window. The level is computed exactly as the general path does, from
// the same integer sums, so the pixels agree.
void RenderSauvola(const Job& j, const Region& r, RegionSink& sink) {
  const PageLayout& l = j.page.layout;
  const int64_t radius = j.sauvolaRadius;
  const int64_t base = std::max<int64_t>(0, r.x0 - radius);
  const int64_t end = std::min<int64_t>(l.width, r.x1 + radius);
  const auto columns = static_cast<size_t>(end - base);
  std::vector<uint32_t> sum(columns, 0);
  std::vector<uint64_t> squares(columns, 0), prefixSum(columns + 1, 0),
      prefixSquares(columns + 1, 0);
  std::vector<uint8_t> codes(static_cast<size_t>(r.Width()));
  const uint8_t flip = j.grayWhiteIsZero ? 0xFF : 0;  // raw sample to visual level
  auto addRow = [&](int64_t y, bool add) {
    const uint8_t* p = j.page.Row(y) + base;
    if (add) {
      for (size_t i = 0; i < columns; ++i) {
        const uint32_t v = p[i] ^ flip;
        sum[i] += v;
        squares[i] += v * v;
      }
    } else {
      for (size_t i = 0; i < columns; ++i) {
        const uint32_t v = p[i] ^ flip;
        sum[i] -= v;
        squares[i] -= v * v;
      }
    }
  };
  int64_t lo = 0, hi = -1;  // rows in the column sums
  for (int64_t k = 0; k < r.Height(); ++k) {
    const int64_t y = r.y0 + k;
    const int64_t wantLo = std::max<int64_t>(0, y - radius);
    const int64_t wantHi = std::min<int64_t>(l.height - 1, y + radius);
    if (hi < lo) {
      for (int64_t row = wantLo; row <= wantHi; ++row) addRow(row, true);
    } else {
      for (int64_t row = lo; row < wantLo; ++row) addRow(row, false);
      for (int64_t row = hi + 1; row <= wantHi; ++row) addRow(row, true);
    }
    lo = wantLo, hi = wantHi;
    for (size_t i = 0; i < columns; ++i) {
      prefixSum[i + 1] = prefixSum[i] + sum[i];
      prefixSquares[i + 1] = prefixSquares[i] + squares[i];
    }
    const double rows = static_cast<double>(hi - lo + 1);
    const uint8_t* src = j.page.Row(y);
    for (int64_t x = r.x0; x < r.x1; ++x) {
      const int64_t a = std::max(base, x - radius) - base;
      const int64_t b = std::min(end - 1, x + radius) - base;
      const double n = static_cast<double>(b - a + 1) * rows;
      const double s = static_cast<double>(prefixSum[b + 1] - prefixSum[a]);
      const double q = static_cast<double>(prefixSquares[b + 1] - prefixSquares[a]);
      const double mean = s / n;
      const double deviation = std::sqrt(std::max(0.0, q / n - mean * mean));
      const double level = mean * (1 + j.sauvolaK * (deviation / 128 - 1));
      const int raw = src[x] ^ flip;
      codes[static_cast<size_t>(x - r.x0)] = j.EncodeBlack((raw < level) != j.invertImage);
    }
    uint8_t* out = sink.Row(k);
    const int64_t width = r.Width();
    if (j.outputBits == 1) {
      std::memset(out, 0, static_cast<size_t>((width + 7) / 8));
      for (int64_t i = 0; i < width; ++i)
        out[i >> 3] |= static_cast<uint8_t>(codes[i] << (7 - (i & 7)));
    } else if (j.outputBits == 4) {
      std::memset(out, 0, static_cast<size_t>((width + 1) / 2));
      for (int64_t i = 0; i < width; ++i)
        out[i >> 1] |= static_cast<uint8_t>(codes[i] << ((i & 1) ? 0 : 4));
    } else {
      std::memcpy(out, codes.data(), codes.size());
    }
    sink.Commit(k);
  }
}

}  // namespace

const Kernel kGraySauvola{"grey-sauvola", FitSauvola, RenderSauvola};
const Kernel kGrayReduce{"grey-reduce", FitReduce, RenderReduce};
const Kernel kGrayThreshold{"grey-threshold", FitThreshold, RenderThreshold};
const Kernel kGrayCopy{"grey-copy", FitCopy, RenderCopy};

}  // namespace Zelkit::Mdln
