// The PDF renderer, a module of its own: poppler is loaded only by the process that renders
// a page (a child of the reading process, with bounded memory and time), never at start-up.
// Its one entry point speaks C and lets no exception out.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

// Renders page `index` of the PDF in `pdf` at `dpi` into `out`: `height` rows of `width`
// pixels, 1 byte of grey (colour 0) or 3 of RGB (colour 1), `stride` bytes apart; what the
// rendered page does not cover stays as the caller filled it. `smoothing` bits: 1 text, 4 line
// art. 0 on success, -1 when the page cannot be read or rendered.
extern "C" __attribute__((visibility("default"))) int ZeltiffnPdfRenderPage(
    const uint8_t* pdf, size_t size, int32_t index, double dpi, int32_t color, int32_t smoothing,
    uint8_t* out, int32_t width, int32_t height, int32_t stride) {
  try {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(pdf), static_cast<int>(std::min<size_t>(size, INT32_MAX))));
    if (!document || document->is_locked()) return -1;
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) return -1;
    poppler::page_renderer renderer;
    renderer.set_image_format(color ? poppler::image::format_rgb24 : poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, smoothing & 4);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, smoothing & 1);
    renderer.set_render_hint(poppler::page_renderer::text_hinting, smoothing & 1);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return -1;
    const int32_t rows = std::min(height, image.height());
    const size_t bytes = static_cast<size_t>(std::min(width, image.width())) * (color ? 3 : 1);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(out + static_cast<size_t>(y) * stride,
                  image.const_data() + static_cast<size_t>(y) * image.bytes_per_row(), bytes);
    return 0;
  } catch (...) {
    return -1;
  }
}
