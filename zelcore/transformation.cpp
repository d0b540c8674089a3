/*
 * Maps rectangles by arithmetic on their edges, with no state between calls. Rotation mirrors or
 * swaps the edges within the page size, while scaling rounds each edge in 64 bits and narrows the
 * results to int at the end.
 */
#include "zelcore/transformation.h"

#include <limits>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

using Platform::Rectangle;

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  // Division truncates toward zero, so a negative inexact quotient needs one less: -3 / 2 gives
  // -1, the floor is -2.
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The edge position e scaled by n/d and rounded to the nearest integer, halves up.
int64_t ScaleEdge(int64_t e, const Rational& scale) {
  // This is floor(e * n / d + 1/2) as a single fraction. At scale 1/2, e = 5 gives 12 / 4 = 3 and
  // e = -5 gives -8 / 4 = -2.
  return FloorDiv(2 * e * scale.Numerator + scale.Denominator, 2 * int64_t{scale.Denominator});
}

int ToInt(int64_t value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw InvalidArgumentException("rectangle");
  }
  return static_cast<int>(value);
}

}  // namespace

Rectangle Transformation::RotateRectangle(const Rectangle& rect, ZelOrientation orientation,
                                          const Platform::Size& pageSize) {
  const int w = pageSize.Width;
  const int h = pageSize.Height;
  switch (orientation) {
    case ZelOrientation::TopLeft:
      return rect;
    case ZelOrientation::TopRight:
      return {w - rect.Right(), rect.Y, rect.Width, rect.Height};
    case ZelOrientation::BottomRight:
      return {w - rect.Right(), h - rect.Bottom(), rect.Width, rect.Height};
    case ZelOrientation::BottomLeft:
      return {rect.X, h - rect.Bottom(), rect.Width, rect.Height};
    case ZelOrientation::LeftTop:
      return {rect.Y, rect.X, rect.Height, rect.Width};
    case ZelOrientation::RightTop:
      // On a 100 by 50 page, {10, 5, 20, 10} has its bottom at 15 and becomes {35, 10, 10, 20}.
      return {h - rect.Bottom(), rect.X, rect.Height, rect.Width};
    case ZelOrientation::RightBottom:
      return {h - rect.Bottom(), w - rect.Right(), rect.Height, rect.Width};
    case ZelOrientation::LeftBottom:
      return {rect.Y, w - rect.Right(), rect.Height, rect.Width};
  }
  throw InvalidArgumentException("orientation");
}

Rectangle Transformation::ScaleRectangle(const Rectangle& rect, const Rational& xScale,
                                         const Rational& yScale) {
  for (const Rational& scale : {xScale, yScale}) {
    if (scale.Denominator <= 0 || scale.Numerator < 0) throw InvalidArgumentException("scale");
  }
  const int64_t left = ScaleEdge(rect.X, xScale);
  const int64_t right = ScaleEdge(int64_t{rect.X} + rect.Width, xScale);
  const int64_t top = ScaleEdge(rect.Y, yScale);
  const int64_t bottom = ScaleEdge(int64_t{rect.Y} + rect.Height, yScale);
  // Sizes come from the rounded edges, not from scaling the width. At 1/2, bands 0 to 5 and 5 to
  // 10 become 0 to 3 and 3 to 5, widths 3 and 2.
  return {ToInt(left), ToInt(top), ToInt(right - left), ToInt(bottom - top)};
}

}  // namespace Zelkit::Drivers
