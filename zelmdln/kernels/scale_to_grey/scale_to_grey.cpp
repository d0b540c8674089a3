// Scale-to-grey: a bi-level page reduced by 2, 3 or 4 on both axes into 4 or 8-bit grey (or
// a grey palette), each output pixel the share of white in its k x k block. One table lookup
// per source byte and row counts the set bits of its k-bit groups, one more gives the output
// codes of all those groups; stretches of blank (or solid) paper go a word at a time.
#include "zelmdln/kernels/scale_to_grey/scale_to_grey.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zelmdln/kernels/bilevel/bilevel.h"
#include "zelmdln/kernels/common.h"

#include <immintrin.h>

namespace Zelkit::Mdln {
namespace {

// Counting set bits of groups: Digits<k>[b] holds the number of set bits of each k-bit group
// of b (12 bits for k = 3) as the digits of a number in base k * k + 1, first group first.
// Adding the k rows of a block adds digit-wise without carries (a digit never exceeds k * k),
// and the sum indexes a table of the output codes of all the groups at once.
template <int K>
struct Digits {
  static constexpr int kBase = K * K + 1;
  static constexpr int kGroupBits = K == 3 ? 12 : 8;
  static constexpr int kGroups = kGroupBits / K;  // output pixels per lookup
  std::array<uint32_t, 1 << kGroupBits> table{};
  Digits() {
    for (int b = 0; b < (1 << kGroupBits); ++b) {
      uint32_t v = 0;
      for (int g = 0; g < kGroups; ++g)
        v = v * kBase + __builtin_popcount((b >> (kGroupBits - K * (g + 1))) & ((1 << K) - 1));
      table[b] = v;
    }
  }
};
template <int K>
const Digits<K>& DigitTable() {
  static const Digits<K> digits;
  return digits;
}

// For k = 3, small enough to stay in the first level cache: PairDigits[b] holds the set
// bits of the four 3-bit groups of the 12 bits b as two pairs, each pair (first group) x 10 +
// (second group), the first pair in bits 7-13 and the second in bits 0-6. A pair never
// exceeds 99, so three rows add without carries, and each pair indexes a 100-entry table of
// the codes of two output pixels.
struct PairDigits {
  std::array<uint16_t, 4096> table{};
  PairDigits() {
    for (int b = 0; b < 4096; ++b) {
      int g[4];
      for (int i = 0; i < 4; ++i) g[i] = __builtin_popcount((b >> (9 - 3 * i)) & 7);
      table[b] = static_cast<uint16_t>((g[0] * 10 + g[1]) << 7 | (g[2] * 10 + g[3]));
    }
  }
};
const PairDigits& PairDigitTable() {
  static const PairDigits digits;
  return digits;
}

int64_t Factor(const Job& j) {
  const int64_t k = ReductionFactor(j.x);
  return (k >= 2 && k <= 4 && ReductionFactor(j.y) == k) ? k : 0;
}

// Only whole blocks: the last, cut block of a row or column goes to the general path. The
// transposed orientations (`turned`) take the same blocks of the turned page.
Region FitBlocks(const Job& j, const Region& r, bool turned) {
  const Region none{r.x0, r.x0, r.y0, r.y0};
  const bool oriented = turned ? j.orientation.transpose : IsIdentity(j.orientation);
  if (j.source != Source::Bilevel || !oriented || j.output == Output::Bw1 || j.outputBits > 8 ||
      j.bilevel != BilevelSampling::WhiteShare || !HasLevelCodes(j))
    return none;
  const int64_t k = Factor(j);
  if (!k) return none;
  const PageLayout& l = j.page.layout;
  const Region part{r.x0, std::min(r.x1, (turned ? l.height : l.width) / k), r.y0,
                    std::min(r.y1, (turned ? l.width : l.height) / k)};
  return part.Width() > 0 && part.Height() > 0 ? part : none;
}

Region Fit(const Job& j, const Region& r) {
  return FitBlocks(j, r, false);
}
Region FitTurned(const Job& j, const Region& r) {
  return FitBlocks(j, r, true);
}

// The k rows of a block row, from bit `first` on, aligned to byte 0: the page row itself when
// it is aligned there and holds every byte of the blocks, else a copy.
class BlockRows {
 public:
  BlockRows(const PageState& page, int k, int64_t width, int64_t first)
      : page_(page),
        first_(first),
        needed_((width * k + 7) / 8),
        bytes_(needed_ + 8),
        direct_((first & 7) == 0 && (first >> 3) + needed_ <= page.layout.stride) {
    if (!direct_) scratch_.assign(static_cast<size_t>(k * bytes_), 0);
  }
  int64_t Bytes() const { return needed_; }
  const uint8_t* Row(int64_t y, int index) {
    const PageLayout& l = page_.layout;
    const uint8_t* row = page_.Row(y);
    if (direct_) return row + (first_ >> 3);
    uint8_t* out = scratch_.data() + index * bytes_;
    for (int64_t i = 0; i < bytes_; i += 8) {
      const uint64_t v = BitsAt(row, l.stride, first_ + 8 * i);
      StoreBE(out + i, v, static_cast<int>(std::min<int64_t>(8, bytes_ - i)));
    }
    return out;
  }

