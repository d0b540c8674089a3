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

namespace zelm {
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

bool Turned(const Job& j) {
  return j.orientation.transpose;
}

Region Fit(const Job& j, const Region& r) {
  const Region none{r.x0, r.x0, r.y0, r.y0};
  if (j.source != Source::Bilevel || !IsIdentity(j.orientation) || j.output == Output::Bw1 ||
      j.outputBits > 8 || j.bilevel != BilevelSampling::WhiteShare || !HasLevelCodes(j))
    return none;
  const int64_t k = Factor(j);
  if (!k) return none;
  // Only whole blocks: the last, cut block of a row or column goes to the general path.
  const Region part{r.x0, std::min(r.x1, j.page.layout.width / k), r.y0,
                    std::min(r.y1, j.page.layout.height / k)};
  return part.Width() > 0 && part.Height() > 0 ? part : none;
}

// The transposed orientations: the same blocks of the turned page.
Region FitTurned(const Job& j, const Region& r) {
  const Region none{r.x0, r.x0, r.y0, r.y0};
  if (j.source != Source::Bilevel || !Turned(j) || j.output == Output::Bw1 || j.outputBits > 8 ||
      j.bilevel != BilevelSampling::WhiteShare || !HasLevelCodes(j))
    return none;
  const int64_t k = Factor(j);
  if (!k) return none;
  const Region part{r.x0, std::min(r.x1, j.page.layout.height / k), r.y0,
                    std::min(r.y1, j.page.layout.width / k)};
  return part.Width() > 0 && part.Height() > 0 ? part : none;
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

template <int K, int Bits>
void RenderK(const Job& j, const Region& r, RegionSink& sink, const uint8_t* codeOfOnes) {
  using D = Digits<K>;
  const auto& digits = DigitTable<K>().table;
  // (k = 3 has its pair tables below and counts its last pixels one by one.)
  const std::vector<uint32_t> codes =
      K == 3 ? std::vector<uint32_t>() : GroupCodes<K, Bits>(codeOfOnes);
  const int64_t width = r.Width();
  BlockRows rows(j.page, K, width, K * r.x0);
  // Source bytes per lookup: 1 (k = 2, 4) or 1.5 (k = 3: 12 bits).
  constexpr int kPixels = D::kGroups;
  const uint8_t blank = codeOfOnes[0], full = codeOfOnes[K * K];
  // k = 4: the output bytes of two neighbouring counts (in memory order for 8 bits, one
  // packed byte for 4 bits).
  uint16_t pairBytes[17 * 17];
  for (int h = 0; h < 17; ++h)
    for (int l = 0; l < 17; ++l) {
      const uint8_t ch = codeOfOnes[std::min(h, K * K)], cl = codeOfOnes[std::min(l, K * K)];
      const uint8_t bytes[2] = {Bits == 8 ? ch : static_cast<uint8_t>(ch << 4 | cl), cl};
      std::memcpy(&pairBytes[h * 17 + l], bytes, 2);
    }
  // k = 3: the output bytes of two neighbouring pixels by their pair of counts (first x 10 +
  // second): two bytes in memory order for 8 bits, one packed byte for 4 bits.
  uint16_t pairCodes[100];
  for (int first = 0; first < 10; ++first)
    for (int second = 0; second < 10; ++second) {
      const uint8_t a = codeOfOnes[std::min(first, K * K)], b = codeOfOnes[std::min(second, K * K)];
      const uint8_t bytes[2] = {Bits == 8 ? a : static_cast<uint8_t>(a << 4 | b), b};
      std::memcpy(&pairCodes[first * 10 + second], bytes, 2);
    }
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* s[K];
    for (int i = 0; i < K; ++i) s[i] = rows.Row(K * (r.y0 + row) + i, i);
    uint8_t* out = sink.Row(row);
    int64_t x = 0;
    if (K != 3) {
      // Eight source bytes of every row at once: runs of white or black paper.
      constexpr int64_t kRun = 8 * 8 / K;  // output pixels of 8 source bytes
      for (; x + kRun <= width;) {
        const int64_t byte = x * K / 8;
        uint64_t any = 0, all = ~0ull;
        for (int i = 0; i < K; ++i) {
          uint64_t w;
          std::memcpy(&w, s[i] + byte, 8);
          any |= w;
          all &= w;
        }
        if (any == 0 || all == ~0ull) {
          const uint8_t code = any == 0 ? blank : full;
          if (Bits == 8)
            std::memset(out + x, code, kRun);
          else
            std::memset(out + x / 2, code * 0x11, kRun / 2);
          x += kRun;
          continue;
        }
        if (K == 4) {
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
            const unsigned pair =
                ((high >> (56 - 8 * m)) & 0xFF) * 17 + ((low >> (56 - 8 * m)) & 0xFF);
            if (Bits == 8)
              std::memcpy(out + x + 2 * m, &pairBytes[pair], 2);
            else
              out[x / 2 + m] = static_cast<uint8_t>(pairBytes[pair]);
          }
          x += kRun;
          continue;
        }
        for (int64_t b = byte; b < byte + 8; ++b, x += kPixels) {
          uint32_t sum = 0;
          for (int i = 0; i < K; ++i) sum += digits[s[i][b]];
          const uint32_t packed = codes[sum];
          if (Bits == 8) {
            if (kPixels == 4) {
              const uint32_t be = __builtin_bswap32(packed);
              std::memcpy(out + x, &be, 4);
            } else {
              out[x] = static_cast<uint8_t>(packed >> 8);
              out[x + 1] = static_cast<uint8_t>(packed);
            }
          } else {
            if (kPixels == 4) {
              out[x / 2] = static_cast<uint8_t>(packed >> 8);
              out[x / 2 + 1] = static_cast<uint8_t>(packed);
            } else {
              out[x / 2] = static_cast<uint8_t>(packed);
            }
          }
        }
      }
    }
    if (K == 3) {
      // Eight output pixels from three bytes of each row: two lookups per row, then a code
      // lookup per two pixels.
      const auto& pairs = PairDigitTable().table;
      for (; x + 8 <= width; x += 8) {
        const int64_t byte = x * 3 / 8;
        if ((x & 63) == 0 && x + 64 <= width) {
          // 64 output pixels of blank or solid paper: 24 bytes of each row at once.
          uint64_t any = 0, all = ~0ull;
          for (int i = 0; i < K; ++i)
            for (int w = 0; w < 3; ++w) {
              uint64_t v;
              std::memcpy(&v, s[i] + byte + 8 * w, 8);
              any |= v;
              all &= v;
            }
          if (any == 0 || all == ~0ull) {
            const uint8_t code = any == 0 ? blank : full;
            if (Bits == 8)
              std::memset(out + x, code, 64);
            else
              std::memset(out + x / 2, code * 0x11, 32);
            x += 56;  // and 8 more by the loop
            continue;
          }
        }
        uint32_t high = 0, low = 0, any = 0, all = 0xFFFFFF;
        for (int i = 0; i < K; ++i) {
          const uint8_t* p = s[i] + byte;
          const uint32_t bits = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
          any |= bits;
          all &= bits;
          high += pairs[bits >> 12];
          low += pairs[bits & 0xFFF];
        }
        if (any == 0 || all == 0xFFFFFF) {
          const uint8_t code = any == 0 ? blank : full;
          if (Bits == 8)
            std::memset(out + x, code, 8);
          else
            std::memset(out + x / 2, code * 0x11, 4);
          continue;
        }
        const uint16_t two[4] = {pairCodes[high >> 7], pairCodes[high & 127], pairCodes[low >> 7],
                                 pairCodes[low & 127]};
        if (Bits == 8) {
          std::memcpy(out + x, two, 8);
        } else {
          for (int m = 0; m < 4; ++m) out[x / 2 + m] = static_cast<uint8_t>(two[m]);
        }
      }
    }
    // The rest, a pixel (k = 3) or a lookup at a time.
    for (; K == 3 && x < width; ++x) {
      int ones = 0;
      for (int i = 0; i < K; ++i) {
        const int64_t bit = 3 * x, at = bit >> 3;
        // The three bits from `bit` on, within the row's bytes.
        const uint32_t two = uint32_t(s[i][at]) << 8 | (at + 1 < rows.Bytes() ? s[i][at + 1] : 0u);
        ones += __builtin_popcount((two >> (13 - (bit & 7))) & 7);
      }
      Emit<Bits>(out, x, codeOfOnes[ones], 1, 1);
    }
    for (; K != 3 && x < width; x += kPixels) {
      uint32_t sum = 0;
      const int64_t bit = x * K;
      const int64_t at = bit / 8;
      for (int i = 0; i < K; ++i) {
        const uint8_t* p = s[i] + at;
        const uint32_t next = at + 1 < rows.Bytes() ? p[1] : 0;  // the last group may end early
        const uint32_t bits =
            K == 3 ? ((bit & 7) ? ((p[0] & 15u) << 8 | next) : (p[0] << 4 | next >> 4)) : p[0];
        sum += digits[bits];
      }
      Emit<Bits>(out, x, codes[sum], kPixels,
                 static_cast<int>(std::min<int64_t>(kPixels, width - x)));
    }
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

const Kernel kScaleToGrey{"scale-to-grey", Fit, Render};
const Kernel kScaleToGreyTurned{"scale-to-grey-turned", FitTurned, RenderTurned};

}  // namespace zelm
