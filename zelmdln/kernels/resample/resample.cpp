// Resampling at any scale and orientation: the box of each output pixel is summed
// separably (page rows into column sums, or for the transposed orientations runs of columns
// into row sums), and output rows that show the same page pixels are copied. Every source but
// palette index copies; levels of bi-level pages are 0 and 255, so the share of white is
// their mean.
#include "zelmdln/kernels/resample/resample.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "zelmdln/kernels/common.h"
#include "zelmdln/render/sample.h"

#include <immintrin.h>

namespace Zelkit::Mdln {
namespace {

bool ColorSource(Source s) {
  return s == Source::Rgb || s == Source::Bgr || s == Source::Palette4 || s == Source::Palette8;
}

// Whether the box of an output pixel is averaged (else its first pixel is taken).
bool Averages(const Job& j) {
  return j.source == Source::Bilevel ? j.bilevel != BilevelSampling::Subsample : j.average;
}

Region Fit(const Job& j, const Region& r) {
  const Region none{0, 0, 0, 0};
  if (j.paletteMode == PaletteMode::IndexCopy || j.decision == Decision::Dither ||
      j.decision == Decision::Sauvola)
    return none;
  // Box sums stay in 32 bits: blocks of at most 256 x 256 pixels.
  if (j.x.d > 256 * j.x.n || j.y.d > 256 * j.y.n) return none;
  if (j.Decides() && j.outputBits == 24) return none;
  if (ColorSource(j.source) && j.Decides() && j.decision == Decision::Otsu && !j.neutralTone)
    return none;  // Otsu compares raw luminance, the tables give toned luminance
  return r;
}

// Visual values of page row y, columns [from, to): levels, or red, green, blue.
void FetchRow(const Job& j, int64_t y, int64_t from, int64_t to, uint8_t* out) {
  switch (j.source) {
    case Source::Bilevel: {
      // Eight levels per page byte from a table, then the columns wanted.
      static const auto levels = [] {
        std::array<uint64_t, 256> t{};
        for (int b = 0; b < 256; ++b)
          for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) t[b] |= uint64_t{0xFF} << (8 * i);  // memory order
        return t;
      }();
      const uint8_t* row = j.page.Row(y);
      const uint64_t black = j.blackBit ? ~0ull : 0;  // levels of set bits are 0 when black
      int64_t x = from;
      for (; x < to && (x & 7); ++x) *out++ = IsBlack(j, x, y) ? 0 : 255;
      for (; x + 8 <= to; x += 8, out += 8) {
        const uint64_t v = levels[row[x >> 3]] ^ black;
        std::memcpy(out, &v, 8);
      }
      for (; x < to; ++x) *out++ = IsBlack(j, x, y) ? 0 : 255;
      break;
    }
    case Source::Gray8: {
      const uint8_t* p = j.page.Row(y) + from;
      if (j.grayWhiteIsZero)
        for (int64_t x = from; x < to; ++x) *out++ = static_cast<uint8_t>(255 - *p++);
      else
        std::memcpy(out, p, static_cast<size_t>(to - from));
      break;
    }
    case Source::Gray4:
      for (int64_t x = from; x < to; ++x) *out++ = static_cast<uint8_t>(GrayLevel(j, x, y));
      break;
    default:
      for (int64_t x = from; x < to; ++x) {
        const Rgb c = Color(j, x, y);
        *out++ = c.r;
        *out++ = c.g;
        *out++ = c.b;
      }
      break;
  }
}

// Sums of each output pixel's box (or its first pixel) over the page rows [ya, yb): the rows
// add into column sums (a vector add per row), then each box adds its columns once.
template <int Channels>
void BoxSums(const Job& j, int64_t ya, int64_t yb, bool average, int64_t from, int64_t to,
             const std::vector<int64_t>& c0, const std::vector<int64_t>& c1,
             const std::vector<int64_t>& first, std::vector<uint8_t>& values,
             std::vector<uint32_t>& columns, std::vector<uint32_t>& sums) {
  const PageLayout& l = j.page.layout;
  const size_t width = c0.size();
  const int64_t rows = average ? yb - ya : 1;
  const auto n = static_cast<size_t>((to - from) * Channels);
  uint32_t* col = columns.data();
  for (int64_t t = 0; t < rows; ++t) {
    const int64_t oy = ya + t;
    const int64_t py = j.orientation.flipY ? l.height - 1 - oy : oy;
    const uint8_t* v;
    if (j.source == Source::Gray8 && !j.grayWhiteIsZero) {
      v = j.page.Row(py) + from;  // the levels themselves
    } else {
      FetchRow(j, py, from, to, values.data());
      v = values.data();
    }
    if (t == 0) {
      for (size_t x = 0; x < n; ++x) col[x] = v[x];
    } else {
      for (size_t x = 0; x < n; ++x) col[x] += v[x];
    }
  }
  const uint32_t* c = col - from * Channels;  // indexed by page column
  uint32_t* s = sums.data();
  if (!average) {
    for (size_t i = 0; i < width; ++i)
      for (int ch = 0; ch < Channels; ++ch) s[i * Channels + ch] = c[first[i] * Channels + ch];
    return;
  }
  for (size_t i = 0; i < width; ++i) {
    uint32_t acc[Channels] = {};
    for (int64_t x = c0[i]; x < c1[i]; ++x)
      for (int ch = 0; ch < Channels; ++ch) acc[ch] += c[x * Channels + ch];
    for (int ch = 0; ch < Channels; ++ch) s[i * Channels + ch] = acc[ch];
  }
}

// The same for the transposed orientations: output columns are page rows [r0, r1) and the
// output row's oriented span [ya, yb) is a run of page columns, so each page row adds its run
// once and each box adds its rows.
template <int Channels>
void TransposedBoxSums(const Job& j, int64_t ya, int64_t yb, bool average, int64_t from, int64_t to,
                       const std::vector<int64_t>& r0, const std::vector<int64_t>& r1,
                       const std::vector<int64_t>& first, std::vector<uint8_t>& values,
                       std::vector<uint32_t>& lines, std::vector<uint32_t>& sums,
                       const uint32_t* precomputed) {
  const PageLayout& l = j.page.layout;
  const size_t width = r0.size();
  const bool flip = j.orientation.flipX;
  const int64_t runFrom = average ? (flip ? l.width - yb : ya) : (flip ? l.width - 1 - ya : ya);
  const int64_t runTo = average ? (flip ? l.width - ya : yb) : runFrom + 1;
  const auto n = static_cast<size_t>((runTo - runFrom) * Channels);
  for (int64_t py = precomputed ? to : from; py < to; ++py) {
    const uint8_t* v;
    if (j.source == Source::Gray8 && !j.grayWhiteIsZero) {
      v = j.page.Row(py) + runFrom;
    } else {
      FetchRow(j, py, runFrom, runTo, values.data());
      v = values.data();
    }
    uint32_t acc[Channels] = {};
    for (size_t x = 0; x < n; x += Channels)
      for (int ch = 0; ch < Channels; ++ch) acc[ch] += v[x + ch];
    for (int ch = 0; ch < Channels; ++ch) lines[(py - from) * Channels + ch] = acc[ch];
  }
  const uint32_t* line = (precomputed ? precomputed : lines.data()) - from * Channels;
  uint32_t* s = sums.data();
  for (size_t i = 0; i < width; ++i) {
    if (!average) {
      for (int ch = 0; ch < Channels; ++ch) s[i * Channels + ch] = line[first[i] * Channels + ch];
      continue;
    }
    uint32_t acc[Channels] = {};
    for (int64_t y = r0[i]; y < r1[i]; ++y)
      for (int ch = 0; ch < Channels; ++ch) acc[ch] += line[y * Channels + ch];
    for (int ch = 0; ch < Channels; ++ch) s[i * Channels + ch] = acc[ch];
  }
}

// Bi-level pages in the transposed orientations: the runs of up to 32 consecutive output
// rows lie side by side in a page row, so one 64-bit read of each page row serves them all,
// each run counted under its own mask.
class BilevelRuns {
 public:
  BilevelRuns(const Job& j, const Region& r, int64_t from, int64_t to, bool average)
      : j_(j), r_(r), from_(from), to_(to), average_(average) {}

