// Rendering pages: the settings a rendering asks for, and the streamed rendering of file pages,
// which never holds a whole decoded page (not installed).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Api::Internal {

// An image page described by the tags a reading pipe sends with the rows (size, samples,
// photometric, resolution, colour map), without rows yet.
std::unique_ptr<ZelmPageWrapper> NewImagePage(const TagList& tags);

// The orientation, scale, smoothing, inversion and threshold of `options` in `settings`;
// `subject` names the page in failures.
void ApplyRenderOptions(ZelmSettings& settings, const RenderOptions& options,
                        const std::string& subject);

// Whether RenderStreamed renders with these options: every output pixel depends only on the
// source pixels it covers (no threshold computed from the whole page or a neighbourhood).
bool RendersStreamed(const RenderOptions& options);

// Page `index` of `document` rendered band by band while its rows are read: a few bands of the
// page and the output are held, never the whole decoded page. The pixels are those of the
// whole-page rendering. `height` is the page's. Only for options RendersStreamed accepts; the
// region lies on the page.
Platform::Bitmap RenderStreamed(const Document& document, int32_t index, int32_t height,
                                const RenderOptions& options, const std::string& subject,
                                const ProgressCallback& progress);

// Page `index` of a PDF `document` that poppler draws, reduced by options.scale (below 1):
// drawn at the lowest resolution whose drawing has at least the output's pixels and reduced by
// the rest of the scale, so the full drawing is never made. The size is the one the full
// drawing reduced would have; the pixels are the drawing's own antialiasing at that
// resolution, so they differ slightly from the reduced full drawing's. `width`, `height` and
// `resolution` are the page's as the document reads it. nullopt when this does not apply (a
// page that is its stored image, a bi-level drawing, no reduction, not a PDF): the caller
// renders the page as usual then.
std::optional<Platform::Bitmap> RenderDrawnReduced(const Document& document, int32_t index,
                                                   int32_t width, int32_t height, double resolution,
                                                   const RenderOptions& options,
                                                   const std::string& subject,
                                                   const ProgressCallback& progress);

// The source bytes a band of a streamed rendering gathers before it is rendered (default
// 4 MB; at least one step of output rows). Tests make bands small to render many of them.
void SetStreamedBandBytes(size_t bytes);

}  // namespace Zelkit::Api::Internal
