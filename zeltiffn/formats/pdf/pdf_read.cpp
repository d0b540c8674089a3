// Reading PDF files: poppler renders each page into 24-bit colour at the environment's
// settings (on or off, resolution, smoothing, or the resolution of the page's own image). The
// outline's destinations and the pages' images come from poppler's GLib interface where the
// build has it; without it the outline keeps its titles and order only.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-toc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/text/text.h"
#include "zeltiffn/formats/pdf/pdf_internal.h"
#include "zeltiffn/formats/tiff/tiff_internal.h"

#ifdef ZELTIFFN_HAVE_POPPLER_GLIB
#include <cairo.h>
#include <poppler/glib/poppler.h>
#endif

namespace Zelkit::Tiffn::Pdf {
namespace {

constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

// poppler reports syntax errors of damaged files to standard error unless told otherwise.
void QuietPoppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

#ifdef ZELTIFFN_HAVE_POPPLER_GLIB
struct GlibDocument {
  PopplerDocument* doc = nullptr;
  GBytes* bytes = nullptr;
  GlibDocument(const std::vector<uint8_t>& data) {
    bytes = g_bytes_new_static(data.data(), data.size());
    doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  }
  ~GlibDocument() {
    if (doc) g_object_unref(doc);
    g_bytes_unref(bytes);
  }
};

void ReadIndex(PopplerDocument* doc, PopplerIndexIter* iter, std::vector<Bookmarks::Item>& out,
               int depth) {
  if (depth > 64) return;
  do {
    Bookmarks::Item item;
    PopplerAction* action = poppler_index_iter_get_action(iter);
    if (action) {
      if (action->any.title) item.title = Platform::Text::ToUtf16(action->any.title);
      if (action->type == POPPLER_ACTION_GOTO_DEST && action->goto_dest.dest) {
        PopplerDest* dest = action->goto_dest.dest;
        PopplerDest* named = dest->type == POPPLER_DEST_NAMED
                                 ? poppler_document_find_dest(doc, dest->named_dest)
                                 : nullptr;
        const PopplerDest* d = named ? named : dest;
        item.link.nPage = std::max(0, d->page_num - 1);
        item.link.eDisplayMode = d->type >= POPPLER_DEST_XYZ && d->type <= POPPLER_DEST_FITBV
                                     ? d->type - POPPLER_DEST_XYZ
                                     : 0;
        item.link.dZoom = d->zoom;
        item.link.Rect = {d->left, d->top, d->right, d->bottom};
        if (named) poppler_dest_free(named);
      }
      poppler_action_free(action);
    }
    if (PopplerIndexIter* child = poppler_index_iter_get_child(iter)) {
      ReadIndex(doc, child, item.children, depth + 1);
      poppler_index_iter_free(child);
    }
    out.push_back(std::move(item));
  } while (poppler_index_iter_next(iter));
}

// The resolution of the image that covers most of the page, 0 when none covers half of it.
double ImageResolution(PopplerDocument* doc, int index) {
  PopplerPage* page = poppler_document_get_page(doc, index);
  if (!page) return 0;
  double width = 0, height = 0, best = 0, dpi = 0;
  poppler_page_get_size(page, &width, &height);
  GList* mapping = poppler_page_get_image_mapping(page);
  for (GList* l = mapping; l; l = l->next) {
    auto* m = static_cast<PopplerImageMapping*>(l->data);
    const double w = std::fabs(m->area.x2 - m->area.x1), h = std::fabs(m->area.y2 - m->area.y1);
    if (w * h <= best || w * h < 0.5 * width * height) continue;
    if (cairo_surface_t* image = poppler_page_get_image(page, m->image_id)) {
      best = w * h;
      dpi = cairo_image_surface_get_width(image) / (w / 72.0);
      cairo_surface_destroy(image);
    }
  }
  poppler_page_free_image_mapping(mapping);
  g_object_unref(page);
  return dpi;
}
#endif

void ReadToc(const poppler::toc_item* item, std::vector<Bookmarks::Item>& out, int depth) {
  if (depth > 64) return;
  for (const poppler::toc_item* child : item->children()) {
    Bookmarks::Item b;
    const poppler::byte_array utf8 = child->title().to_utf8();
    b.title = Platform::Text::ToUtf16(std::string(utf8.begin(), utf8.end()));
    ReadToc(child, b.children, depth + 1);
    out.push_back(std::move(b));
  }
}

class RenderedPage final : public PageSource {
 public:
  RenderedPage(poppler::image image, double dpi) : image_(std::move(image)) {
    info_.width = image_.width();
    info_.height = image_.height();
    info_.samplesPerPixel = 3;
    info_.bitsPerSample = 8;
    info_.photometric = 2;
    info_.colorFormat = ZEL_IF_CF_RGB24;
    info_.bytesPerRow = info_.width * 3;
    info_.compression = ZEL_IF_COMP_NONE;
    info_.xResolution = info_.yResolution = dpi;
    auto tag = [&](TagValue t) {
      t.flags = ZELT_FLAG_ORIGINAL;
      tags_.push_back(std::move(t));
    };
    tag(TagValue::Long(kTagImageWidth, info_.width));
    tag(TagValue::Long(kTagImageLength, info_.height));
    tag(TagValue::Integers(kTagBitsPerSample, ZELT_SHORT, {8, 8, 8}));
    tag(TagValue::Long(kTagCompression, ZEL_IF_COMP_NONE));
    tag(TagValue::Integers(kTagPhotometric, ZELT_SHORT, {2}));
    tag(TagValue::Integers(kTagSamplesPerPixel, ZELT_SHORT, {3}));
    const auto [n, d] = std::pair{static_cast<int32_t>(std::lround(dpi * 100)), 100};
    tag(TagValue::Rational(kTagXResolution, n, d));
    tag(TagValue::Rational(kTagYResolution, n, d));
    tag(TagValue::Integers(kTagResolutionUnit, ZELT_SHORT, {2}));
  }