  // White-level sums (255 per white pixel) of page rows [from, to) over output row k's run.
  const uint32_t* For(int64_t k) {
    if (k < start_ || k >= end_) Fill(k);
    return sums_.data() + static_cast<size_t>((k - start_) * (to_ - from_));
  }

 private:
  void Run(int64_t k, int64_t* a, int64_t* b) const {
    int64_t ya, yb;
    j_.y.Span(r_.y0 + k, &ya, &yb);
    if (!average_) yb = ya + 1;
    const int64_t w = j_.page.layout.width;
    *a = j_.orientation.flipX ? w - yb : ya;
    *b = j_.orientation.flipX ? w - ya : yb;
  }

  // With a population-count instruction where the processor has one. Chosen by a run-time
  // check rather than an ifunc (target_clones), whose resolver runs before ThreadSanitizer
  // starts and crashes such builds at load.
  void Fill(int64_t k) {
    static const bool popcnt = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("popcnt") != 0;
    }();
    if (popcnt) {
      FillWithPopcnt(k);
    } else {
      FillAt(k);
    }
  }
  __attribute__((target("popcnt"))) void FillWithPopcnt(int64_t k) { FillAt(k); }

  __attribute__((always_inline)) inline void FillAt(int64_t k) {
    constexpr int kMaxRows = 32, kBits = 57;  // a read holds 57 bits from any bit on
    int64_t a[kMaxRows], b[kMaxRows];
    int count = 0;
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (; count < kMaxRows && k + count < r_.Height(); ++count) {
      Run(k + count, &a[count], &b[count]);
      const int64_t l = std::min(low, a[count]), h = std::max(high, b[count]);
      if (count > 0 && h - l > kBits) break;
      low = l, high = h;
    }
    start_ = k;
    end_ = k + count;
    const int64_t rows = to_ - from_;
    sums_.assign(static_cast<size_t>(count * rows), 0);
    const PageLayout& l = j_.page.layout;
    for (int64_t py = from_; py < to_; ++py) {
      const uint8_t* row = j_.page.Row(py);
      const uint64_t word = high - low <= kBits ? BitsAt(row, l.stride, low) : 0;
      for (int t = 0; t < count; ++t) {
        const int64_t length = b[t] - a[t];
        int64_t ones = 0;
        if (high - low <= kBits) {
          ones = __builtin_popcountll((word << (a[t] - low)) >> (64 - length));
        } else {  // one long run
          for (int64_t at = 0; at < length; at += kBits) {
            const int bits = static_cast<int>(std::min<int64_t>(kBits, length - at));
            ones += __builtin_popcountll(BitsAt(row, l.stride, a[t] + at) >> (64 - bits));
          }
        }
        const int64_t white = j_.blackBit ? length - ones : ones;
        sums_[static_cast<size_t>(t * rows + (py - from_))] = static_cast<uint32_t>(255 * white);
      }
    }
  }

