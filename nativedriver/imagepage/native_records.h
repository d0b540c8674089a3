// The rectangle and point records the image-page library takes by address. They extend the
// library's own C records, so `&rect` passes as `const ZELM_RECT*` without a cast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/imaging/geometry.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Drivers {

// Left, top, right, bottom; right and bottom exclusive.
struct RECT : ZELM_RECT {
  constexpr RECT() : ZELM_RECT{0, 0, 0, 0} {}
  constexpr RECT(int32_t l, int32_t t, int32_t r, int32_t b) : ZELM_RECT{l, t, r, b} {}
  static constexpr RECT FromRectangle(const Platform::Rectangle& r) {
    return RECT(r.Left(), r.Top(), r.Right(), r.Bottom());
  }
};

struct POINT : ZELM_POINT {
  constexpr POINT() : ZELM_POINT{0, 0} {}
  constexpr POINT(int32_t px, int32_t py) : ZELM_POINT{px, py} {}
};

static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8, "native record layout");
static_assert(offsetof(ZELM_RECT, left) == 0 && offsetof(ZELM_RECT, top) == 4 &&
              offsetof(ZELM_RECT, right) == 8 && offsetof(ZELM_RECT, bottom) == 12);
static_assert(offsetof(ZELM_POINT, x) == 0 && offsetof(ZELM_POINT, y) == 4);

}  // namespace Zelkit::Drivers
