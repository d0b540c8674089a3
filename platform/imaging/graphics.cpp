/*
 * Draws fills, outlines, lines and scaled bitmaps into the 24-bit surface behind a handle. The
 * object keeps the handle, not the pixels: each drawing looks the surface up again, cuts its area
 * to surface and clip, and blends pixel by pixel. Clear and the outline are built on the rectangle
 * fill, and the shorter image overloads lead to the one that scales. Pixel addresses are computed
 * without further bounds checks, so that cut must come first.
 */
#include "platform/imaging/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/imaging/pixel_rows.h"

namespace Zelkit::Platform {
namespace {

// Source-over blending of one straight-alpha colour onto an R, G, B pixel.
inline void Blend(uint8_t* rgb, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) return;
  if (a == 255) {
    rgb[0] = static_cast<uint8_t>(r);
    rgb[1] = static_cast<uint8_t>(g);
    rgb[2] = static_cast<uint8_t>(b);
    return;
  }
  // Adding 127 before the division rounds to nearest: 200 at alpha 128 over 100 is (25600 + 12700
  // + 127) / 255 = 150.
  const uint32_t keep = 255 - a;
  rgb[0] = static_cast<uint8_t>((r * a + rgb[0] * keep + 127) / 255);
  rgb[1] = static_cast<uint8_t>((g * a + rgb[1] * keep + 127) / 255);
  rgb[2] = static_cast<uint8_t>((b * a + rgb[2] * keep + 127) / 255);
}

// The source range [first, last) that destination pixel i of n covers in a span of m source
// pixels: a box when shrinking, the nearest pixel when growing.
inline void SourceRange(int64_t i, int64_t n, int64_t m, int* first, int* last) {
  // Shrinking 10 pixels to 4 gives 0-2, 2-5, 5-7 and 7-10, ends exclusive, so each source pixel is
  // used once. Growing samples at the pixel centre: 2 pixels to 4 give 0, 0, 1, 1.
  if (m >= n) {
    *first = static_cast<int>(i * m / n);
    *last = std::max(*first + 1, static_cast<int>((i + 1) * m / n));
  } else {
    *first = static_cast<int>((2 * i + 1) * m / (2 * n));
    *last = *first + 1;
  }
}

}  // namespace

Graphics Graphics::FromHdc(HDC dc) {
  Surface surface{};
  if (!DeviceContext::Lookup(dc, &surface)) throw std::invalid_argument("dc");
  return Graphics(dc, Rectangle(0, 0, surface.width, surface.height));
}

// Throws once the handle is no longer live, so a drawing does not start from a remembered pixel
// pointer.
Surface Graphics::Current() const {
  Surface surface{};
  if (!DeviceContext::Lookup(dc_, &surface)) {
    throw std::logic_error("the device context was released");
  }
  return surface;
}

Platform::Size Graphics::SurfaceSize() const {
  const Surface surface = Current();
  return {surface.width, surface.height};
}

// Replaces the previous clip rather than narrowing it. It may reach past the surface, since the
// cut happens at each use; an empty clip suppresses all drawing.
void Graphics::SetClip(const Rectangle& clip) {
  clip_ = clip;
  clipped_ = true;
}

void Graphics::ResetClip() {
  clipped_ = false;
}

Rectangle Graphics::ClipBounds() const {
  const Surface surface = Current();
  const Rectangle all(0, 0, surface.width, surface.height);
  return clipped_ ? Rectangle::Intersect(clip_, all) : all;
}

// The result lies inside the surface, or is all zeros when nothing overlaps, so callers need to
// test only Width.
Rectangle Graphics::Visible(const Rectangle& rect, const Surface& surface) const {
  Rectangle visible = Rectangle::Intersect(rect, Rectangle(0, 0, surface.width, surface.height));
  if (clipped_) visible = Rectangle::Intersect(visible, clip_);
  return visible;
}

void Graphics::Clear(Color color) {
  const Surface surface = Current();
  // Alpha is forced to 255 so that old pixels are replaced, not blended. The clip still applies,
  // and the empty colour clears to black.
  FillRectangle(Color::FromArgb(255, color), Rectangle(0, 0, surface.width, surface.height));
}