  const Job& j_;
  const Region& r_;
  int64_t from_, to_;
  bool average_;
  int64_t start_ = 0, end_ = 0;
  std::vector<uint32_t> sums_;
};

// One output row from its codes (a byte per pixel, three for 24 bits): packed to 1 or 4
// bits, or copied.
void PackCodes(const std::vector<uint8_t>& codes, int64_t width, int bits, uint8_t* out) {
  switch (bits) {
    case 1:
      std::memset(out, 0, static_cast<size_t>((width + 7) / 8));
      for (int64_t i = 0; i < width; ++i)
        out[i >> 3] |= static_cast<uint8_t>(codes[i] << (7 - (i & 7)));
      break;
    case 4:
      std::memset(out, 0, static_cast<size_t>((width + 1) / 2));
      for (int64_t i = 0; i < width; ++i)
        out[i >> 1] |= static_cast<uint8_t>(codes[i] << ((i & 1) ? 0 : 4));
      break;
    default:
      std::memcpy(out, codes.data(), codes.size());
      break;
  }
}

// 8-bit grey averaged at any reduction, orientations 1-4: the page rows of an output row add
// into 16-bit column sums, and each output pixel adds its at most `Widest` columns under
// per-column masks (no branch on its width), then takes the rounded mean by a 32-bit
// reciprocal of its area. The boxes repeat with the scale's period, so only a few widths
// and areas occur; their reciprocals are made once per output row.
struct AreaColumns {
  std::vector<int32_t> offset;  // first column of each box, from the fetched span's start
  std::vector<uint8_t> width;   // its width
  std::vector<uint16_t> mask;   // Widest masks per box: 0xFFFF for its columns
  int widest = 1;
};

