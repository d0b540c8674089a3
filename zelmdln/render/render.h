// Rendering a rectangle of a page: palette fill, the part on the page through a fast kernel
// or the general path, the overscan around it, and the line padding.
#pragma once

#include <cstdint>
#include <vector>

#include "zelmdln/core/page.h"
#include "zelmdln/core/palette.h"
#include "zelmdln/core/settings.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Mdln {

// `fill` (may be null) receives the colours of the output codes. Without a buffer only the
// palette is filled.
ZELRESULT RenderRect(const Page& page, const RenderSettings& settings, const ZELM_RECT* rect,
                     void* buffer, int32_t iBpl, bool invertion, int32_t format, Palette* fill);

}  // namespace Zelkit::Mdln