void Graphics::FillRectangle(Color color, const Rectangle& rect) {
  const Surface surface = Current();
  const Rectangle area = Visible(rect, surface);
  if (area.Width <= 0) return;
  for (int y = area.Y; y < area.Bottom(); ++y) {
    uint8_t* pixel = surface.pixels + y * surface.stride + area.X * 3;
    for (int x = 0; x < area.Width; ++x, pixel += 3) {
      Blend(pixel, color.R(), color.G(), color.B(), color.A());
    }
  }
}

// Splits the outline into strips that share no pixel, so a translucent colour is not blended twice
// at the corners. For X=2, Y=3, Width=4, Height=5, rows 3 and 8 span columns 2 to 6, and the sides
// fill rows 4 to 7.
void Graphics::DrawRectangle(Color color, const Rectangle& rect) {
  if (rect.Width < 0 || rect.Height < 0) return;
  // Edges in 64 bits, cut to what a surface can show, so that no value overflows.
  const auto fill = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const auto cut = [](int64_t v) {
      return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
    };
    const Rectangle part = Rectangle::FromLTRB(cut(left), cut(top), cut(right), cut(bottom));
    // A strip wholly left of or above the surface has both edges cut to 0 and drops out here.
    if (part.Width > 0 && part.Height > 0) FillRectangle(color, part);
  };
  const int64_t left = rect.X, top = rect.Y, right = rect.Right64(), bottom = rect.Bottom64();
  fill(left, top, right + 1, top + 1);
  // With Height 0 the top row is also the bottom row and must not be drawn again; the sides get
  // the same test for Width 0.
  if (bottom > top) fill(left, bottom, right + 1, bottom + 1);
  if (bottom > top + 1) {
    fill(left, top + 1, left + 1, bottom);
    if (right > left) fill(right, top + 1, right + 1, bottom);
  }
}