// Whether every area of the job has an exact 32-bit reciprocal: floor(N * ceil(2^32 / D) /
// 2^32) is floor(N / D) for N * D < 2^32, and the numerators 2 s + a stay below 511 a + 1.
bool AreasFit32(int64_t widest, int64_t tallest) {
  const int64_t a = widest * tallest;
  return 2 * a * (511 * a + 1) < (int64_t{1} << 32);
}

template <int Widest>
void AverageRow(const uint16_t* col, const AreaColumns& c, const uint32_t* reciprocal,
                const uint16_t* areaOf, const uint8_t* levelCodes, uint8_t* codes, int64_t begin,
                int64_t width) {
  const int w = Widest ? Widest : c.widest;
  for (int64_t i = begin; i < width; ++i) {
    const uint16_t* p = col + c.offset[i];
    const uint16_t* m = c.mask.data() + i * w;
    uint32_t s = 0;
    for (int t = 0; t < w; ++t) s += p[t] & m[t];
    const uint32_t bw = c.width[i];
    const uint64_t v = (uint64_t{2 * s + areaOf[bw]} * reciprocal[bw]) >> 32;
    codes[i] = levelCodes[v];
  }
}

// The same for the boxes that repeat with the scale's period: output pixels i = q n + p of one
// phase p have the same width and area and start `step` columns apart, so a phase is a loop
// of plain sums with its weights and reciprocal fixed.
struct Phase {
  int64_t first;  // column of the phase's first box
  int width;
  uint32_t area, reciprocal;
};

template <int Width, bool Coded>
void AveragePhase(const uint16_t* col, const Phase& ph, int64_t step, int64_t n, int64_t groups,
                  const uint8_t* levelCodes, uint8_t* codes) {
  const int w = Width ? Width : ph.width;
  const uint16_t* p = col + ph.first;
  for (int64_t q = 0; q < groups; ++q, p += step) {
    uint32_t s = 0;
    for (int t = 0; t < w; ++t) s += p[t];
    const auto v = static_cast<uint32_t>((uint64_t{2 * s + ph.area} * ph.reciprocal) >> 32);
    codes[q * n] = Coded ? levelCodes[v] : static_cast<uint8_t>(v);
  }
}

// Calls f with the box width w as a constant for the common widths 1 to 4, else with 0 (the
// loops then read the width at run time).
template <typename F>
void WithWidth(int w, F&& f) {
  switch (w) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    default:
      return f(std::integral_constant<int, 0>{});
  }
}

template <bool Coded>
void AveragePhases(const uint16_t* col, const std::vector<Phase>& phases, int64_t step,
                   int64_t groups, const uint8_t* levelCodes, uint8_t* codes) {
  const auto n = static_cast<int64_t>(phases.size());
  for (int64_t p = 0; p < n; ++p) {
    const Phase& ph = phases[p];
    WithWidth(ph.width, [&](auto w) {
      AveragePhase<decltype(w)::value, Coded>(col, ph, step, n, groups, levelCodes, codes + p);
    });
  }
}

// Boxes of the output columns, their masks and the periodic part: whole periods of n boxes
// from the region's first column on, as long as each box repeats the one n before it `step`
// columns on (the last boxes, cut by the page's end, do not). False when the boxes are too
// wide or their areas too large for the 32-bit reciprocals.
struct AreaPlan {
  AreaColumns columns;
  std::vector<Phase> phases;
  int64_t step = 0, groups = 0;

