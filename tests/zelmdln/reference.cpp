/*
 * Computes the bytes and palette that a rendering is expected to have, trading speed for steps
 * that can be checked by hand. Render builds a Model, whose constructor unpacks the page into an
 * oriented Grid, decodes the output format into flags and prepares the palette. Each output pixel
 * then goes through Model::Pixel, which either fills overscan, copies a palette index, or samples
 * a source block, applies the tone curves and encodes the result. Render packs those codes into
 * lines and takes the palette last, because overscan may still search it while pixels are being
 * made. Scales act on the page after it has been turned, so the x scale belongs to the shown
 * width.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace reference {
namespace {

enum class Kind { Bilevel, Gray, Palette, Color };

// Read fills only the fields that suit the page's Kind and leaves the rest at their defaults. A
// palette or colour pixel therefore has level 0, and its brightness must come from color, as
// RawLum does.
struct Pixel {
  bool black = false;  // bi-level
  int level = 0;       // bi-level and grey: visual level
  Rgb color;           // palette and colour
  int index = 0;       // palette
};

// Pixels are stored row by row. At does no range check, so callers must pass coordinates inside w
// x h.
struct Grid {
  int w = 0, h = 0;
  std::vector<Pixel> p;
  const Pixel& At(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
  Pixel& At(int x, int y) { return p[static_cast<size_t>(y) * w + x]; }
};

// The weights add up to 256, so a grey colour keeps its exact level: (256 * v + 128) >> 8 is v.
int Lum(const Rgb& c) {
  return (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
}
// Gives the nearest of evenly spaced levels, from 0 to levels - 1. With 6 levels, 127 gives 762 /
// 255 = 2 and 128 gives 767 / 255 = 3.
int Quant(int v, int levels) {
  return (v * (levels - 1) + 127) / 255;
}

// The order of the tests matters: three samples make a colour page whatever its photometric value,
// and one bit makes a bi-level page before photometric 3 is looked at.
Kind KindOf(const Page& page) {
  if (page.samples == 3) return Kind::Color;
  if (page.bits == 1) return Kind::Bilevel;
  return page.photometric == 3 ? Kind::Palette : Kind::Gray;
}

Pixel Read(const Page& page, int x, int y) {
  // Rows are padded to whole bytes: 13 one-bit pixels take 2 bytes.
  const int rowBytes = (page.width * page.bits * page.samples + 7) / 8;
  const uint8_t* row = page.rows.data() + static_cast<size_t>(y) * rowBytes;
  Pixel px;
  switch (KindOf(page)) {
    case Kind::Bilevel: {
      // The leftmost pixel is in the highest bit of its byte.
      const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
      px.black = page.photometric == 1 ? bit == 0 : bit == 1;
      px.level = px.black ? 0 : 255;
      break;
    }
    case Kind::Gray: {
      // Even columns sit in the high half of the byte. Multiplying by 17 stretches 0..15 to the
      // full 0..255, since 15 * 17 = 255.
      const int v = page.bits == 8 ? row[x] : ((row[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17;
      px.level = page.photometric == 0 ? 255 - v : v;
      break;
    }
    case Kind::Palette: {
      px.index = page.bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
      const int count = 1 << page.bits;
      // Without a colour map the indices form an even grey ramp. With a short map, an index past
      // its end keeps the default colour, black.
      if (page.colormap.empty()) {
        const int v = px.index * 255 / (count - 1);
        px.color = {v, v, v};
      } else if (px.index < static_cast<int>(page.colormap.size())) {
        px.color = page.colormap[px.index];
      }
      break;
    }
    case Kind::Color: {
      const uint8_t* p = row + 3 * x;
      px.color = page.photometric == 120 ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
      break;
    }
  }
  return px;
}

// `from` takes a position in the result and names the source pixel that belongs there, so every
// result pixel is filled exactly once. `swap` exchanges width and height, and must be set when
// `from` exchanges the axes.
Grid Map(const Grid& g, bool swap, const std::function<std::pair<int, int>(int, int)>& from) {
  Grid out;
  out.w = swap ? g.h : g.w;
  out.h = swap ? g.w : g.h;
  out.p.resize(g.p.size());
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      auto [sx, sy] = from(x, y);
      out.At(x, y) = g.At(sx, sy);
    }
  return out;
}
Grid Mirror(const Grid& g) {
  return Map(g, false, [&](int x, int y) { return std::pair{g.w - 1 - x, y}; });
}
Grid Flip(const Grid& g) {
  return Map(g, false, [&](int x, int y) { return std::pair{x, g.h - 1 - y}; });
}
Grid Transpose(const Grid& g) {
  return Map(g, true, [](int x, int y) { return std::pair{y, x}; });
}

// The page as it is shown: 6 turns it clockwise (transpose, then mirror), 8 anticlockwise.
Grid Oriented(const Page& page, int orientation) {
  Grid g;
  g.w = page.width;
  g.h = page.height;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) g.p.push_back(Read(page, x, y));
  // Values outside 2 to 8 leave the page as stored. The calls nest, so the innermost step is done
  // first.
  switch (orientation) {
    case 2:
      return Mirror(g);
    case 3:
      return Flip(Mirror(g));
    case 4:
      return Flip(g);
    case 5:
      return Transpose(g);
    case 6:
      return Mirror(Transpose(g));
    case 7:
      return Mirror(Flip(Transpose(g)));
    case 8:
      return Flip(Transpose(g));
    default:
      return g;
  }
}

// Rounds length * n / d to the nearest whole number, halves upward, and keeps at least one pixel
// of a page that isn't empty. A length of 29 at 2/3 gives 119 / 6 = 19.
int OutLength(int length, int n, int d) {
  if (length == 0) return 0;
  return std::max<int>(1, static_cast<int>((2LL * length * n + d) / (2LL * d)));
}

// Source positions that feed output position x. Enlarging needs just one. Reducing takes every
// position whose scaled value falls on x: at 2/3, output 0 takes sources 0 and 1, and output 1
// takes source 2 alone.
std::vector<int> Span(int length, int n, int d, int x) {
  std::vector<int> s;
  if (n >= d) return {static_cast<int>(int64_t{x} * d / n)};
  for (int i = 0; i < length; ++i)
    if (int64_t{i} * n / d == x) s.push_back(i);
  // Rounding the output length up can leave its last position without a source. A length of 2 at
  // 3/4 gives 2 outputs, but both sources fall on output 0, so output 1 falls back to min(4 / 3,
  // 1) = 1.
  if (s.empty()) s.push_back(std::min(static_cast<int>(int64_t{x} * d / n), length - 1));
  return s;
}

// 127 is neutral for both settings. Every 32 steps of contrast double the distance from 128, and
// each step of brightness adds 2: level 100 at contrast 159 becomes -28 * 2 + 128 = 72.
int Tone(int v, int contrast, int brightness) {
  const double t = (v - 128) * std::exp2((contrast - 127) / 32.0) + 128 + (brightness - 127) * 2;
  return static_cast<int>(std::clamp<long>(std::lround(t), 0, 255));
}

// Holds each of 0 to 63 once. Decide turns an entry b into the threshold 4 * b + 2, which runs
// from 2 to 254, so level 0 is always black and level 255 always white.
const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                          {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                          {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                          {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

int RawLum(Kind kind, const Pixel& p) {
  return kind == Kind::Bilevel || kind == Kind::Gray ? p.level : Lum(p.color);
}

// Tries every split of the histogram into levels up to t and levels above it, and keeps the one
// with the largest variance between the two groups. The result is one above the chosen split
// because callers test raw < threshold. When every pixel has the same level no split exists, and
// 128 is returned.
int Otsu(const Grid& g, Kind kind) {
  double h[256] = {};
  for (const Pixel& p : g.p) h[RawLum(kind, p)] += 1;
  double total = 0, all = 0;
  for (int t = 0; t < 256; ++t) total += h[t], all += t * h[t];
  double best = -1;
  int first = -1, last = -1;
  for (int t = 0; t < 255; ++t) {
    double wb = 0, sb = 0;
    for (int i = 0; i <= t; ++i) wb += h[i], sb += i * h[i];
    const double wf = total - wb;
    // An empty side has no mean, and the divisions below would divide by zero.
    if (wb == 0 || wf == 0) continue;
    const double diff = sb / wb - (all - sb) / wf;
    const double between = wb * wf * diff * diff;
    if (between > best)
      best = between, first = last = t;
    else if (between == best && last == t - 1)
      last = t;
  }
  // Equal neighbouring splits form a plateau whose middle is used. With only levels 10 and 200,
  // splits 10 to 199 tie, giving 209 / 2 + 1 = 105.
  return first < 0 ? 128 : (first + last) / 2 + 1;
}

// The window is cut off at the page's edges, and n counts only the pixels really inside it, so
// border pixels get a true mean.
double Sauvola(const Grid& g, Kind kind, int cx, int cy, int radius, double k) {
  uint64_t sum = 0, squares = 0, n = 0;
  for (int y = std::max(0, cy - radius); y <= std::min(g.h - 1, cy + radius); ++y)
    for (int x = std::max(0, cx - radius); x <= std::min(g.w - 1, cx + radius); ++x) {
      const uint64_t v = static_cast<uint64_t>(RawLum(kind, g.At(x, y)));
      sum += v, squares += v * v, ++n;
    }
  const double mean = static_cast<double>(sum) / static_cast<double>(n);
  // Rounding can push the variance of an even window slightly below zero, and the square root
  // would then be NaN.
  const double dev = std::sqrt(std::max(0.0, static_cast<double>(squares) / n - mean * mean));
  // An even window lowers the threshold to mean * (1 - k), so plain background stays white: a mean
  // of 200 with k = 0.34 gives 132.
  return mean * (1 + k * (dev / 128 - 1));
}

}  // namespace

void OutputSize(const Page& page, const Settings& s, int* width, int* height) {
  const bool swap = s.orientation >= 5;
  *width = OutLength(swap ? page.height : page.width, s.xn, s.xd);
  *height = OutLength(swap ? page.width : page.height, s.yn, s.yd);
}

namespace {

// One rendering of the model: the output format's facts, the palette of its codes, and the
// steps that make an output pixel (overscan, block sampling, a black-or-white decision, or a
// level or colour), each as the rules say it.
class Model {
 public:
  Model(const Page& page, const Settings& s, int32_t format, bool invertion)
      : page_(page),
        s_(s),
        invertion_(invertion),
        kind_(KindOf(page)),
        g_(Oriented(page, s.orientation)) {
    OutputSize(page, s, &outW_, &outH_);
    // Only these bits choose the format. Other bits, such as a palette handle combined with it,
    // are ignored.
    const int code = format & 0x0FF00000;
    bits_ = code == 0 ? 1 : code == 0x3000000 || code == 0x3200000 ? 4 : code >= 0x7300000 ? 24 : 8;
    paletteOut_ = code == 0x3200000 || code == 0x7200000;
    bw_ = code == 0;
    rgbOut_ = code == 0x7300000, bgrOut_ = code == 0x7700000;
    // Indices are kept only if they fit: a 4-bit palette page can be copied to 8-bit codes, but an
    // 8-bit one sent to 4-bit codes is reduced to grey levels instead.
    indexCopy_ =
        paletteOut_ && kind_ == Kind::Palette && page.bits <= bits_ && s.thresholdType == 0;
    cube_ = paletteOut_ && bits_ == 8 && kind_ == Kind::Color && s.thresholdType == 0;
    decides_ = s.thresholdType != 0 || bw_;
    const int p = s.thresholdParameter;
    // At 0 no level lies below the threshold and nothing is black; at 256 every level does.
    otsu_ = s.thresholdType == 2 ? std::clamp(Otsu(g_, kind_) + p, 0, 256) : 0;
    // The low byte is k in hundredths and the next byte the window radius, with zero choosing the
    // default of either. 0x301 means k = 0.01 and radius 3.
    sauvolaK_ = (p & 255) == 0 ? 0.34 : (p & 255) / 100.0;
    sauvolaRadius_ = ((p >> 8) & 255) == 0 ? 15 : (p >> 8) & 255;
    // Must come last, as it reads the flags and depth set above.
    MakePalette();
  }

  int Bits() const { return bits_; }
  // Moves the palette out, so it may be called only after the last Pixel: index-copied overscan
  // searches it.
  std::vector<Rgb> TakePalette() { return std::move(palette_); }

  // One output pixel as an output code (or three bytes).
  void Pixel(int X, int Y, uint8_t out[3]) const {
    if (X < 0 || Y < 0 || X >= outW_ || Y >= outH_) return Overscan(out);
    const std::vector<int> xs = Span(g_.w, s_.xn, s_.xd, X), ys = Span(g_.h, s_.yn, s_.yd, Y);
    // Tone and inversion aren't applied here because MakePalette has already put them into the
    // palette entries.
    if (indexCopy_) {
      out[0] = static_cast<uint8_t>(g_.At(xs.front(), ys.front()).index);
      return;
    }
    int level;
    Rgb color;
    Sample(xs, ys, &level, &color);
    const bool colorSource = kind_ == Kind::Palette || kind_ == Kind::Color;
    // Grey sources also go through all three curves, since channels with different settings turn a
    // grey level into a colour.
    const Rgb t = colorSource ? Rgb{Tone(color.r, s_.contrast[0], s_.brightness[0]),
                                    Tone(color.g, s_.contrast[1], s_.brightness[1]),
                                    Tone(color.b, s_.contrast[2], s_.brightness[2])}
                              : Rgb{Tone(level, s_.contrast[0], s_.brightness[0]),
                                    Tone(level, s_.contrast[1], s_.brightness[1]),
                                    Tone(level, s_.contrast[2], s_.brightness[2])};
    if (decides_) return Decide(X, Y, xs, ys, colorSource ? Lum(color) : level, Lum(t), out);
    if (rgbOut_ || bgrOut_ || cube_) {
      Rgb c = s_.invert ? Rgb{255 - t.r, 255 - t.g, 255 - t.b} : t;
      // The code is a position in the 6 x 6 x 6 cube, in the same order as MakePalette's loops.
      // Colour (255, 128, 0) gives 5 * 36 + 3 * 6 + 0 = 198.
      if (cube_) {
        out[0] = static_cast<uint8_t>(Quant(c.r, 6) * 36 + Quant(c.g, 6) * 6 + Quant(c.b, 6));
        return;
      }
      if (invertion_) c = {255 - c.r, 255 - c.g, 255 - c.b};
      out[0] = static_cast<uint8_t>(rgbOut_ ? c.r : c.b);
      out[1] = static_cast<uint8_t>(c.g);
      out[2] = static_cast<uint8_t>(rgbOut_ ? c.b : c.r);
      return;
    }
    int v = Lum(t);
    if (s_.invert) v = 255 - v;
    out[0] = static_cast<uint8_t>(EncodeLevel(v));
  }

 private:
  // Palette of the output codes.
  void MakePalette() {
    auto tone = [&](Rgb c) {  // page colours through tone and inversion
      Rgb t{Tone(c.r, s_.contrast[0], s_.brightness[0]),
            Tone(c.g, s_.contrast[1], s_.brightness[1]),
            Tone(c.b, s_.contrast[2], s_.brightness[2])};
      if (s_.invert) t = {255 - t.r, 255 - t.g, 255 - t.b};
      return t;
    };
    if (indexCopy_) {
      const int count =
          page_.colormap.empty() ? 1 << page_.bits : static_cast<int>(page_.colormap.size());
      for (int i = 0; i < count; ++i) {
        const int gray = i * 255 / ((1 << page_.bits) - 1);
        const Rgb c = page_.colormap.empty() ? Rgb{gray, gray, gray} : page_.colormap[i];
        palette_.push_back(tone(c));
      }
    } else if (cube_) {
      for (int r = 0; r < 6; ++r)
        for (int gg = 0; gg < 6; ++gg)
          for (int b = 0; b < 6; ++b) palette_.push_back({r * 51, gg * 51, b * 51});
    } else if (bits_ < 24) {
      const int count = 1 << bits_;
      for (int i = 0; i < count; ++i) {
        int v = i * 255 / (count - 1);
        // In 1-bit output code 1 is black, so the ramp runs from white to black. invertion_ then
        // turns it round again.
        if (!paletteOut_ && bw_) v = 255 - v;
        if (!paletteOut_ && invertion_) v = 255 - v;
        palette_.push_back({v, v, v});
      }
    }
  }

  int EncodeLevel(int v) const {
    if (paletteOut_) {
      if (cube_) return Quant(v, 6) * 43;
      return Quant(v, 1 << bits_);
    }
    if (bits_ == 4) return invertion_ ? 15 - Quant(v, 16) : Quant(v, 16);
    return invertion_ ? 255 - v : v;
  }

  // The overscan colour skips the tone curves and the invert setting.
  void Overscan(uint8_t out[3]) const {
    const Rgb ov{static_cast<int>(s_.overscan & 255), static_cast<int>((s_.overscan >> 8) & 255),
                 static_cast<int>((s_.overscan >> 16) & 255)};
    const int lum = Lum(ov);
    if (bits_ == 24) {
      out[0] = static_cast<uint8_t>(ov.r), out[1] = static_cast<uint8_t>(ov.g),
      out[2] = static_cast<uint8_t>(ov.b);
    } else if (bw_) {
      out[0] = (lum < 128) != invertion_;
    } else if (indexCopy_) {
      int best = -1;
      // Picks the entry with the smallest squared distance. The strict comparison makes the lowest
      // index win a tie.
      for (size_t i = 0; i < palette_.size(); ++i) {
        const Rgb& c = palette_[i];
        const int d =
            (c.r - ov.r) * (c.r - ov.r) + (c.g - ov.g) * (c.g - ov.g) + (c.b - ov.b) * (c.b - ov.b);
        if (best < 0 || d < best) best = d, out[0] = static_cast<uint8_t>(i);
      }
    } else if (cube_) {
      out[0] = static_cast<uint8_t>(Quant(ov.r, 6) * 36 + Quant(ov.g, 6) * 6 + Quant(ov.b, 6));
    } else {
      out[0] = static_cast<uint8_t>(Quant(lum, 1 << bits_));
    }
  }

  // The level and colour of the block of oriented pixels xs x ys: its first pixel, the share
  // of white or any black of bi-level blocks, or the mean where the scaling averages.
  void Sample(const std::vector<int>& xs, const std::vector<int>& ys, int* level,
              Rgb* color) const {
    // The qualifier is needed because inside Model the plain name Pixel means the method.
    const reference::Pixel& first = g_.At(xs.front(), ys.front());
    const bool block = xs.size() * ys.size() > 1;
    const int area = static_cast<int>(xs.size() * ys.size());
    *level = first.level;
    *color = first.color;
    if (kind_ == Kind::Bilevel && block) {
      int white = 0;
      for (int y : ys)
        for (int x : xs) white += !g_.At(x, y).black;
      // For 1-bit output a single black pixel makes the block black, which keeps thin lines. Other
      // depths get the rounded share of white: 3 white pixels of 4 give (1530 + 4) / 8 = 191.
      if (bw_ && (s_.scaling & 1)) *level = white == area ? 255 : 0;
      if (!bw_ && (s_.scaling & 4)) *level = (510 * white + area) / (2 * area);
    }
    // Each kind and depth has its own bit in the scaling setting. Without that bit the block's
    // first pixel stands.
    const bool averaging = kind_ == Kind::Gray      ? (s_.scaling & (page_.bits == 4 ? 32 : 64))
                           : kind_ == Kind::Palette ? (s_.scaling & (page_.bits == 4 ? 128 : 256))
                           : kind_ == Kind::Color   ? (s_.scaling & 16)
                                                    : 0;
    if (averaging && block) {
      int sum = 0, r = 0, gg = 0, b = 0;
      for (int y : ys)
        for (int x : xs) {
          const reference::Pixel& q = g_.At(x, y);
          sum += q.level, r += q.color.r, gg += q.color.g, b += q.color.b;
        }
      *level = (2 * sum + area) / (2 * area);
      *color = {(2 * r + area) / (2 * area), (2 * gg + area) / (2 * area),
                (2 * b + area) / (2 * area)};
    }
  }

  // A decided pixel: `raw` is the level before the tone curves, `v` after them.
  void Decide(int X, int Y, const std::vector<int>& xs, const std::vector<int>& ys, int raw, int v,
              uint8_t out[3]) const {
    const int p = s_.thresholdParameter;
    bool black;
    switch (s_.thresholdType) {
      case 1:
        // Parameters outside 1 to 255 mean the middle, 128.
        black = v < (p >= 1 && p <= 255 ? p : 128);
        break;
      case 2:
        black = raw < otsu_;
        break;
      case 3: {
        // The window is centred on the middle of the source block, in oriented coordinates.
        const int cx = (xs.front() + xs.back()) / 2, cy = (ys.front() + ys.back()) / 2;
        black = raw < Sauvola(g_, kind_, cx, cy, sauvolaRadius_, sauvolaK_);
        break;
      }
      default:
        // The matrix is indexed by output position, so its pattern doesn't depend on which
        // rectangle is rendered. Bi-level sources are never dithered.
        if (s_.dither && kind_ != Kind::Bilevel)
          black = v < 4 * kBayer[Y & 7][X & 7] + 2;
        else
          black = v < 128;
    }
    black = black != s_.invert;
    if (bits_ == 24) {
      out[0] = out[1] = out[2] = static_cast<uint8_t>((black ? 0 : 255) ^ (invertion_ ? 255 : 0));
    } else if (bw_) {
      out[0] = black != invertion_;
    } else {
      out[0] = static_cast<uint8_t>(EncodeLevel(black ? 0 : 255));
    }
  }

  // The page and settings are referenced, not copied, so they must outlive the model.
  const Page& page_;
  const Settings& s_;
  const bool invertion_;
  const Kind kind_;
  const Grid g_;
  int outW_ = 0, outH_ = 0, bits_ = 8;
  bool paletteOut_ = false, bw_ = false, rgbOut_ = false, bgrOut_ = false, indexCopy_ = false,
       cube_ = false, decides_ = false;
  int otsu_ = 0, sauvolaRadius_ = 15;
  double sauvolaK_ = 0.34;
  std::vector<Rgb> palette_;
};

}  // namespace

Result Render(const Page& page, const Settings& s, const Rect& rect, int32_t format,
              bool invertion) {
  Model model(page, s, format, invertion);
  const int bits = model.Bits();
  Result result;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  const int rowBytes = (width * bits + 7) / 8;
  // The bytes must start at zero because 1-bit and 4-bit codes are ORed into them.
  result.bytes.assign(static_cast<size_t>(rowBytes) * height, 0);
  for (int line = 0; line < height; ++line) {
    uint8_t* row = result.bytes.data() + static_cast<size_t>(line) * rowBytes;
    for (int i = 0; i < width; ++i) {
      uint8_t out[3] = {0, 0, 0};
      model.Pixel(rect.left + i, rect.top + line, out);
      if (bits == 1)
        row[i / 8] |= static_cast<uint8_t>(out[0] << (7 - i % 8));
      else if (bits == 4)
        row[i / 2] |= static_cast<uint8_t>(out[0] << (i % 2 ? 0 : 4));
      else if (bits == 8)
        row[i] = out[0];
      else
        std::copy(out, out + 3, row + 3 * i);
    }
  }
  result.palette = model.TakePalette();
  return result;
}

}  // namespace reference
