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

// The source bytes a band of a streamed rendering gathers before it is rendered (default
// 4 MB; at least one step of output rows). Tests make bands small to render many of them.
void SetStreamedBandBytes(size_t bytes);

}  // namespace Zelkit::Api::Internal