  bool Make(const Job& j, const std::vector<int64_t>& c0, const std::vector<int64_t>& c1,
            int64_t from, int64_t width) {
    AreaColumns& c = columns;
    for (int64_t i = 0; i < width; ++i)
      c.widest = std::max<int>(c.widest, static_cast<int>(c1[i] - c0[i]));
    const int64_t tallest = (j.y.d + j.y.n - 1) / j.y.n;
    if (c.widest > 8 || !AreasFit32(c.widest, std::max<int64_t>(tallest, 1))) return false;
    c.offset.resize(static_cast<size_t>(width));
    c.width.resize(static_cast<size_t>(width));
    c.mask.assign(static_cast<size_t>(width * c.widest), 0);
    for (int64_t i = 0; i < width; ++i) {
      c.offset[i] = static_cast<int32_t>(c0[i] - from);
      c.width[i] = static_cast<uint8_t>(c1[i] - c0[i]);
      for (int t = 0; t < c.width[i]; ++t) c.mask[i * c.widest + t] = 0xFFFF;
    }
    const int64_t n = j.x.n;
    step = j.orientation.flipX ? -j.x.d : j.x.d;
    int64_t periodic = std::min<int64_t>(n, width);
    while (periodic < width && c0[periodic] - c0[periodic - n] == step &&
           c1[periodic] - c0[periodic] == c1[periodic - n] - c0[periodic - n])
      ++periodic;
    groups = n <= 64 ? periodic / n : 0;
    phases.resize(static_cast<size_t>(groups > 0 ? n : 0));
    for (int64_t p = 0; p < static_cast<int64_t>(phases.size()); ++p) {
      phases[p].first = c0[p] - from;
      phases[p].width = static_cast<int>(c1[p] - c0[p]);
    }
    return true;
  }

  // The codes of one output row from its column sums over `rows` page rows.
  // (From output `begin` on: the earlier ones are done.)
  void Average(const uint16_t* col, int64_t rows, const uint8_t* levelCodes, bool coded,
               std::vector<uint8_t>& codes, int64_t begin) {
    const AreaColumns& c = columns;
    const auto width = static_cast<int64_t>(codes.size());
    uint32_t reciprocal[9];
    uint16_t areaOf[9];
    for (int w = 1; w <= c.widest; ++w) {
      const auto area = static_cast<uint64_t>(w * rows);
      areaOf[w] = static_cast<uint16_t>(area);
      reciprocal[w] = static_cast<uint32_t>(((uint64_t{1} << 32) + 2 * area - 1) / (2 * area));
    }
    for (Phase& ph : phases) {
      const auto area = static_cast<uint64_t>(ph.width * rows);
      ph.area = static_cast<uint32_t>(area);
      ph.reciprocal = static_cast<uint32_t>(((uint64_t{1} << 32) + 2 * area - 1) / (2 * area));
    }
    int64_t done = begin;
    if (begin == 0 && !phases.empty()) {
      if (coded)
        AveragePhases<true>(col, phases, step, groups, levelCodes, codes.data());
      else
        AveragePhases<false>(col, phases, step, groups, levelCodes, codes.data());
      done = groups * static_cast<int64_t>(phases.size());
    }
    WithWidth(c.widest, [&](auto w) {
      AverageRow<decltype(w)::value>(col, c, reciprocal, areaOf, levelCodes, codes.data(), done,
                                     width);
    });
  }
};

// Column sums of the levels of the page rows [ya, yb) (oriented), columns [from, from + span).
void SumRows(const Job& j, int64_t ya, int64_t yb, int64_t from, size_t span, uint16_t* s) {
  const PageLayout& l = j.page.layout;
  for (int64_t oy = ya; oy < yb; ++oy) {
    const uint8_t* v = j.page.Row(j.orientation.flipY ? l.height - 1 - oy : oy) + from;
    if (oy == ya) {
      if (j.grayWhiteIsZero)
        for (size_t x = 0; x < span; ++x) s[x] = static_cast<uint16_t>(255 - v[x]);
      else
        for (size_t x = 0; x < span; ++x) s[x] = v[x];
    } else if (j.grayWhiteIsZero) {
      for (size_t x = 0; x < span; ++x) s[x] = static_cast<uint16_t>(s[x] + 255 - v[x]);
    } else {
      for (size_t x = 0; x < span; ++x) s[x] = static_cast<uint16_t>(s[x] + v[x]);
    }
  }
}

