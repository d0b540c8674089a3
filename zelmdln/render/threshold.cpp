/*
 * Chooses the levels that separate black from white. OtsuLevel takes the luminance histogram kept
 * by the page, or counts it on a miss and leaves it there, then searches it for one level.
 * SauvolaWindows works per pixel: MoveTo keeps column sums over the rows of the window, and Level
 * reads a window off their prefix sums. Level changes that state, so one object serves one thread
 * at a time.
 */
#include "zelmdln/render/threshold.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zelmdln/render/sample.h"

namespace Zelkit::Mdln {
namespace {

Histogram ComputeHistogram(const Job& j) {
  Histogram h{};
  const PageLayout& l = j.page.layout;
  if (j.source == Source::Bilevel) {
    uint64_t ones = 0;
    const int64_t fullBytes = l.width / 8;
    const int tailBits = static_cast<int>(l.width % 8);
    for (int64_t y = 0; y < l.height; ++y) {
      const uint8_t* row = j.page.Row(y);
      for (int64_t i = 0; i < fullBytes; ++i) ones += std::popcount(row[i]);
      // Bits past the width are padding and must not count. With a width of 10, tailBits is 2 and
      // the low byte of the mask is 0xC0, the top two bits.
      if (tailBits)
        ones += std::popcount(static_cast<uint8_t>(row[fullBytes] & (0xFF00 >> tailBits)));
    }
    const uint64_t total = static_cast<uint64_t>(l.width * l.height);
    const uint64_t black = j.blackBit ? ones : total - ones;
    h[0] = black;
    h[255] = total - black;
    return h;
  }
  if (j.source == Source::Rgb || j.source == Source::Bgr) {
    for (int64_t y = 0; y < l.height; ++y) {
      const uint8_t* p = j.page.Row(y);
      for (int64_t x = 0; x < l.width; ++x, p += 3) {
        ++h[j.source == Source::Bgr ? Luminance(p[2], p[1], p[0]) : Luminance(p[0], p[1], p[2])];
      }
    }
    return h;
  }
  // Counted by stored sample first, so that the luminance is worked out once per sample value and
  // not once per pixel.
  Histogram raw{};
  for (int64_t y = 0; y < l.height; ++y) {
    const uint8_t* row = j.page.Row(y);
    if (l.bitsPerSample == 8) {
      for (int64_t x = 0; x < l.width; ++x) ++raw[row[x]];
    } else {
      for (int64_t x = 0; x < l.width; ++x) ++raw[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    }
  }
  for (int v = 0; v < 256; ++v) {
    if (!raw[v]) continue;
    int lum;
    if (j.source == Source::Palette4 || j.source == Source::Palette8) {
      const Rgb c = j.sourceColors[v];
      lum = Luminance(c.r, c.g, c.b);
    } else {
      lum = j.source == Source::Gray4 ? v * 17 : v;
      if (j.grayWhiteIsZero) lum = 255 - lum;
    }
    h[lum] += raw[v];
  }
  return h;
}

}  // namespace

// Tries each level t as the last one of the dark class and keeps the greatest between-class
// variance. With equal counts at 10 and 200 only, t from 10 to 199 tie, so the result is (10 +
// 199) / 2 + 1 = 105; the 1 is added because black lies below the level.
int OtsuLevelOfHistogram(const Histogram& h) {
  double total = 0, sumAll = 0;
  for (int t = 0; t < 256; ++t) {
    total += static_cast<double>(h[t]);
    sumAll += static_cast<double>(t) * static_cast<double>(h[t]);
  }
  double weightBelow = 0, sumBelow = 0, best = -1;
  int first = -1, last = -1;
  for (int t = 0; t < 255; ++t) {
    weightBelow += static_cast<double>(h[t]);
    sumBelow += static_cast<double>(t) * static_cast<double>(h[t]);
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0) continue;
    const double diff = sumBelow / weightBelow - (sumAll - sumBelow) / weightAbove;
    const double between = weightBelow * weightAbove * diff * diff;
    if (between > best) {
      best = between;
      first = last = t;
    } else if (between == best && last == t - 1) {
      last = t;  // a run of empty levels: cut in its middle
    }
  }
  if (first < 0) return 128;  // a single level: nothing to separate
  return (first + last) / 2 + 1;
}

int OtsuLevel(const Page& page, const Job& job) {
  // The cast keeps a negative photometric value from spreading its sign into the version's half.
  const uint64_t key =
      (job.page.colormapVersion << 32) | static_cast<uint32_t>(job.page.photometric);
  Histogram h;
  if (!page.FindHistogram(key, &h)) {
    h = ComputeHistogram(job);
    page.KeepHistogram(key, h);
  }
  return OtsuLevelOfHistogram(h);
}

// Holds the columns the windows can reach, cut at the page's edges: radius 15 and centres 100 to
// 199 give [85, 215). The job is kept by reference and must outlive this object.
SauvolaWindows::SauvolaWindows(const Job& job, int64_t firstColumn, int64_t lastColumn)
    : job_(job), radius_(job.sauvolaRadius) {
  columnBase_ = std::max<int64_t>(0, firstColumn - radius_);
  columnEnd_ = std::min<int64_t>(job.x.sourceLength, lastColumn + radius_ + 1);
  const auto n = static_cast<size_t>(std::max<int64_t>(0, columnEnd_ - columnBase_));
  sum_.assign(n, 0);
  squares_.assign(n, 0);
  prefixSum_.assign(n + 1, 0);
  prefixSquares_.assign(n + 1, 0);
}

void SauvolaWindows::MoveTo(int64_t cy) {
  const int64_t lo = std::max<int64_t>(0, cy - radius_);
  const int64_t hi = std::min<int64_t>(job_.y.sourceLength - 1, cy + radius_);
  auto addRow = [&](int64_t oy, int sign) {
    for (int64_t ox = columnBase_; ox < columnEnd_; ++ox) {
      int64_t px, py;
      ToPage(job_, ox, oy, &px, &py);
      const auto v = static_cast<uint64_t>(RawLuminance(job_, px, py));
      const size_t i = static_cast<size_t>(ox - columnBase_);
      if (sign > 0) {
        sum_[i] += v;
        squares_[i] += v * v;
      } else {
        sum_[i] -= v;
        squares_[i] -= v * v;
      }
    }
  };
  // On the first call or after a jump no summed row can be reused, and the loops below could
  // subtract rows that were never added.
  if (rowHi_ < rowLo_ || lo > rowHi_ || hi < rowLo_) {
    std::fill(sum_.begin(), sum_.end(), 0);
    std::fill(squares_.begin(), squares_.end(), 0);
    for (int64_t r = lo; r <= hi; ++r) addRow(r, +1);
  } else {
    // Works in both directions. With radius 15, going from row 100 to 101 drops row 85 and adds
    // row 116; integer sums leave no rounding drift.
    for (int64_t r = rowLo_; r < lo; ++r) addRow(r, -1);
    for (int64_t r = hi + 1; r <= rowHi_; ++r) addRow(r, -1);
    for (int64_t r = lo; r < rowLo_; ++r) addRow(r, +1);
    for (int64_t r = rowHi_ + 1; r <= hi; ++r) addRow(r, +1);
  }
  rowLo_ = lo;
  rowHi_ = hi;
  centre_ = cy;
  for (size_t i = 0; i < sum_.size(); ++i) {
    prefixSum_[i + 1] = prefixSum_[i] + sum_[i];
    prefixSquares_[i + 1] = prefixSquares_[i] + squares_[i];
  }
}

double SauvolaWindows::Level(int64_t cx, int64_t cy) {
  if (cy != centre_) MoveTo(cy);
  const int64_t a = std::max(columnBase_, cx - radius_) - columnBase_;
  const int64_t b = std::min(columnEnd_ - 1, cx + radius_) - columnBase_;
  const double n = static_cast<double>((b - a + 1) * (rowHi_ - rowLo_ + 1));
  const double sum = static_cast<double>(prefixSum_[b + 1] - prefixSum_[a]);
  const double squares = static_cast<double>(prefixSquares_[b + 1] - prefixSquares_[a]);
  const double mean = sum / n;
  // Rounding can push the variance of a flat window just below zero, and the root would then be
  // NaN.
  const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
  // With k = 0.34 a flat window of mean 200 gives 132, while a deviation of 128 gives the mean
  // itself.
  return mean * (1 + job_.sauvolaK * (deviation / 128 - 1));
}

}  // namespace Zelkit::Mdln
