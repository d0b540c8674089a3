// Reading single page pixels as the rendering sees them, and the mapping from oriented
// positions to page positions. Used by the general path and the thresholds; fast kernels read
// rows directly.
#pragma once

#include <cstdint>

#include "zelmdln/render/job.h"

namespace Zelkit::Mdln {

inline bool IsBlack(const Job& j, int64_t px, int64_t py) {
  const uint8_t* row = j.page.Row(py);
  return ((row[px >> 3] >> (7 - (px & 7))) & 1) == j.blackBit;
}

inline int RawSample(const Job& j, int64_t px, int64_t py) {
  const uint8_t* row = j.page.Row(py);
  if (j.source == Source::Gray4 || j.source == Source::Palette4)
    return (row[px >> 1] >> ((px & 1) ? 0 : 4)) & 15;
  return row[px];
}

// Grey sources: the visual level, 0 black to 255 white.
inline int GrayLevel(const Job& j, int64_t px, int64_t py) {
  int v = RawSample(j, px, py);
  if (j.source == Source::Gray4) v *= 17;
  return j.grayWhiteIsZero ? 255 - v : v;
}

// Palette and 24-bit sources.
inline Rgb Color(const Job& j, int64_t px, int64_t py) {
  if (j.source == Source::Palette4 || j.source == Source::Palette8)
    return j.sourceColors[RawSample(j, px, py)];
  const uint8_t* p = j.page.Row(py) + 3 * px;
  return j.source == Source::Bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

inline int RawLuminance(const Job& j, int64_t px, int64_t py) {
  switch (j.source) {
    case Source::Bilevel:
      return IsBlack(j, px, py) ? 0 : 255;
    case Source::Gray4:
    case Source::Gray8:
      return GrayLevel(j, px, py);
    default: {
      const Rgb c = Color(j, px, py);
      return Luminance(c.r, c.g, c.b);
    }
  }
}

inline void ToPage(const Job& j, int64_t ox, int64_t oy, int64_t* px, int64_t* py) {
  const Orientation& o = j.orientation;
  const int64_t u = o.transpose ? oy : ox, v = o.transpose ? ox : oy;
  *px = o.flipX ? j.page.layout.width - 1 - u : u;
  *py = o.flipY ? j.page.layout.height - 1 - v : v;
}

// The page rectangle [x0, x1) x [y0, y1) of an oriented one.
struct PageBox {
  int64_t x0, x1, y0, y1;
};
inline PageBox ToPageBox(const Job& j, int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
  const Orientation& o = j.orientation;
  const int64_t ua = o.transpose ? ya : xa, ub = o.transpose ? yb : xb;
  const int64_t va = o.transpose ? xa : ya, vb = o.transpose ? xb : yb;
  const int64_t w = j.page.layout.width, h = j.page.layout.height;
  return {o.flipX ? w - ub : ua, o.flipX ? w - ua : ub, o.flipY ? h - vb : va,
          o.flipY ? h - va : vb};
}

}  // namespace Zelkit::Mdln