// Scales whose boxes repeat every 8 output pixels within 16 page columns (2/3, 4/5, 8/9 ... 8/15)
// with AVX2: byte shuffles put the up to four columns of each of 8 boxes into 16-bit lanes, the
// page rows of an output row add there, and a 16-bit multiply by the rounded-up reciprocal of
// each box's doubled area gives the rounded means. One pass over the page rows, no column sums.
class ShuffledBoxes {
 public:
  // Whether the boxes of outputs [0, chunks * 8) repeat every 8 outputs; the chunks stop
  // where a 16-byte read would pass the fetched span.
  bool Make(const AreaColumns& c, int64_t periodicOutputs, int64_t span) {
    if (c.widest > 4) return false;
    auto repeats = [&](int64_t i) {  // chunk i / 8 has the boxes of the first chunk
      for (int q = 0; q < 8; ++q)
        if (c.offset[i + q] - c.offset[i] != c.offset[q] - c.offset[0] ||
            c.width[i + q] != c.width[q])
          return false;
      return true;
    };
    for (int64_t i = 0; i + 8 <= periodicOutputs && c.offset[i] + 16 <= span && repeats(i); i += 8)
      ++chunks_;
    if (chunks_ < 2) return false;
    for (int q = 0; q < 8; ++q) {
      const int at = c.offset[q] - c.offset[0];
      if (at + c.width[q] > 16) return false;
      width_[q] = c.width[q];
      for (int t = 0; t < 4; ++t) {
        select_[t][2 * q] = static_cast<int8_t>(t < c.width[q] ? at + t : -128);
        select_[t][2 * q + 1] = -128;
      }
    }
    widest_ = c.widest;
    return true;
  }
  int64_t Outputs() const { return (chunks_ & ~int64_t{1}) * 8; }  // 16 a step

  // The rounded means of outputs [0, Outputs()) over the page rows [ya, yb) into codes; false
  // when a box of this height has no exact 16-bit reciprocal.
  bool Average(const Job& j, int64_t ya, int64_t yb, int64_t from, const AreaColumns& c,
               uint8_t* codes) const {
    const int64_t rows = yb - ya;
    alignas(32) uint16_t area[16], reciprocal[16];
    for (int q = 0; q < 8; ++q) {
      const int64_t a = width_[q] * rows, d = 2 * a;
      const int64_t m = (65536 + d - 1) / d, error = m * d - 65536;
      // floor(x m / 2^16) is floor(x / d) for every x = 2 s + a <= 511 a when x * error < 2^16.
      if (511 * a >= 65536 || 511 * a * error >= 65536) return false;
      area[q] = area[q + 8] = static_cast<uint16_t>(a);
      reciprocal[q] = reciprocal[q + 8] = static_cast<uint16_t>(m);
    }
    const PageLayout& l = j.page.layout;
    const uint8_t* lines[256];
    if (rows > 256) return false;
    for (int64_t t = 0; t < rows; ++t) {
      const int64_t oy = ya + t;
      lines[t] = j.page.Row(j.orientation.flipY ? l.height - 1 - oy : oy) + from;
    }
    Run(lines, rows, c.offset.data(), Outputs(), area, reciprocal, j.grayWhiteIsZero, codes);
    return true;
  }

 private:
  __attribute__((target("avx2"))) void Run(const uint8_t* const* lines, int64_t rows,
                                           const int32_t* offset, int64_t outputs,
                                           const uint16_t* area, const uint16_t* reciprocal,
                                           bool whiteIsZero, uint8_t* codes) const {
    __m256i select[4];
    for (int t = 0; t < widest_; ++t)
      select[t] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(select_[t])));
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(area));
    const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(reciprocal));
    const __m256i flip = whiteIsZero ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    for (int64_t i = 0; i < outputs; i += 16) {
      __m256i sum = _mm256_setzero_si256();
      for (int64_t t = 0; t < rows; ++t) {
        const uint8_t* p = lines[t];
        const __m256i v = _mm256_xor_si256(
            _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset[i]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset[i + 8])), 1),
            flip);
        for (int e = 0; e < widest_; ++e)
          sum = _mm256_add_epi16(sum, _mm256_shuffle_epi8(v, select[e]));
      }
      const __m256i x = _mm256_add_epi16(_mm256_add_epi16(sum, sum), a);
      const __m256i mean = _mm256_mulhi_epu16(x, m);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean, mean), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm256_castsi256_si128(bytes));
    }
  }

  int64_t chunks_ = 0;
  int widest_ = 1;
  int width_[8] = {};
  int8_t select_[4][16] = {};
};