  const ZelIFPageInfo& Info() const override { return info_; }
  std::vector<TagValue> Tags() override { return tags_; }

  void ReadRows(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    // Rendered rows are R, G, B bytes, each row padded to four bytes.
    const char* data = image_.const_data();
    const int bpr = image_.bytes_per_row();
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(out + i * stride, data + static_cast<size_t>(first + i) * bpr,
                  static_cast<size_t>(info_.bytesPerRow));
  }

 private:
  poppler::image image_;
  ZelIFPageInfo info_{};
  std::vector<TagValue> tags_;
};

class PdfReader final : public FormatFile {
 public:
  explicit PdfReader(const OpenRequest& request) : settings_(request.settings) {
    QuietPoppler();
    auto stream = request.storage->Open(request.name, false);
    bytes_ = ReadAll(*stream, kMaxFileSize);
    stream->Close();
    if (bytes_.size() > static_cast<size_t>(INT32_MAX)) Fail(ZEL_ERR_NOMEM, "PDF file too large");
    document_.reset(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(bytes_.data()), static_cast<int>(bytes_.size())));
    if (!document_) Fail(ZEL_ERR_FBADFMT, request.name + " is not a PDF file poppler can read");
    if (document_->is_locked()) Fail(ZEL_ERR_FUNSUPP, request.name + " is protected by a password");
    count_ = std::max(0, document_->pages());
#ifdef ZELTIFFN_HAVE_POPPLER_GLIB
    glib_ = std::make_unique<GlibDocument>(bytes_);
    if (glib_->doc) {
      if (PopplerIndexIter* iter = poppler_index_iter_new(glib_->doc)) {
        ReadIndex(glib_->doc, iter, loaded_.bookmarks, 0);
        poppler_index_iter_free(iter);
      }
      return;
    }
#endif
    if (std::unique_ptr<poppler::toc> toc{document_->create_toc()})
      ReadToc(toc->root(), loaded_.bookmarks, 0);
  }

  int32_t PageCount() override {
    return count_;
  }

  std::unique_ptr<PageSource> OpenPage(int32_t index) override {
    const RenderSettings s = settings_ ? settings_() : RenderSettings{};
    if (!s.render) Fail(ZEL_ERR_FUNSUPP, "PDF rendering is switched off (environment tag 5841)");
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) Fail(ZEL_ERR_FBADFMT, "cannot read PDF page " + std::to_string(index));
    double dpi = s.resolution;
#ifdef ZELTIFFN_HAVE_POPPLER_GLIB
    if (s.detectResolution && glib_ && glib_->doc) {
      const double detected = ImageResolution(glib_->doc, index);
      if (detected > 0) dpi = std::clamp(std::round(detected), 10.0, 2400.0);
    }
#endif
    // A page too large at that resolution is rendered at the largest one memory allows.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double pixels = box.width() * box.height() * dpi * dpi / (72.0 * 72.0);
    const double limit = static_cast<double>(Tiff::kMaxAllocation) / 4;
    if (pixels > limit) dpi = std::floor(dpi * std::sqrt(limit / pixels));
    if (box.width() * dpi / 72 > (1 << 20) || box.height() * dpi / 72 > (1 << 20) || dpi < 1)
      Fail(ZEL_ERR_IMAGETOOLONG, "PDF page too large to render");
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_render_hint(poppler::page_renderer::antialiasing,
                             s.smoothing & ZEL_IF_PDF_SMOOTH_LINEART);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing,
                             s.smoothing & ZEL_IF_PDF_SMOOTH_TEXT);
    renderer.set_render_hint(poppler::page_renderer::text_hinting,
                             s.smoothing & ZEL_IF_PDF_SMOOTH_TEXT);
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
      Fail(ZEL_ERR_FREADER, "poppler cannot render PDF page " + std::to_string(index));
    return std::make_unique<RenderedPage>(std::move(image), dpi);
  }

  std::unique_ptr<PageSink> BeginPage(const PageFormat&, bool) override {
    Fail(ZEL_ERR_BADACCESS, "read only");
  }
  void CommitPage(std::unique_ptr<PageSink>, const std::vector<TagValue>&, int32_t, bool) override {
    Fail(ZEL_ERR_BADACCESS, "read only");
  }
  void UpdatePageTags(int32_t, const std::vector<TagValue>&) override {
    Fail(ZEL_ERR_BADACCESS, "read only");
  }
  void DeletePages(int32_t, int32_t) override {
    Fail(ZEL_ERR_BADACCESS, "read only");
  }
  void MovePages(int32_t, int32_t, int32_t) override {
    Fail(ZEL_ERR_BADACCESS, "read only");
  }
  DocumentData LoadedData() override {
    return loaded_;
  }
  void Close(const DocumentData&) override {}
  bool Writable() const override {
    return false;
  }

 private:
  std::function<RenderSettings()> settings_;
  std::vector<uint8_t> bytes_;  // poppler reads from it for the document's life
  std::unique_ptr<poppler::document> document_;
#ifdef ZELTIFFN_HAVE_POPPLER_GLIB
  std::unique_ptr<GlibDocument> glib_;
#endif
  int32_t count_ = 0;
  DocumentData loaded_;
};

}  // namespace

std::unique_ptr<FormatFile> OpenFile(const OpenRequest& request) {
  return std::make_unique<PdfReader>(request);
}

}  // namespace Zelkit::Tiffn::Pdf