 private:
  const PageState& page_;
  int64_t first_, needed_, bytes_;
  bool direct_;
  std::vector<uint8_t> scratch_;
};

// Output bytes of every digit sum: the codes of kGroups pixels, high pixel first, packed in
// 8 or 4 bits each.
template <int K, int Bits>
std::vector<uint32_t> GroupCodes(const uint8_t* codeOfOnes) {
  using D = Digits<K>;
  int count = 1;
  for (int g = 0; g < D::kGroups; ++g) count *= D::kBase;
  std::vector<uint32_t> out(static_cast<size_t>(count));
  for (int v = 0; v < count; ++v) {
    uint32_t packed = 0;
    int rest = v;
    for (int g = D::kGroups - 1; g >= 0; --g) {
      const uint32_t code = codeOfOnes[rest % D::kBase];
      rest /= D::kBase;
      packed |= code << (Bits * (D::kGroups - 1 - g));
    }
    out[v] = packed;  // pixel 0 in the high bits
  }
  return out;
}

template <int Bits>
inline void Emit(uint8_t* out, int64_t pixel, uint32_t packed, int groups, int n) {
  // `packed` holds `groups` codes, the first in the high bits; write the first n.
  if (Bits == 8) {
    for (int i = 0; i < n; ++i)
      out[pixel + i] = static_cast<uint8_t>(packed >> (8 * (groups - 1 - i)));
  } else {
    for (int i = 0; i < n; ++i) {
      const auto code = static_cast<uint8_t>((packed >> (4 * (groups - 1 - i))) & 15);
      const int64_t x = pixel + i;
      if (x & 1)
        out[x >> 1] |= code;
      else
        out[x >> 1] = static_cast<uint8_t>(code << 4);
    }
  }
}

// `count` output pixels of one code from pixel x on.
template <int Bits>
inline void Fill(uint8_t* out, int64_t x, uint8_t code, int64_t count) {
  if (Bits == 8)
    std::memset(out + x, code, static_cast<size_t>(count));
  else
    std::memset(out + x / 2, code * 0x11, static_cast<size_t>(count / 2));
}

// The tables of one rendering: codes of counts, singly and in the groups the lookups give.
template <int K, int Bits>
struct BlockCodes {
  explicit BlockCodes(const uint8_t* codes) : codeOfOnes(codes) {
    blank = codes[0], full = codes[K * K];
    if (K != 3) groups = GroupCodes<K, Bits>(codes);
    // The output bytes of two neighbouring pixels by their counts (k = 4: high x 17 + low,
    // k = 3: first x 10 + second): two bytes in memory order for 8 bits, one packed byte for 4.
    constexpr int kCounts = K == 3 ? 10 : 17;
    for (int h = 0; h < kCounts; ++h)
      for (int l = 0; l < kCounts; ++l) {
        const uint8_t a = codes[std::min(h, K * K)], b = codes[std::min(l, K * K)];
        const uint8_t bytes[2] = {Bits == 8 ? a : static_cast<uint8_t>(a << 4 | b), b};
        std::memcpy(&pairs[h * kCounts + l], bytes, 2);
      }
  }
  const uint8_t* codeOfOnes;
  uint8_t blank, full;
  std::vector<uint32_t> groups;  // k = 2, 4: the codes of a digit sum's groups
  uint16_t pairs[17 * 17];
};

// k = 2 and 4: eight source bytes of every row at once, runs of white or black paper at a
// store. Returns the first pixel left.
template <int K, int Bits>
int64_t WordsK(const uint8_t* const* s, int64_t width, const BlockCodes<K, Bits>& c, uint8_t* out) {
  using D = Digits<K>;
  const auto& digits = DigitTable<K>().table;
  constexpr int64_t kRun = 8 * 8 / K;  // output pixels of 8 source bytes
  int64_t x = 0;
  for (; x + kRun <= width; x += kRun) {
    const int64_t byte = x * K / 8;
    uint64_t any = 0, all = ~0ull;
    for (int i = 0; i < K; ++i) {
      uint64_t w;
      std::memcpy(&w, s[i] + byte, 8);
      any |= w;
      all &= w;
    }
    if (any == 0 || all == ~0ull) {
      Fill<Bits>(out, x, any == 0 ? c.blank : c.full, kRun);
    } else if (K == 4) {
      // Set bits per nibble of each row word, added in byte lanes: the high and low nibble
      // of source byte m give output pixels 2m and 2m + 1.
      uint64_t high = 0, low = 0;
      for (int i = 0; i < K; ++i) {
        uint64_t w = LoadBE64(s[i] + byte);
        w = w - ((w >> 1) & 0x5555555555555555ull);
        w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
        high += (w >> 4) & 0x0F0F0F0F0F0F0F0Full;
        low += w & 0x0F0F0F0F0F0F0F0Full;
      }
      for (int m = 0; m < 8; ++m) {
        const unsigned pair = ((high >> (56 - 8 * m)) & 0xFF) * 17 + ((low >> (56 - 8 * m)) & 0xFF);
        if (Bits == 8)
          std::memcpy(out + x + 2 * m, &c.pairs[pair], 2);
        else
          out[x / 2 + m] = static_cast<uint8_t>(c.pairs[pair]);
      }
    } else {  // k = 2: four pixels a source byte
      static_assert(K != 2 || D::kGroups == 4);
      for (int64_t b = 0; b < 8; ++b) {
        uint32_t sum = 0;
        for (int i = 0; i < K; ++i) sum += digits[s[i][byte + b]];
        const uint32_t packed = c.groups[sum];
        if (Bits == 8) {
          const uint32_t be = __builtin_bswap32(packed);
          std::memcpy(out + x + 4 * b, &be, 4);
        } else {
          out[x / 2 + 2 * b] = static_cast<uint8_t>(packed >> 8);
          out[x / 2 + 2 * b + 1] = static_cast<uint8_t>(packed);
        }
      }
    }
  }
  return x;
}

// k = 3: eight output pixels from three bytes of each row: two lookups per row, then a code
// lookup per two pixels; 64 pixels of blank or solid paper at a store. From pixel x on;
// returns the first pixel left.
template <int Bits>
int64_t WordsK3(const uint8_t* const* s, int64_t x, int64_t width, const BlockCodes<3, Bits>& c,
                uint8_t* out) {
  const auto& pairs = PairDigitTable().table;
  for (; x + 8 <= width; x += 8) {
    const int64_t byte = x * 3 / 8;
    if ((x & 63) == 0 && x + 64 <= width) {
      // 64 output pixels: 24 bytes of each row at once.
      uint64_t any = 0, all = ~0ull;
      for (int i = 0; i < 3; ++i)
        for (int w = 0; w < 3; ++w) {
          uint64_t v;
          std::memcpy(&v, s[i] + byte + 8 * w, 8);
          any |= v;
          all &= v;
        }
      if (any == 0 || all == ~0ull) {
        Fill<Bits>(out, x, any == 0 ? c.blank : c.full, 64);
        x += 56;  // and 8 more by the loop
        continue;
      }
    }
    uint32_t high = 0, low = 0, any = 0, all = 0xFFFFFF;
    for (int i = 0; i < 3; ++i) {
      const uint8_t* p = s[i] + byte;
      const uint32_t bits = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      any |= bits;
      all &= bits;
      high += pairs[bits >> 12];
      low += pairs[bits & 0xFFF];
    }
    if (any == 0 || all == 0xFFFFFF) {
      Fill<Bits>(out, x, any == 0 ? c.blank : c.full, 8);
      continue;
    }
    const uint16_t two[4] = {c.pairs[high >> 7], c.pairs[high & 127], c.pairs[low >> 7],
                             c.pairs[low & 127]};
    if (Bits == 8) {
      std::memcpy(out + x, two, 8);
    } else {
      for (int m = 0; m < 4; ++m) out[x / 2 + m] = static_cast<uint8_t>(two[m]);
    }
  }
  return x;
}

// k = 3 with AVX2, 32 output pixels (12 bytes of each row) a step, the same instructions for
// any content. The three rows add bit by bit into a sum bit and a carry bit (a ^ b ^ c and
// their majority); a 16-bit lane per pixel takes the two bytes that hold its three columns,
// a multiply by a power of two moves them to the lane's top, and byte shuffles count the
// set bits of each plane (the carries twice) and turn the count into the pixel's code.
#define ZELM_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Bytes p..p+7 in the low half, p+3..p+10 in the high half: pixels 0-7 and 8-15 of 16.
ZELM_AVX2 __m256i LoadHalves(const uint8_t* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3)), 1);
}