bool RenderGrayArea(const Job& j, const Region& r, RegionSink& sink, const std::vector<int64_t>& c0,
                    const std::vector<int64_t>& c1, int64_t from, int64_t to,
                    const uint8_t levelCodes[256]) {
  const int64_t width = r.Width();
  AreaPlan plan;
  if (!plan.Make(j, c0, c1, from, width)) return false;
  bool coded = false;
  for (int v = 0; v < 256; ++v) coded |= levelCodes[v] != v;
  const auto span = static_cast<size_t>(to - from);
  // Room for the masked reads past the end.
  std::vector<uint16_t> col(span + static_cast<size_t>(plan.columns.widest));
  std::vector<uint8_t> codes(static_cast<size_t>(width));
  ShuffledBoxes shuffled;
  const bool vectors = SimdLevel() == Simd::Avx2 && !j.orientation.flipX &&
                       shuffled.Make(plan.columns, plan.groups * j.x.n, to - from);
  for (int64_t k = 0; k < r.Height(); ++k) {
    int64_t ya, yb;
    j.y.Span(r.y0 + k, &ya, &yb);
    int64_t done = 0;
    if (vectors && shuffled.Average(j, ya, yb, from, plan.columns, codes.data())) {
      done = shuffled.Outputs();
      if (coded)
        for (int64_t i = 0; i < done; ++i) codes[i] = levelCodes[codes[i]];
    }
    if (done < width) {  // the rest, from its first column on
      const int64_t first = done > 0 ? plan.columns.offset[done] : 0;
      SumRows(j, ya, yb, from + first, span - static_cast<size_t>(first), col.data() + first);
      plan.Average(col.data(), yb - ya, levelCodes, coded, codes, done);
    }
    PackCodes(codes, width, j.outputBits, sink.Row(k));
    sink.Commit(k);
  }
  return true;
}

// The output codes of a row's box sums over `rows` page rows (1 when not averaged), with the
// reciprocals of 2 w rows for each box width w.
void CodesOfSums(const Job& j, const std::vector<uint32_t>& sums, const std::vector<int64_t>& c0,
                 const std::vector<int64_t>& c1, int64_t rows,
                 const std::vector<uint64_t>& reciprocal, const uint8_t* levelCodes,
                 std::vector<uint8_t>& codes) {
  const int channels = ColorSource(j.source) ? 3 : 1;
  const bool average = Averages(j);
  const uint8_t flip = j.invertOutput ? 0xFF : 0;
  const bool anyBlack = j.source == Source::Bilevel && j.bilevel == BilevelSampling::AnyBlack;
  const auto width = static_cast<int64_t>(c0.size());
  for (int64_t i = 0; i < width; ++i) {
    const int64_t boxWidth = c1[i] - c0[i];
    const uint64_t area = average ? static_cast<uint64_t>(boxWidth * rows) : 1;
    int v[3];
    for (int ch = 0; ch < channels; ++ch) {
      const uint64_t s = sums[i * channels + ch];
      v[ch] = average
                  ? static_cast<int>(
                        (static_cast<unsigned __int128>(2 * s + area) * reciprocal[boxWidth]) >> 64)
                  : static_cast<int>(s);
    }
    if (anyBlack) v[0] = sums[i] == 255 * area ? 255 : 0;
    if (j.outputBits == 24 || j.paletteMode == PaletteMode::Cube) {
      Rgb c = channels == 3 ? Rgb{j.toneR[v[0]], j.toneG[v[1]], j.toneB[v[2]]}
                            : Rgb{j.toneR[v[0]], j.toneG[v[0]], j.toneB[v[0]]};
      if (j.invertImage)
        c = {static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g),
             static_cast<uint8_t>(255 - c.b)};
      if (j.output == Output::Rgb24) {
        codes[3 * i] = c.r ^ flip, codes[3 * i + 1] = c.g ^ flip, codes[3 * i + 2] = c.b ^ flip;
      } else if (j.output == Output::Bgr24) {
        codes[3 * i] = c.b ^ flip, codes[3 * i + 1] = c.g ^ flip, codes[3 * i + 2] = c.r ^ flip;
      } else {
        codes[i] = static_cast<uint8_t>(CubeIndex(c.r, c.g, c.b));
      }
    } else {
      const int level =
          channels == 3 ? Luminance(j.toneR[v[0]], j.toneG[v[1]], j.toneB[v[2]]) : v[0];
      codes[i] = levelCodes[level];
    }
  }
}

