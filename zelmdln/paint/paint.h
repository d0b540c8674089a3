// Painting into device context surfaces and converting points between page pixels and the
// client coordinates of a painting.
#pragma once

#include <cstdint>

#include "zelmdln/core/page.h"
#include "zelmdln/core/settings.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Mdln {

ZELRESULT Paint(const Page& page, const RenderSettings& settings, intptr_t hDC,
                const ZELM_RECT* dest, const ZELM_RECT* clip, int32_t rop);

ZELRESULT TransformPoints(const Page& page, const RenderSettings& settings, const ZELM_RECT* rect,
                          ZELM_POINT* points, int32_t count, bool toClient);

}  // namespace Zelkit::Mdln