// Each lane's three bits of a plane, as 0-7.
ZELM_AVX2 __m256i Fields(__m256i plane) {
  // Lane p of either half: the bytes of bits 3p..3p+2 (the later byte low), and 2^(3p mod 8).
  const __m256i gather = _mm256_setr_epi8(1, 0, 1, 0, 1, 0, 2, 1, 2, 1, 2, 1, 3, 2, 3, 2, 1, 0, 1,
                                          0, 1, 0, 2, 1, 2, 1, 2, 1, 3, 2, 3, 2);
  const __m256i shift = _mm256_setr_epi16(1, 8, 64, 2, 16, 128, 4, 32, 1, 8, 64, 2, 16, 128, 4, 32);
  return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(plane, gather), shift), 13);
}

// The set bits of the 3 x 3 blocks of 16 pixels from byte `at` of the rows, a 16-bit lane each.
ZELM_AVX2 __m256i Counts16(const uint8_t* const* s, int64_t at) {
  const __m256i ones = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2,
                                        1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i a = LoadHalves(s[0] + at), b = LoadHalves(s[1] + at), c = LoadHalves(s[2] + at);
  const __m256i ab = _mm256_xor_si256(a, b);
  const __m256i sum = _mm256_xor_si256(ab, c);
  const __m256i carry = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, ab));
  return _mm256_add_epi16(_mm256_shuffle_epi8(ones, Fields(sum)),
                          _mm256_shuffle_epi8(_mm256_add_epi8(ones, ones), Fields(carry)));
}