void Render(const Job& j, const Region& r, RegionSink& sink) {
  const PageLayout& l = j.page.layout;
  const int channels = ColorSource(j.source) ? 3 : 1;
  const bool average = Averages(j);
  const int64_t width = r.Width();

  // Page columns (page rows when transposed) of each output column: its box [c0, c1) and
  // its first pixel.
  const bool transposed = j.orientation.transpose;
  const bool mirrored = transposed ? j.orientation.flipY : j.orientation.flipX;
  const int64_t length = transposed ? l.height : l.width;
  std::vector<int64_t> c0(static_cast<size_t>(width)), c1(c0.size()), first(c0.size());
  for (int64_t i = 0; i < width; ++i) {
    int64_t a, b;
    j.x.Span(r.x0 + i, &a, &b);
    c0[i] = mirrored ? length - b : a;
    c1[i] = mirrored ? length - a : b;
    first[i] = mirrored ? length - 1 - a : a;
  }
  const int64_t from = *std::min_element(c0.begin(), c0.end());
  const int64_t to = *std::max_element(c1.begin(), c1.end());

  uint8_t levelCodes[256];
  LevelCodes(j, levelCodes, /*alreadyToned=*/channels == 3);
  if (j.source == Source::Gray8 && average && !transposed && j.y.Reduces() && j.outputBits <= 8 &&
      j.paletteMode != PaletteMode::Cube &&
      RenderGrayArea(j, r, sink, c0, c1, from, to, levelCodes))
    return;
  // Fetched levels: a stretch of a page row, or a run of columns when transposed.
  const int64_t longestRun = transposed ? (j.y.d + j.y.n - 1) / j.y.n + 1 : to - from;
  std::vector<uint8_t> values(static_cast<size_t>(longestRun * channels + 8));
  std::vector<uint32_t> columns(static_cast<size_t>((to - from) * channels));
  std::vector<uint32_t> sums(static_cast<size_t>(width * channels));
  std::vector<uint8_t> codes(static_cast<size_t>(width * (j.outputBits == 24 ? 3 : 1)));
  std::vector<uint8_t> previous;
  int64_t previousA = -1, previousB = -1;
  int64_t widest = 1;
  for (int64_t i = 0; i < width; ++i) widest = std::max(widest, c1[i] - c0[i]);
  std::vector<uint64_t> reciprocal(static_cast<size_t>(widest + 1));

  std::optional<BilevelRuns> runs;
  if (transposed && j.source == Source::Bilevel) runs.emplace(j, r, from, to, average);

  for (int64_t k = 0; k < r.Height(); ++k) {
    int64_t ya, yb;
    j.y.Span(r.y0 + k, &ya, &yb);
    uint8_t* out = sink.Row(k);
    if (ya == previousA && yb == previousB) {  // the same page rows: the same output row
      std::memcpy(out, previous.data(), previous.size());
      sink.Commit(k);
      continue;
    }
    if (transposed) {
      const uint32_t* precomputed = runs ? runs->For(k) : nullptr;
      if (channels == 3)
        TransposedBoxSums<3>(j, ya, yb, average, from, to, c0, c1, first, values, columns, sums,
                             nullptr);
      else
        TransposedBoxSums<1>(j, ya, yb, average, from, to, c0, c1, first, values, columns, sums,
                             precomputed);
    } else if (channels == 3) {
      BoxSums<3>(j, ya, yb, average, from, to, c0, c1, first, values, columns, sums);
    } else {
      BoxSums<1>(j, ya, yb, average, from, to, c0, c1, first, values, columns, sums);
    }
    const int64_t rows = average ? yb - ya : 1;
    // Rounded means (2 s + a) / (2 a) by multiplication: ceil(2^64 / (2 a)) is exact for
    // numerators below 2^64 / (2 a), and box sums stay far below that.
    for (int64_t w = 1; w <= widest; ++w)
      reciprocal[w] = ~0ull / static_cast<uint64_t>(2 * w * rows) + 1;
    CodesOfSums(j, sums, c0, c1, rows, reciprocal, levelCodes, codes);
    PackCodes(codes, width, j.outputBits, out);
    previous.assign(out, out + sink.RowBytes());
    previousA = ya, previousB = yb;
    sink.Commit(k);
  }
}

}  // namespace

const Kernel kResample{"resample", Fit, Render};

}  // namespace Zelkit::Mdln
