#include "reference.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace reference {
namespace {

enum class Kind { Bilevel, Grey, Palette, Colour };

struct Pixel {
  bool black = false;  // bi-level
  int level = 0;       // bi-level and grey: visual level
  Rgb colour;          // palette and colour
  int index = 0;       // palette
};

struct Grid {
  int w = 0, h = 0;
  std::vector<Pixel> p;
  const Pixel& At(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
  Pixel& At(int x, int y) { return p[static_cast<size_t>(y) * w + x]; }
};

int Lum(const Rgb& c) {
  return (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
}
int Quant(int v, int levels) {
  return (v * (levels - 1) + 127) / 255;
}

Kind KindOf(const Page& page) {
  if (page.samples == 3) return Kind::Colour;
  if (page.bits == 1) return Kind::Bilevel;
  return page.photometric == 3 ? Kind::Palette : Kind::Grey;
}

Pixel Read(const Page& page, int x, int y) {
  const int rowBytes = (page.width * page.bits * page.samples + 7) / 8;
  const uint8_t* row = page.rows.data() + static_cast<size_t>(y) * rowBytes;
  Pixel px;
  switch (KindOf(page)) {
    case Kind::Bilevel: {
      const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
      px.black = page.photometric == 1 ? bit == 0 : bit == 1;
      px.level = px.black ? 0 : 255;
      break;
    }
    case Kind::Grey: {
      const int v = page.bits == 8 ? row[x] : ((row[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17;
      px.level = page.photometric == 0 ? 255 - v : v;
      break;
    }
    case Kind::Palette: {
      px.index = page.bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
      const int count = 1 << page.bits;
      if (page.colormap.empty()) {
        const int v = px.index * 255 / (count - 1);
        px.colour = {v, v, v};
      } else if (px.index < static_cast<int>(page.colormap.size())) {
        px.colour = page.colormap[px.index];
      }
      break;
    }
    case Kind::Colour: {
      const uint8_t* p = row + 3 * x;
      px.colour = page.photometric == 120 ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
      break;
    }
  }
  return px;
}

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

int OutLength(int length, int n, int d) {
  if (length == 0) return 0;
  return std::max<int>(1, static_cast<int>((2LL * length * n + d) / (2LL * d)));
}

std::vector<int> Span(int length, int n, int d, int x) {
  std::vector<int> s;
  if (n >= d) return {static_cast<int>(int64_t{x} * d / n)};
  for (int i = 0; i < length; ++i)
    if (int64_t{i} * n / d == x) s.push_back(i);
  if (s.empty()) s.push_back(std::min(static_cast<int>(int64_t{x} * d / n), length - 1));
  return s;
}

int Tone(int v, int contrast, int brightness) {
  const double t = (v - 128) * std::exp2((contrast - 127) / 32.0) + 128 + (brightness - 127) * 2;
  return static_cast<int>(std::clamp<long>(std::lround(t), 0, 255));
}

const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                          {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                          {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                          {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

int RawLum(Kind kind, const Pixel& p) {
  return kind == Kind::Bilevel || kind == Kind::Grey ? p.level : Lum(p.colour);
}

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
    if (wb == 0 || wf == 0) continue;
    const double diff = sb / wb - (all - sb) / wf;
    const double between = wb * wf * diff * diff;
    if (between > best)
      best = between, first = last = t;
    else if (between == best && last == t - 1)
      last = t;
  }
  return first < 0 ? 128 : (first + last) / 2 + 1;
}

double Sauvola(const Grid& g, Kind kind, int cx, int cy, int radius, double k) {
  uint64_t sum = 0, squares = 0, n = 0;
  for (int y = std::max(0, cy - radius); y <= std::min(g.h - 1, cy + radius); ++y)
    for (int x = std::max(0, cx - radius); x <= std::min(g.w - 1, cx + radius); ++x) {
      const uint64_t v = static_cast<uint64_t>(RawLum(kind, g.At(x, y)));
      sum += v, squares += v * v, ++n;
    }
  const double mean = static_cast<double>(sum) / static_cast<double>(n);
  const double dev = std::sqrt(std::max(0.0, static_cast<double>(squares) / n - mean * mean));
  return mean * (1 + k * (dev / 128 - 1));
}

}  // namespace

void OutputSize(const Page& page, const Settings& s, int* width, int* height) {
  const bool swap = s.orientation >= 5;
  *width = OutLength(swap ? page.height : page.width, s.xn, s.xd);
  *height = OutLength(swap ? page.width : page.height, s.yn, s.yd);
}

Result Render(const Page& page, const Settings& s, const Rect& rect, int32_t format,
              bool invertion) {
  const Kind kind = KindOf(page);
  const int pageBits = page.bits * page.samples;
  const Grid g = Oriented(page, s.orientation);
  int outW, outH;
  OutputSize(page, s, &outW, &outH);

  const int code = format & 0x0FF00000;
  const int bits = code == 0                                ? 1
                   : code == 0x3000000 || code == 0x3200000 ? 4
                   : code >= 0x7300000                      ? 24
                                                            : 8;
  const bool paletteOut = code == 0x3200000 || code == 0x7200000;
  const bool bw = code == 0;
  const bool rgbOut = code == 0x7300000, bgrOut = code == 0x7700000;
  const bool indexCopy =
      paletteOut && kind == Kind::Palette && page.bits <= bits && s.thresholdType == 0;
  const bool cube = paletteOut && bits == 8 && kind == Kind::Colour && s.thresholdType == 0;
  const bool decides = s.thresholdType != 0 || bw;
  const int p = s.thresholdParameter;

  Result result;
  // Palette of the output codes.
  std::vector<Rgb> toned;  // page colours through tone and inversion
  auto tone = [&](Rgb c) {
    Rgb t{Tone(c.r, s.contrast[0], s.brightness[0]), Tone(c.g, s.contrast[1], s.brightness[1]),
          Tone(c.b, s.contrast[2], s.brightness[2])};
    if (s.invert) t = {255 - t.r, 255 - t.g, 255 - t.b};
    return t;
  };
  if (indexCopy) {
    const int count =
        page.colormap.empty() ? 1 << page.bits : static_cast<int>(page.colormap.size());
    for (int i = 0; i < count; ++i) {
      Rgb c = page.colormap.empty()
                  ? Rgb{i * 255 / ((1 << page.bits) - 1), i * 255 / ((1 << page.bits) - 1),
                        i * 255 / ((1 << page.bits) - 1)}
                  : page.colormap[i];
      result.palette.push_back(tone(c));
    }
  } else if (cube) {
    for (int r = 0; r < 6; ++r)
      for (int gg = 0; gg < 6; ++gg)
        for (int b = 0; b < 6; ++b) result.palette.push_back({r * 51, gg * 51, b * 51});
  } else if (bits < 24) {
    const int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
      int v = i * 255 / (count - 1);
      if (!paletteOut && bw) v = 255 - v;
      if (!paletteOut && invertion) v = 255 - v;
      result.palette.push_back({v, v, v});
    }
  }

  const int otsu = s.thresholdType == 2 ? std::clamp(Otsu(g, kind) + p, 0, 256) : 0;
  const double sauvolaK = (p & 255) == 0 ? 0.34 : (p & 255) / 100.0;
  const int sauvolaRadius = ((p >> 8) & 255) == 0 ? 15 : (p >> 8) & 255;

  // One output pixel as an output code (or three bytes).
  auto encodeLevel = [&](int v) -> int {
    if (paletteOut) {
      if (cube) return Quant(v, 6) * 43;
      return Quant(v, 1 << bits);
    }
    if (bits == 4) return invertion ? 15 - Quant(v, 16) : Quant(v, 16);
    return invertion ? 255 - v : v;
  };
  auto pixel = [&](int X, int Y, uint8_t out[3]) {
    const Rgb ov{static_cast<int>(s.overscan & 255), static_cast<int>((s.overscan >> 8) & 255),
                 static_cast<int>((s.overscan >> 16) & 255)};
    if (X < 0 || Y < 0 || X >= outW || Y >= outH) {
      const int lum = Lum(ov);
      if (bits == 24) {
        out[0] = static_cast<uint8_t>(ov.r), out[1] = static_cast<uint8_t>(ov.g),
        out[2] = static_cast<uint8_t>(ov.b);
      } else if (bw) {
        out[0] = (lum < 128) != invertion;
      } else if (indexCopy) {
        int best = -1;
        for (size_t i = 0; i < result.palette.size(); ++i) {
          const Rgb& c = result.palette[i];
          const int d = (c.r - ov.r) * (c.r - ov.r) + (c.g - ov.g) * (c.g - ov.g) +
                        (c.b - ov.b) * (c.b - ov.b);
          if (best < 0 || d < best) best = d, out[0] = static_cast<uint8_t>(i);
        }
      } else if (cube) {
        out[0] = static_cast<uint8_t>(Quant(ov.r, 6) * 36 + Quant(ov.g, 6) * 6 + Quant(ov.b, 6));
      } else {
        out[0] = static_cast<uint8_t>(Quant(lum, 1 << bits));
      }
      return;
    }
    const std::vector<int> xs = Span(g.w, s.xn, s.xd, X), ys = Span(g.h, s.yn, s.yd, Y);
    const Pixel& first = g.At(xs.front(), ys.front());
    const bool block = xs.size() * ys.size() > 1;
    const int area = static_cast<int>(xs.size() * ys.size());
    if (indexCopy) {
      out[0] = static_cast<uint8_t>(first.index);
      return;
    }
    int level = first.level;
    Rgb colour = first.colour;
    if (kind == Kind::Bilevel && block) {
      int white = 0;
      for (int y : ys)
        for (int x : xs) white += !g.At(x, y).black;
      if (bw && (s.scaling & 1)) level = white == area ? 255 : 0;
      if (!bw && (s.scaling & 4)) level = (510 * white + area) / (2 * area);
    }
    const bool averaging = kind == Kind::Grey      ? (s.scaling & (page.bits == 4 ? 32 : 64))
                           : kind == Kind::Palette ? (s.scaling & (page.bits == 4 ? 128 : 256))
                           : kind == Kind::Colour  ? (s.scaling & 16)
                                                   : 0;
    if (averaging && block) {
      int sum = 0, r = 0, gg = 0, b = 0;
      for (int y : ys)
        for (int x : xs) {
          const Pixel& q = g.At(x, y);
          sum += q.level, r += q.colour.r, gg += q.colour.g, b += q.colour.b;
        }
      level = (2 * sum + area) / (2 * area);
      colour = {(2 * r + area) / (2 * area), (2 * gg + area) / (2 * area),
                (2 * b + area) / (2 * area)};
    }
    const bool colourSource = kind == Kind::Palette || kind == Kind::Colour;
    const Rgb t = colourSource ? Rgb{Tone(colour.r, s.contrast[0], s.brightness[0]),
                                     Tone(colour.g, s.contrast[1], s.brightness[1]),
                                     Tone(colour.b, s.contrast[2], s.brightness[2])}
                               : Rgb{Tone(level, s.contrast[0], s.brightness[0]),
                                     Tone(level, s.contrast[1], s.brightness[1]),
                                     Tone(level, s.contrast[2], s.brightness[2])};
    if (decides) {
      const int raw = colourSource ? Lum(colour) : level;
      const int v = Lum(t);
      bool black;
      switch (s.thresholdType) {
        case 1:
          black = v < (p >= 1 && p <= 255 ? p : 128);
          break;
        case 2:
          black = raw < otsu;
          break;
        case 3: {
          const int cx = (xs.front() + xs.back()) / 2, cy = (ys.front() + ys.back()) / 2;
          black = raw < Sauvola(g, kind, cx, cy, sauvolaRadius, sauvolaK);
          break;
        }
        default:
          if (s.dither && kind != Kind::Bilevel)
            black = v < 4 * kBayer[Y & 7][X & 7] + 2;
          else
            black = v < 128;
      }
      black = black != s.invert;
      if (bits == 24) {
        out[0] = out[1] = out[2] = static_cast<uint8_t>((black ? 0 : 255) ^ (invertion ? 255 : 0));
      } else if (bw) {
        out[0] = black != invertion;
      } else {
        out[0] = static_cast<uint8_t>(encodeLevel(black ? 0 : 255));
      }
      return;
    }
    if (rgbOut || bgrOut || cube) {
      Rgb c = s.invert ? Rgb{255 - t.r, 255 - t.g, 255 - t.b} : t;
      if (cube) {
        out[0] = static_cast<uint8_t>(Quant(c.r, 6) * 36 + Quant(c.g, 6) * 6 + Quant(c.b, 6));
        return;
      }
      if (invertion) c = {255 - c.r, 255 - c.g, 255 - c.b};
      out[0] = static_cast<uint8_t>(rgbOut ? c.r : c.b);
      out[1] = static_cast<uint8_t>(c.g);
      out[2] = static_cast<uint8_t>(rgbOut ? c.b : c.r);
      return;
    }
    int v = Lum(t);
    if (s.invert) v = 255 - v;
    out[0] = static_cast<uint8_t>(encodeLevel(v));
  };

  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  const int rowBytes = (width * bits + 7) / 8;
  result.bytes.assign(static_cast<size_t>(rowBytes) * height, 0);
  for (int line = 0; line < height; ++line) {
    uint8_t* row = result.bytes.data() + static_cast<size_t>(line) * rowBytes;
    for (int i = 0; i < width; ++i) {
      uint8_t out[3] = {0, 0, 0};
      pixel(rect.left + i, rect.top + line, out);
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
  (void)pageBits;
  return result;
}

}  // namespace reference