// Reads at most 17 bytes of each row from the first byte of pixel x on; returns the first
// pixel left.
template <int Bits>
__attribute__((target("avx2"))) int64_t VectorsK3(const uint8_t* const* s, int64_t width,
                                                  int64_t rowBytes, const uint8_t* codeOfOnes,
                                                  uint8_t* out) {
  alignas(16) uint8_t table[16] = {};
  std::memcpy(table, codeOfOnes, 10);
  const __m256i codes =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  int64_t x = 0;
  for (; x + 32 <= width && x * 3 / 8 + 17 <= rowBytes; x += 32) {
    const int64_t at = x * 3 / 8;
    // Bytes of pixels 0-7, 16-23, 8-15, 24-31 as 64-bit quarters; put back in order.
    const __m256i packed = _mm256_packus_epi16(Counts16(s, at), Counts16(s, at + 6));
    const __m256i v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(codes, packed), 0xD8);
    if (Bits == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
    } else {  // two codes to a byte, the first high
      const __m256i pairs =
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), 4),
                          _mm256_srli_epi16(v, 8));
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x / 2), _mm256_castsi256_si128(bytes));
    }
  }
  return x;
}
#undef ZELM_AVX2

// The last pixels of a row, a pixel (k = 3) or a lookup at a time, from pixel x on.
template <int K, int Bits>
void Tail(const uint8_t* const* s, int64_t x, int64_t width, int64_t rowBytes,
          const BlockCodes<K, Bits>& c, uint8_t* out) {
  using D = Digits<K>;
  const auto& digits = DigitTable<K>().table;
  for (; K == 3 && x < width; ++x) {
    int ones = 0;
    for (int i = 0; i < K; ++i) {
      const int64_t bit = 3 * x, at = bit >> 3;
      // The three bits from `bit` on, within the row's bytes.
      const uint32_t two = uint32_t(s[i][at]) << 8 | (at + 1 < rowBytes ? s[i][at + 1] : 0u);
      ones += __builtin_popcount((two >> (13 - (bit & 7))) & 7);
    }
    Emit<Bits>(out, x, c.codeOfOnes[ones], 1, 1);
  }
  for (; K != 3 && x < width; x += D::kGroups) {
    uint32_t sum = 0;
    const int64_t at = x * K / 8;
    for (int i = 0; i < K; ++i) sum += digits[s[i][at]];
    Emit<Bits>(out, x, c.groups[sum], D::kGroups,
               static_cast<int>(std::min<int64_t>(D::kGroups, width - x)));
  }
}

