/*
 * Clips a painting to the surface and passes what remains to the renderer, and converts points
 * between page pixels and client coordinates. Both functions place the scaled, turned page by the
 * same offsets: output pixel (offsetX, offsetY) lands on the rectangle's top left corner. Sums are
 * made in 64 bits and narrowed only once they are known to fit, so a position out of range gives
 * an error and not a wrapped coordinate.
 */
#include "zelmdln/paint/paint.h"

#include <algorithm>
#include <vector>

#include "zelmdln/render/job.h"
#include "zelmdln/render/render.h"
#if ZELMDLN_WITH_PLATFORM
#include "platform/imaging/device_context.h"
#endif

namespace Zelkit::Mdln {
namespace {

constexpr int32_t kSourceCopy = 0xCC0020;  // the usual code of a plain copy

bool Fits(int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

ZELRESULT Paint(const Page& page, const RenderSettings& settings, intptr_t hDC,
                const ZELM_RECT* dest, const ZELM_RECT* clip, int32_t rop) {
  if (!dest || (rop != 0 && rop != kSourceCopy)) return ZEL_ERR_PARAM;
#if ZELMDLN_WITH_PLATFORM
  Zelkit::Platform::Surface surface;
  if (!Zelkit::Platform::DeviceContext::Lookup(hDC, &surface)) return ZEL_ERR_HANDLE;
  int64_t left = std::max<int64_t>({dest->left, 0}), top = std::max<int64_t>({dest->top, 0});
  int64_t right = std::min<int64_t>(dest->right, surface.width);
  int64_t bottom = std::min<int64_t>(dest->bottom, surface.height);
  if (clip) {
    left = std::max<int64_t>(left, clip->left);
    top = std::max<int64_t>(top, clip->top);
    right = std::min<int64_t>(right, clip->right);
    bottom = std::min<int64_t>(bottom, clip->bottom);
  }
  // Even an empty painting checks that the page can be rendered.
  if (!page.State().ended) return ZEL_ERR_NOTREADY;
  if (left >= right || top >= bottom) return ZEL_SUCCESS;
  // What clipping removed on the left or top must be skipped in the output too. With dest->left =
  // -20 and offsetX = 5, left becomes 0 and outLeft 0 + 20 + 5 = 25.
  const int64_t outLeft = left - dest->left + settings.offsetX;
  const int64_t outTop = top - dest->top + settings.offsetY;
  const int64_t outRight = outLeft + (right - left), outBottom = outTop + (bottom - top);
  if (!Fits(outLeft) || !Fits(outTop) || !Fits(outRight) || !Fits(outBottom) ||
      !Fits(surface.stride))
    return ZEL_ERR_IMAGETOOWIDE;
  const ZELM_RECT out{static_cast<int32_t>(outLeft), static_cast<int32_t>(outTop),
                      static_cast<int32_t>(outRight), static_cast<int32_t>(outBottom)};
  uint8_t* first = surface.pixels + top * surface.stride + left * 3;
  return RenderRect(page, settings, &out, first, static_cast<int32_t>(surface.stride), false,
                    ZELM_COLOR_RGB24, nullptr);
#else
  (void)page, (void)settings, (void)hDC, (void)clip;
  return ZEL_ERR_NOFUNC;
#endif
}

// Points outside the page are converted like others, not clamped. The results are gathered apart
// and copied back at the end, so an error leaves the caller's points untouched.
ZELRESULT TransformPoints(const Page& page, const RenderSettings& s, const ZELM_RECT* rect,
                          ZELM_POINT* points, int32_t count, bool toClient) {
  if (count < 0 || (count > 0 && !points)) return ZEL_ERR_PARAM;
  if (s.ScaleXNum() == 0 || s.ScaleXDen() == 0 || s.ScaleYNum() == 0 || s.ScaleYDen() == 0)
    return ZEL_ERR_PARAM;
  const PageState state = page.State();
  const int64_t w = state.layout.width, h = state.layout.height;
  const Orientation o = Orientation::FromTiff(s.orientation);
  const int64_t nx = s.ScaleXNum(), dx = s.ScaleXDen(), ny = s.ScaleYNum(), dy = s.ScaleYDen();
  const int64_t originX = (rect ? rect->left : 0) - int64_t{s.offsetX};
  const int64_t originY = (rect ? rect->top : 0) - int64_t{s.offsetY};

  std::vector<ZELM_POINT> result(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int64_t rx, ry;
    if (toClient) {
      const int64_t u = o.flipX ? w - 1 - points[i].x : points[i].x;
      const int64_t v = o.flipY ? h - 1 - points[i].y : points[i].y;
      const int64_t ox = o.transpose ? v : u, oy = o.transpose ? u : v;
      // Floor when reducing, ceiling when enlarging, so that the way back finds the same page
      // pixel on enlargement: at 3/2 column 1 goes to ceil(3 / 2) = 2, and floor(2 * 2 / 3)
      // returns 1.
      rx = (dx > nx ? FloorDiv(ox * nx, dx) : CeilDiv(ox * nx, dx)) + originX;
      ry = (dy > ny ? FloorDiv(oy * ny, dy) : CeilDiv(oy * ny, dy)) + originY;
    } else {
      const int64_t cx = points[i].x - originX, cy = points[i].y - originY;
      // The rounding mirrors the other direction. When reducing, this yields the first page pixel
      // that maps to the client pixel: at 2/5 client 1 gives ceil(5 / 2) = 3, while column 2 still
      // maps to 0.
      const int64_t ox = dx > nx ? CeilDiv(cx * dx, nx) : FloorDiv(cx * dx, nx);
      const int64_t oy = dy > ny ? CeilDiv(cy * dy, ny) : FloorDiv(cy * dy, ny);
      // The flips count along page axes, so the transposition is undone before them.
      const int64_t u = o.transpose ? oy : ox, v = o.transpose ? ox : oy;
      rx = o.flipX ? w - 1 - u : u;
      ry = o.flipY ? h - 1 - v : v;
    }
    if (!Fits(rx) || !Fits(ry)) return ZEL_ERR_IMAGETOOWIDE;
    result[i] = {static_cast<int32_t>(rx), static_cast<int32_t>(ry)};
  }
  std::copy(result.begin(), result.end(), points);
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::Mdln