void Graphics::DrawLine(Color color, Point from, Point to) {
  const Surface surface = Current();
  const Rectangle area = Visible(Rectangle(0, 0, surface.width, surface.height), surface);
  if (area.Width <= 0) return;
  // A line with both ends visible keeps its exact integer ends and skips the rounding below.
  if (!area.Contains(from.X, from.Y) || !area.Contains(to.X, to.Y)) {
    // Cut the line to the visible area first (Liang-Barsky), so that a line from far
    // outside costs no more than one across the surface.
    const double x0 = from.X, y0 = from.Y, dx = static_cast<double>(to.X) - from.X,
                 dy = static_cast<double>(to.Y) - from.Y;
    double t0 = 0, t1 = 1;
    // Narrows t0..t1, the part of the line still inside, by one edge. Negative p enters and raises
    // t0, positive p leaves and lowers t1, and zero runs parallel, so only its side counts. With
    // columns 0 to 9, a line from x=-10 to x=10 keeps 0.5..0.95, which is x=0 to x=9.
    const auto cut = [&](double p, double q) {
      if (p == 0) return q >= 0;
      const double t = q / p;
      if (p < 0) {
        if (t > t1) return false;
        t0 = std::max(t0, t);
      } else {
        if (t < t0) return false;
        t1 = std::min(t1, t);
      }
      return true;
    };
    if (!cut(-dx, x0 - area.X) || !cut(dx, area.Right() - 1 - x0) || !cut(-dy, y0 - area.Y) ||
        !cut(dy, area.Bottom() - 1 - y0)) {
      return;
    }
    const Point clippedFrom{static_cast<int>(std::lround(x0 + t0 * dx)),
                            static_cast<int>(std::lround(y0 + t0 * dy))};
    to = {static_cast<int>(std::lround(x0 + t1 * dx)), static_cast<int>(std::lround(y0 + t1 * dy))};
    from = clippedFrom;
  }
  int64_t x = from.X, y = from.Y;
  const int64_t dx = std::abs(int64_t{to.X} - x), dy = -std::abs(int64_t{to.Y} - y);
  const int sx = from.X < to.X ? 1 : -1, sy = from.Y < to.Y ? 1 : -1;
  // Bresenham with dy held negative, so one error term serves all directions. From (0,0) to (3,1)
  // it starts at 2 and visits (0,0), (1,0), (2,1), (3,1).
  int64_t error = dx + dy;
  for (;;) {
    if (area.Contains(static_cast<int>(x), static_cast<int>(y))) {
      Blend(surface.pixels + y * surface.stride + x * 3, color.R(), color.G(), color.B(),
            color.A());
    }
    // Tested after drawing, so the last pixel is included and a line of equal ends draws one
    // pixel.
    if (x == to.X && y == to.Y) break;
    // Taken once before either step: both tests must see the same error for a diagonal move.
    const int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

void Graphics::DrawImage(const Bitmap& bitmap, int x, int y) {
  DrawImage(bitmap, Rectangle(x, y, bitmap.Width(), bitmap.Height()));
}

void Graphics::DrawImage(const Bitmap& bitmap, const Rectangle& dest) {
  DrawImage(bitmap, dest, Rectangle(0, 0, bitmap.Width(), bitmap.Height()));
}

void Graphics::DrawImage(const Bitmap& bitmap, const Rectangle& dest, const Rectangle& source) {
  // Checked before dest, so a bad source throws even when nothing would be drawn. The row reads
  // below rely on it.
  if (source.Width <= 0 || source.Height <= 0 ||
      !Rectangle(0, 0, bitmap.Width(), bitmap.Height()).Contains(source)) {
    throw std::invalid_argument("source rectangle outside the bitmap");
  }
  if (dest.Width <= 0 || dest.Height <= 0) return;
  const Surface surface = Current();
  const Rectangle area = Visible(dest, surface);
  if (area.Width <= 0) return;

  // Per visible destination column, its source columns (relative to source.X).
  std::vector<int> columnFirst(area.Width), columnLast(area.Width);
  for (int i = 0; i < area.Width; ++i) {
    // Measured from the full dest, not the visible part, so clipping does not change the scaling.
    SourceRange(area.X + i - dest.X, dest.Width, source.Width, &columnFirst[i], &columnLast[i]);
  }
  // Ranges never move backwards, so the first and last visible columns bound all the source pixels
  // to convert.
  const int spanFirst = columnFirst.front(), spanLast = columnLast.back();
  const int span = spanLast - spanFirst;
  const std::vector<uint32_t> palette = bitmap.PaletteArgb();
  std::vector<uint8_t> row(static_cast<size_t>(span) * 4);
  // Premultiplied sums per source column over the rows of one destination row.
  std::vector<uint64_t> sums(static_cast<size_t>(span) * 4);

  for (int y = area.Y; y < area.Bottom(); ++y) {
    int rowFirst, rowLast;
    SourceRange(y - dest.Y, dest.Height, source.Height, &rowFirst, &rowLast);
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = rowFirst; sy < rowLast; ++sy) {
      PixelRows::ToBgra(bitmap.RowAt(source.Y + sy), bitmap.PixelFormat(), source.X + spanFirst,
                        span, palette, row.data());
      for (int i = 0; i < span; ++i) {
        // Weighting by alpha keeps the colour of transparent pixels out of the average: opaque red
        // with fully transparent blue stays pure red at alpha 128.
        const uint64_t a = row[4 * i + 3];
        sums[4 * i] += row[4 * i + 2] * a;  // red
        sums[4 * i + 1] += row[4 * i + 1] * a;
        sums[4 * i + 2] += row[4 * i] * a;
        sums[4 * i + 3] += a;
      }
    }
    uint8_t* pixel = surface.pixels + y * surface.stride + area.X * 3;
    for (int i = 0; i < area.Width; ++i, pixel += 3) {
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (int c = columnFirst[i] - spanFirst; c < columnLast[i] - spanFirst; ++c) {
        r += sums[4 * c];
        g += sums[4 * c + 1];
        b += sums[4 * c + 2];
        a += sums[4 * c + 3];
      }
      // Nothing visible was covered; going on would divide by zero.
      if (a == 0) continue;
      // Alpha is averaged over all covered pixels, while colour is divided by the alpha sum.
      const uint64_t count =
          static_cast<uint64_t>(rowLast - rowFirst) * (columnLast[i] - columnFirst[i]);
      Blend(pixel, static_cast<uint32_t>((r + a / 2) / a), static_cast<uint32_t>((g + a / 2) / a),
            static_cast<uint32_t>((b + a / 2) / a), static_cast<uint32_t>((a + count / 2) / count));
    }
  }
}

}  // namespace Zelkit::Platform