template <int K, int Bits>
void RenderK(const Job& j, const Region& r, RegionSink& sink, const uint8_t* codeOfOnes) {
  const BlockCodes<K, Bits> codes(codeOfOnes);
  const int64_t width = r.Width();
  BlockRows rows(j.page, K, width, K * r.x0);
  const bool vectors = K == 3 && SimdLevel() == Simd::Avx2;
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* s[K];
    for (int i = 0; i < K; ++i) s[i] = rows.Row(K * (r.y0 + row) + i, i);
    uint8_t* out = sink.Row(row);
    int64_t x = 0;
    if constexpr (K == 3) {
      if (vectors) x = VectorsK3<Bits>(s, width, rows.Bytes(), codeOfOnes, out);
      x = WordsK3<Bits>(s, x, width, codes, out);
    } else {
      x = WordsK<K, Bits>(s, width, codes, out);
    }
    Tail<K, Bits>(s, x, width, rows.Bytes(), codes, out);
    sink.Commit(row);
  }
}

void Render(const Job& j, const Region& r, RegionSink& sink);

// Counts of the turned page's blocks come from strips of it: the bi-level turn writes up to
// 64 turned rows (whole blocks of output rows) into a bit buffer, and the reduction reads
// that as an upright page.
void RenderTurned(const Job& j, const Region& r, RegionSink& sink) {
  const int64_t k = Factor(j);
  const int64_t rowsPerStrip = RegionSink::kRowsAtOnce / k;  // output rows
  const int64_t bits = r.Width() * k;
  const int64_t stride = (bits + 7) / 8 + 16;  // room for the word reads of the reduction
  std::vector<uint8_t> strip(static_cast<size_t>(stride * rowsPerStrip * k), 0);

  Job turn = j;  // the page's own bits, turned at scale 1
  turn.x = {1, 1, j.x.sourceLength, j.x.sourceLength};
  turn.y = {1, 1, j.y.sourceLength, j.y.sourceLength};
  turn.output = Output::Bw1;
  turn.outputBits = 1;
  turn.blackBit = 1;  // with these rules a set bit stays set
  turn.decision = Decision::Cut;
  turn.invertImage = turn.invertOutput = false;
  for (int v = 0; v < 256; ++v) turn.toneY[v] = static_cast<uint8_t>(v);

  Job reduce = j;  // the strip as an upright page
  reduce.orientation = Orientation{};
  reduce.page.data = strip.data();
  reduce.page.whiteRow = nullptr;
  reduce.page.layout = {bits, rowsPerStrip * k, 1, 1, stride};

  for (int64_t k0 = 0; k0 < r.Height(); k0 += rowsPerStrip) {
    const int64_t rows = std::min(rowsPerStrip, r.Height() - k0);
    const Region turned{k * r.x0, k * r.x1, k * (r.y0 + k0), k * (r.y0 + k0 + rows)};
    const OutputTarget target{strip.data(), static_cast<ptrdiff_t>(stride), 1, bits};
    RegionSink stripSink(target, 0, bits, 0);
    kBilevelTransposed.render(turn, turned, stripSink);
    reduce.page.storedRows = rows * k;
    RegionSink out = sink.From(k0);
    Render(reduce, Region{0, r.Width(), 0, rows}, out);
  }
}

void Render(const Job& j, const Region& r, RegionSink& sink) {
  const int k = static_cast<int>(Factor(j));
  const int area = k * k;
  uint8_t codes[256];
  LevelCodes(j, codes);
  uint8_t codeOfOnes[17];
  for (int ones = 0; ones <= area; ++ones) {
    const int white = j.blackBit ? area - ones : ones;
    codeOfOnes[ones] = codes[(510 * white + area) / (2 * area)];
  }
  const bool eight = j.outputBits == 8;
  switch (k) {
    case 2:
      eight ? RenderK<2, 8>(j, r, sink, codeOfOnes) : RenderK<2, 4>(j, r, sink, codeOfOnes);
      break;
    case 3:
      eight ? RenderK<3, 8>(j, r, sink, codeOfOnes) : RenderK<3, 4>(j, r, sink, codeOfOnes);
      break;
    default:
      eight ? RenderK<4, 8>(j, r, sink, codeOfOnes) : RenderK<4, 4>(j, r, sink, codeOfOnes);
      break;
  }
}

}  // namespace

const Kernel kScaleToGray{"scale-to-grey", Fit, Render};
const Kernel kScaleToGrayTurned{"scale-to-grey-turned", FitTurned, RenderTurned};

}  // namespace Zelkit::Mdln
