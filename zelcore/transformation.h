// Mapping rectangles of a stored page to the image as it is shown: orientation, then scale.
#pragma once

#include "platform/imaging/geometry.h"
#include "zelcore/enums.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {

class Transformation {
 public:
  // Where `rect`, a rectangle of a stored page of size `pageSize`, lies in the page as shown
  // with `orientation` (TIFF orientation: where row 0 and column 0 of the stored page appear).
  // For the orientations 5 to 8 the shown page is pageSize.Height wide and pageSize.Width
  // high. Orientations outside 1 to 8 raise InvalidArgumentException("orientation").
  //   1 TopLeft      as stored               5 LeftTop      transposed
  //   2 TopRight     mirrored left-right     6 RightTop     turned 90 degrees clockwise
  //   3 BottomRight  turned 180 degrees      7 RightBottom  transposed and turned 180 degrees
  //   4 BottomLeft   mirrored top-bottom     8 LeftBottom   turned 90 degrees anticlockwise
  static Platform::Rectangle RotateRectangle(const Platform::Rectangle& rect,
                                             ZelOrientation orientation,
                                             const Platform::Size& pageSize);

  // `rect` scaled by xScale horizontally and yScale vertically. Each edge is scaled on its
  // own and rounded to the nearest whole pixel (halves round up), so rectangles that share an
  // edge still share it when scaled and a scaled page is exactly tiled by its scaled bands.
  // A scale with a denominator or numerator below 0, or a denominator of 0, raises
  // InvalidArgumentException("scale").
  static Platform::Rectangle ScaleRectangle(const Platform::Rectangle& rect, const Rational& xScale,
                                            const Rational& yScale);
};

}  // namespace Zelkit::Drivers
