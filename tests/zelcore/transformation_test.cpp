/*
 * Tests the mapping of rectangles from a stored page to the shown page. Rotation takes an
 * orientation from 1 to 8 and the size of the stored page; scaling takes one fraction per axis and
 * rounds edges to whole pixels. Unknown orientations and negative or zero-denominator scales must
 * throw.
 */
#include "zelcore/transformation.h"

#include <gtest/gtest.h>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

using Platform::Rectangle;
using Platform::Size;

// A 100 x 60 page with a 10 x 5 rectangle near its top-left corner: X 2..12, Y 3..8.
TEST(Transformation, RotateRectangleForEveryOrientation) {
  // The size is that of the page before rotation. For RightTop the shown page is 60 wide, so the
  // rectangle's bottom edge 8 becomes X = 60 - 8 = 52, its left edge 2 becomes Y, and width and
  // height swap to 5 x 10.
  const Size page{100, 60};
  const Rectangle rect{2, 3, 10, 5};
  struct Case {
    ZelOrientation orientation;
    Rectangle shown;
  } cases[] = {
      {ZelOrientation::TopLeft, {2, 3, 10, 5}},       {ZelOrientation::TopRight, {88, 3, 10, 5}},
      {ZelOrientation::BottomRight, {88, 52, 10, 5}}, {ZelOrientation::BottomLeft, {2, 52, 10, 5}},
      {ZelOrientation::LeftTop, {3, 2, 5, 10}},       {ZelOrientation::RightTop, {52, 2, 5, 10}},
      {ZelOrientation::RightBottom, {52, 88, 5, 10}}, {ZelOrientation::LeftBottom, {3, 88, 5, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.orientation));
    EXPECT_EQ(Transformation::RotateRectangle(rect, c.orientation, page), c.shown);
  }
}

TEST(Transformation, RotatedWholePageFillsTheShownPage) {
  const Size page{100, 60};
  for (int o = 1; o <= 8; ++o) {
    const Rectangle shown =
        Transformation::RotateRectangle({0, 0, 100, 60}, static_cast<ZelOrientation>(o), page);
    // Orientations 5 to 8 turn the page on its side, so width and height swap.
    EXPECT_EQ(shown, o <= 4 ? Rectangle(0, 0, 100, 60) : Rectangle(0, 0, 60, 100)) << o;
  }
}

TEST(Transformation, RotateRejectsUnknownOrientations) {
  for (int o : {0, 9, -1}) {
    EXPECT_THROW(
        Transformation::RotateRectangle({0, 0, 1, 1}, static_cast<ZelOrientation>(o), {1, 1}),
        InvalidArgumentException);
  }
}

// Edges are rounded, not the width and height. A rectangle at 3 with width 2 scaled by 1/2 has
// edges 1.5 and 2.5, which become 2 and 3, so the width is 1. Halves round upwards for negative
// edges too, so -1.5 becomes -1.
TEST(Transformation, ScaleRoundsEachEdgeToTheNearestPixel) {
  struct Case {
    Rectangle rect;
    Rational x, y;
    Rectangle scaled;
  } cases[] = {
      {{0, 0, 100, 60}, {1, 1}, {1, 1}, {0, 0, 100, 60}},
      {{0, 0, 100, 60}, {1, 2}, {1, 2}, {0, 0, 50, 30}},
      {{0, 0, 101, 61}, {1, 2}, {1, 2}, {0, 0, 51, 31}},  // 50.5 rounds up
      {{3, 3, 2, 2}, {1, 2}, {1, 2}, {2, 2, 1, 1}},       // edges 1.5 -> 2 and 2.5 -> 3
      {{0, 0, 1, 1}, {1, 3}, {1, 3}, {0, 0, 0, 0}},       // less than half a pixel
      {{10, 20, 30, 40}, {2, 1}, {3, 1}, {20, 60, 60, 120}},
      {{0, 0, 2550, 3300}, {72, 300}, {72, 300}, {0, 0, 612, 792}},
      {{-3, -3, 2, 2}, {1, 2}, {1, 2}, {-1, -1, 1, 1}},  // -1.5 -> -1, -0.5 -> 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.ToString() + " by " + c.x.ToString() + ", " + c.y.ToString());
    EXPECT_EQ(Transformation::ScaleRectangle(c.rect, c.x, c.y), c.scaled);
  }
}

TEST(Transformation, ScaledBandsTileTheScaledPage) {
  // Bands of 7 lines of a 53-line page, scaled by 5/11: no gap, no overlap.
  const Rational scale(5, 11);
  const Rectangle page = Transformation::ScaleRectangle({0, 0, 10, 53}, scale, scale);
  int next = 0;
  for (int top = 0; top < 53; top += 7) {
    const Rectangle band =
        Transformation::ScaleRectangle({0, top, 10, std::min(7, 53 - top)}, scale, scale);
    EXPECT_EQ(band.Y, next);
    next = band.Bottom();
  }
  EXPECT_EQ(next, page.Bottom());
}

TEST(Transformation, ScaleRejectsBadScales) {
  for (const Rational scale : {Rational(1, 0), Rational(-1, 2), Rational(1, -2)}) {
    EXPECT_THROW(Transformation::ScaleRectangle({0, 0, 1, 1}, scale, {1, 1}),
                 InvalidArgumentException);
    EXPECT_THROW(Transformation::ScaleRectangle({0, 0, 1, 1}, {1, 1}, scale),
                 InvalidArgumentException);
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
