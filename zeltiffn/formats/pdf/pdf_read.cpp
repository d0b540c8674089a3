// Existing PDF files. qpdf reads the structure: the page tree, each page's box and images, the
// outline. A page that is one scanned image is read as that image, at its own size, depth and
// resolution; other pages are rendered by poppler in the colour format their content needs.
// Opened for writing, the file is edited through qpdf: pages deleted, moved and added, the
// outline replaced, everything else (annotations, fonts, metadata, encryption of a file that
// opens without a password) kept as it is; every change is written as a whole new file that
// takes the old one's place only when complete.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

#include "platform/text/text.h"
#include "zeltiffn/formats/pdf/pdf_internal.h"
#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Pdf {
namespace {

constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;
constexpr int kMaxOutlineDepth = 64;

TagValue Original(TagValue t) {
  t.flags = ZELT_FLAG_ORIGINAL;
  return t;
}

void PutResolution(std::vector<TagValue>& tags, double xDpi, double yDpi) {
  if (xDpi <= 0 || yDpi <= 0) return;
  auto rational = [](int32_t id, double dpi) {
    // Whole resolutions stay whole; others keep two decimals.
    const bool whole = std::fabs(dpi - std::round(dpi)) < 1e-9 && dpi < 1e6;
    return whole ? TagValue::Rational(id, static_cast<int32_t>(std::lround(dpi)), 1)
                 : TagValue::Rational(id, static_cast<int32_t>(std::lround(dpi * 100)), 100);
  };
  tags.push_back(Original(rational(kTagXResolution, xDpi)));
  tags.push_back(Original(rational(kTagYResolution, yDpi)));
  tags.push_back(Original(TagValue::Integers(kTagResolutionUnit, ZELT_SHORT, {2})));
}

std::vector<TagValue> LayoutTags(const ZelIFPageInfo& info, int32_t orientation,
                                 const std::vector<uint16_t>& colorMap) {
  std::vector<TagValue> tags;
  tags.push_back(Original(TagValue::Long(kTagImageWidth, info.width)));
  tags.push_back(Original(TagValue::Long(kTagImageLength, info.height)));
  tags.push_back(Original(TagValue::Integers(
      kTagBitsPerSample, ZELT_SHORT,
      std::vector<int64_t>(static_cast<size_t>(info.samplesPerPixel), info.bitsPerSample))));
  tags.push_back(Original(TagValue::Integers(kTagCompression, ZELT_SHORT, {info.compression})));
  tags.push_back(Original(TagValue::Integers(kTagPhotometric, ZELT_SHORT, {info.photometric})));
  tags.push_back(
      Original(TagValue::Integers(kTagSamplesPerPixel, ZELT_SHORT, {info.samplesPerPixel})));
  if (orientation != 1)
    tags.push_back(Original(TagValue::Integers(kTagOrientation, ZELT_SHORT, {orientation})));
  if (!colorMap.empty())
    tags.push_back(Original(TagValue::Integers(
        kTagColorMap, ZELT_SHORT, std::vector<int64_t>(colorMap.begin(), colorMap.end()))));
  PutResolution(tags, info.xResolution, info.yResolution);
  return tags;
}

ZelIFPageInfo InfoOf(int32_t width, int32_t height, int32_t samples, int32_t bits,
                     int32_t photometric, int32_t compression, double xDpi, double yDpi) {
  PageFormat format;
  format.width = width;
  format.height = height;
  format.samplesPerPixel = samples;
  format.bitsPerSample = bits;
  format.photometric = photometric;
  const ColorFormat* cf = FindColorFormat(samples, bits, photometric);
  format.colorFormat = cf ? cf->id : 0;
  format.compression = compression;
  format.xDpi = xDpi;
  format.yDpi = yDpi;
  return format.Info();
}

// A page that is one image, read as the image is stored; decoded on the first read.
class StoredImagePage final : public PageSource {
 public:
  explicit StoredImagePage(PageImage image) : image_(std::move(image)) {
    info_ = InfoOf(image_.width, image_.height, image_.samplesPerPixel, image_.bitsPerSample,
                   image_.photometric, image_.storedCompression, image_.xDpi, image_.yDpi);
    tags_ = LayoutTags(info_, image_.orientation, image_.colorMap);
  }
  const ZelIFPageInfo& Info() const override { return info_; }
  std::vector<TagValue> Tags() override { return tags_; }
  std::optional<StoredImage> Stored(bool withData) override {
    return StoredData(image_, tags_, withData);
  }
  void ReadRows(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    const size_t bytesPerRow = static_cast<size_t>(info_.bytesPerRow);
    // A zlib or JPEG image decodes as its rows are read; others decode whole at the first read.
    if (!triedStreaming_) {
      triedStreaming_ = true;
      streamed_ = StreamedPageImage(image_, bytesPerRow);
    }
    if (streamed_) return streamed_->Read(first, count, out, stride);
    if (rows_.empty()) rows_ = DecodePageImage(image_, bytesPerRow);
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(out + i * stride,
                  rows_.data() + static_cast<size_t>(first + i) * info_.bytesPerRow,
                  static_cast<size_t>(info_.bytesPerRow));
  }

 private:
  PageImage image_;
  ZelIFPageInfo info_{};
  std::vector<TagValue> tags_;
  bool triedStreaming_ = false;
  std::unique_ptr<ImageRowReader> streamed_;
  std::vector<uint8_t> rows_;
};

// The bytes pages are rendered from, shared by the pages rendered from them.
struct Renderer {
  std::vector<uint8_t> bytes;
};

enum class RenderFormat { Bilevel, Gray, Color };

// Rendering runs in a child process with bounded memory and time: a hostile page (an image
// that decodes without end, content that never finishes) costs that process, never this one,
// and ends in a failure, never in a partial picture.
constexpr uint64_t kRenderMemory = uint64_t{3} << 30;
constexpr auto kRenderTime = std::chrono::seconds(60);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitMemory = false;  // the sanitizers reserve more address space than any cap
#else
constexpr bool kLimitMemory = true;
#endif

using RenderFunction = int (*)(const uint8_t*, size_t, int32_t, double, int32_t, int32_t, uint8_t*,
                               int32_t, int32_t, int32_t);

// The renderer module lies beside this library.
std::string RenderModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&RenderModulePath), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         "libzeltiffn_pdfrender.so";
}

// Renders into `out` (grey or RGB rows of `stride` bytes); false when the page could not be
// rendered within the caps.
bool RenderInChild(const std::vector<uint8_t>& pdf, int32_t index, double dpi, bool color,
                   int32_t smoothing, uint8_t* out, int32_t width, int32_t height, size_t stride) {
  const size_t size = stride * static_cast<size_t>(height);
  // The pixels and, after them on an aligned offset, the child's result word.
  const size_t resultAt = (size + alignof(std::atomic<int32_t>) - 1) /
                          alignof(std::atomic<int32_t>) * alignof(std::atomic<int32_t>);
  const size_t mapped = resultAt + sizeof(std::atomic<int32_t>);
  void* shared = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Fail(ZEL_ERR_NOMEM, "no memory for the rendered page");
  struct Unmap {
    void* p;
    size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{shared, mapped};
  auto* pixels = static_cast<uint8_t*>(shared);
  std::memcpy(pixels, out, size);  // the white the caller filled in
  auto* result = new (pixels + resultAt) std::atomic<int32_t>(0);
  const std::string module = RenderModulePath();
  const pid_t child = fork();
  if (child < 0) Fail(ZEL_ERR_NOMEM, "cannot start the renderer");
  if (child == 0) {
    if (kLimitMemory) {
      const rlimit limit{kRenderMemory, kRenderMemory};
      setrlimit(RLIMIT_AS, &limit);
    }
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto render =
        handle ? reinterpret_cast<RenderFunction>(dlsym(handle, "ZeltiffnPdfRenderPage")) : nullptr;
    const int rc = render ? render(pdf.data(), pdf.size(), index, dpi, color ? 1 : 0, smoothing,
                                   pixels, width, height, static_cast<int32_t>(stride))
                          : -2;
    result->store(rc == 0 ? 1 : rc == -2 ? -2 : -1);
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + kRenderTime;
  int status = 0;
  bool ended = false;
  while (!ended) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) {
      ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      Fail(ZEL_ERR_FREADER, "the page takes too long to render");
    } else {
      usleep(500);
    }
  }
  const int32_t rc = result->load();
  if (rc == -2) Fail(ZEL_ERR_FUNSUPP, "the PDF renderer " + module + " cannot be loaded");
  if (rc != 1) return false;
  std::memcpy(out, pixels, size);
  return true;
}

// A page rendered by poppler, when its rows are first read; its size is known before.
class RenderedPage final : public PageSource {
 public:
  RenderedPage(std::shared_ptr<Renderer> renderer, int32_t index, double dpi, RenderFormat format,
               int32_t smoothing, int32_t width, int32_t height)
      : renderer_(std::move(renderer)),
        index_(index),
        dpi_(dpi),
        format_(format),
        smoothing_(smoothing) {
    const int32_t samples = format == RenderFormat::Color ? 3 : 1;
    const int32_t bits = format == RenderFormat::Bilevel ? 1 : 8;
    const int32_t photometric = format == RenderFormat::Color  ? 2
                                : format == RenderFormat::Gray ? 1
                                                               : 0;
    info_ = InfoOf(width, height, samples, bits, photometric, ZEL_IF_COMP_NONE, dpi, dpi);
    tags_ = LayoutTags(info_, 1, {});
  }
  const ZelIFPageInfo& Info() const override { return info_; }
  std::vector<TagValue> Tags() override { return tags_; }

  void ReadRows(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    if (rows_.empty()) Render();
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(out + i * stride,
                  rows_.data() + static_cast<size_t>(first + i) * info_.bytesPerRow,
                  static_cast<size_t>(info_.bytesPerRow));
  }

 private:
  void Render() {
    const bool color = format_ == RenderFormat::Color;
    const size_t stride = static_cast<size_t>(info_.width) * (color ? 3 : 1);
    // The rendered size may differ from the computed one by a pixel: the page keeps its size,
    // cut or filled with white.
    std::vector<uint8_t> rendered(stride * info_.height, 0xFF);
    if (!RenderInChild(renderer_->bytes, index_, dpi_, color, smoothing_, rendered.data(),
                       info_.width, info_.height, stride))
      Fail(ZEL_ERR_FREADER, "PDF page " + std::to_string(index_ + 1) + " cannot be rendered");
    if (format_ != RenderFormat::Bilevel) {
      rows_ = std::move(rendered);
      return;
    }
    const size_t bpr = static_cast<size_t>(info_.bytesPerRow);
    rows_.assign(bpr * info_.height, 0x00);
    for (int32_t y = 0; y < info_.height; ++y)
      for (int32_t x = 0; x < info_.width; ++x)
        if (rendered[y * stride + x] < 128)
          rows_[y * bpr + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }

  std::shared_ptr<Renderer> renderer_;
  int32_t index_;
  double dpi_;
  RenderFormat format_;
  int32_t smoothing_;
  ZelIFPageInfo info_{};
  std::vector<TagValue> tags_;
  std::vector<uint8_t> rows_;
};

std::string Reference(QPDFObjectHandle o) {
  return std::to_string(o.getObjectID()) + " " + std::to_string(o.getGeneration()) + " R";
}

double NumberOr(QPDFObjectHandle o, double keep) {
  return o.isNumber() ? o.getNumericValue() : keep;
}

class PdfDocument final : public FormatFile {
 public:
  PdfDocument(const OpenRequest& request, const Packaging& packaging)
      : storage_(request.storage),
        name_(request.name),
        settings_(request.settings),
        packaging_(packaging),
        writable_(request.writable) {
    auto stream = request.storage->Open(request.name, false);
    std::vector<uint8_t> bytes = ReadAll(*stream, kMaxFileSize);
    stream->Close();
    Load(std::move(bytes));
    loaded_.bookmarks = ReadOutline();
  }

  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }

  std::unique_ptr<PageSource> OpenPage(int32_t index) override {
    const RenderSettings s = settings_ ? settings_() : RenderSettings{};
    return Guarded([&]() -> std::unique_ptr<PageSource> {
      QPDFObjectHandle page = pages_.at(static_cast<size_t>(index));
      // With the resolution detected and no colour format asked for, a scanned page is its image.
      if (s.detectResolution && s.colorMode == ZEL_IF_PDF_MODE_AUTO)
        if (auto image = FindPageImage(page)) {
          image->owner = qpdf_;
          return std::make_unique<StoredImagePage>(*image);
        }
      if (!s.render) Fail(ZEL_ERR_FUNSUPP, "PDF rendering is switched off (environment tag 5841)");
      return RenderPage(page, index, s);
    });
  }

  std::unique_ptr<PageSink> BeginPage(const PageFormat& format, bool) override {
    return BeginImagePage(packaging_, format);
  }

  bool AddStoredPage(const StoredImage& stored, const std::vector<TagValue>& tags,
                     bool checkOnly) override {
    if (!writable_) return false;
    bool offered = false;
    for (const Packaging::Format& f : packaging_.formats)
      if (f.colorFormat == stored.format.colorFormat)
        offered = std::find(f.compressions.begin(), f.compressions.end(),
                            stored.format.compression) != f.compressions.end();
    std::optional<EncodedImage> image = offered ? PassThroughImage(stored) : std::nullopt;
    if (!image || checkOnly) return image.has_value();
    Guarded([&] {
      std::vector<QPDFObjectHandle> pages = pages_;
      pages.push_back(MakeImagePage(stored.format, *image, tags));
      SetPages(pages);
    });
    dirty_ = true;
    return true;
  }

  // New pages are kept in the document and written with the next change or at close.
  void CommitPage(std::unique_ptr<PageSink> sink, const std::vector<TagValue>& tags,
                  int32_t position, bool replace) override {
    auto& page = static_cast<PageRows&>(*sink);
    Guarded([&] {
      QPDFObjectHandle object =
          MakeImagePage(page.format, EncodeImage(page.format, page.rows), tags);
      std::vector<QPDFObjectHandle> pages = pages_;
      if (replace)
        pages[static_cast<size_t>(position)] = object;
      else
        pages.insert(pages.begin() + position, object);
      SetPages(pages);
    });
    page.rows = {};
    dirty_ = true;
  }

  // PDF pages keep no tags of their own.
  void UpdatePageTags(int32_t, const std::vector<TagValue>&) override {}

  void DeletePages(int32_t first, int32_t last) override {
    Guarded([&] {
      std::vector<QPDFObjectHandle> pages = pages_;
      std::set<QPDFObjGen> gone;
      for (int32_t i = first; i <= last; ++i)
        gone.insert(pages[static_cast<size_t>(i)].getObjGen());
      pages.erase(pages.begin() + first, pages.begin() + last + 1);
      SetPages(pages);
      DropLinksTo(gone);
    });
    Rewrite();
  }

  void MovePages(int32_t first, int32_t last, int32_t dest) override {
    Guarded([&] {
      std::vector<QPDFObjectHandle> pages = pages_;
      std::vector<QPDFObjectHandle> moved(pages.begin() + first, pages.begin() + last + 1);
      pages.erase(pages.begin() + first, pages.begin() + last + 1);
      pages.insert(pages.begin() + dest, moved.begin(), moved.end());
      SetPages(pages);
    });
    Rewrite();
  }

  DocumentData LoadedData() override { return loaded_; }

  void Close(const DocumentData& data) override {
    if (!writable_) return;
    // An outline left as it was keeps its own objects: its destinations follow their pages
    // wherever they moved.
    if (Bookmarks::Serialize(data.bookmarks) != Bookmarks::Serialize(loaded_.bookmarks)) {
      Guarded([&] { WriteOutline(data.bookmarks); });
      dirty_ = true;
    }
    if (dirty_) Rewrite();
  }

  bool Writable() const override { return writable_; }

 private:
  // qpdf's exceptions become failures that name the file.
  template <class Body>
  auto Guarded(Body&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const Error&) {
      throw;
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password)
        Fail(ZEL_ERR_FUNSUPP, name_ + " is protected by a password");
      Fail(ZEL_ERR_FBADFMT, name_ + ": " + e.getMessageDetail());
    } catch (const std::bad_alloc&) {
      Fail(ZEL_ERR_NOMEM, name_ + ": out of memory");
    } catch (const std::exception& e) {
      Fail(ZEL_ERR_FBADFMT, name_ + ": " + e.what());
    }
  }

  void Load(std::vector<uint8_t> bytes) {
    // Up to 1024 bytes of junk before the header are dropped, as readers skip them; the
    // header's position is where the file's offsets count from.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                std::min<size_t>(bytes.size(), 1024 + 5));
    const size_t header = head.find("%PDF-");
    if (header != std::string_view::npos && header > 0)
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(header));
    auto renderer = std::make_shared<Renderer>();
    renderer->bytes = std::move(bytes);
    const std::vector<uint8_t>& data = renderer->bytes;
    auto qpdf = std::make_shared<QPDF>();
    Guarded([&] {
      qpdf->setLogger(QuietLogger());
      qpdf->setSuppressWarnings(true);
      qpdf->setAttemptRecovery(true);
      qpdf->processMemoryFile(name_.c_str(), reinterpret_cast<const char*>(data.data()),
                              data.size());
      if (writable_) qpdf->pushInheritedAttributesToPage();
      pages_ = qpdf->getAllPages();
    });
    qpdf_ = std::move(qpdf);
    renderer_ = std::move(renderer);
  }

  static std::shared_ptr<QPDFLogger> QuietLogger() {
    static const std::shared_ptr<QPDFLogger> logger = [] {
      auto l = QPDFLogger::create();
      l->setWarn(l->discard());
      l->setError(l->discard());
      l->setInfo(l->discard());
      return l;
    }();
    return logger;
  }

  std::unique_ptr<PageSource> RenderPage(QPDFObjectHandle page, int32_t index,
                                         const RenderSettings& s) {
    CheckPageImageSizes(page);
    QPDFPageObjectHelper helper(page);
    QPDFObjectHandle boxObject = helper.getCropBox(false, false);
    if (!boxObject.isRectangle()) boxObject = helper.getMediaBox(false);
    const QPDFObjectHandle::Rectangle box = boxObject.isRectangle()
                                                ? boxObject.getArrayAsRectangle()
                                                : QPDFObjectHandle::Rectangle(0, 0, 612, 792);
    double width = std::fabs(box.urx - box.llx), height = std::fabs(box.ury - box.lly);
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    const int64_t turn = rotate.isInteger() ? ((rotate.getIntValue() % 360) + 360) % 360 : 0;
    if (turn == 90 || turn == 270) std::swap(width, height);
    double dpi = s.resolution;
    if (s.detectResolution && !s.fixedResolution) {
      const double detected = PaintedImageResolution(page);
      if (detected > 0) dpi = std::clamp(std::round(detected), 10.0, 2400.0);
    }
    RenderFormat format = RenderFormat::Color;
    if (s.colorMode == ZEL_IF_PDF_MODE_BW) format = RenderFormat::Bilevel;
    if (s.colorMode == ZEL_IF_PDF_MODE_GRAY) format = RenderFormat::Gray;
    if (s.colorMode == ZEL_IF_PDF_MODE_AUTO && !PageHasColor(page)) format = RenderFormat::Gray;
    // A page too large at that resolution is rendered at the largest one memory allows.
    const double pixels = width * height * dpi * dpi / (72.0 * 72.0);
    const double limit = static_cast<double>(Tiff::kMaxAllocation) / 4;
    if (pixels > limit) dpi = std::floor(dpi * std::sqrt(limit / pixels));
    if (width * dpi / 72 > (1 << 20) || height * dpi / 72 > (1 << 20) || dpi < 1 ||
        width * dpi / 72 < 0.5 || height * dpi / 72 < 0.5)
      Fail(ZEL_ERR_IMAGETOOLONG, "PDF page " + std::to_string(index + 1) + " of " + name_ +
                                     " has no size that can be rendered");
    if (dirty_) Rewrite();
    std::shared_ptr<Renderer> renderer = renderer_;
    // poppler rounds the page size at the resolution to whole pixels.
    const auto pixelsOf = [&](double points) {
      return std::max<int32_t>(1, static_cast<int32_t>(points * dpi / 72 + 0.5));
    };
    return std::make_unique<RenderedPage>(renderer, index, dpi, format, s.smoothing,
                                          pixelsOf(width), pixelsOf(height));
  }

  // The resolution of the image that covers most of the page, 0 when the page paints none.
  static double PaintedImageResolution(QPDFObjectHandle page) {
    double best = 0, dpi = 0;
    QPDFPageObjectHelper helper(page);
    for (auto& [name, image] : helper.getImages()) {
      (void)name;
      QPDFObjectHandle dict = image.getDict();
      QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
      if (!w.isInteger() || !h.isInteger()) continue;
      const double area = static_cast<double>(w.getIntValue()) * h.getIntValue();
      if (area <= best) continue;
      best = area;
      // The image is taken to fill the page's width, as scanned images and photos placed on a
      // page mostly do; the exact placement would take a full content walk.
      QPDFObjectHandle box = helper.getMediaBox(false);
      if (box.isRectangle()) {
        const auto r = box.getArrayAsRectangle();
        dpi = w.getIntValue() * 72.0 / std::max(1.0, std::fabs(r.urx - r.llx));
      }
    }
    return dpi;
  }

  // Outline items and link annotations that lead to deleted pages lose their destination
  // (an item keeps its title and children): readers refuse destinations outside the page tree.
  void DropLinksTo(const std::set<QPDFObjGen>& gone) {
    auto leadsToGone = [&](QPDFObjectHandle holder) {
      QPDFObjectHandle dest = holder.getKey("/Dest");
      QPDFObjectHandle action = holder.getKey("/A");
      if (!dest.isArray() && action.isDictionary()) dest = action.getKey("/D");
      return dest.isArray() && dest.getArrayNItems() > 0 &&
             gone.count(dest.getArrayItem(0).getObjGen()) != 0;
    };
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> items;
    QPDFObjectHandle outlines = qpdf_->getRoot().getKey("/Outlines");
    if (outlines.isDictionary()) items.push_back(outlines.getKey("/First"));
    while (!items.empty() && seen.size() < 1000000) {
      QPDFObjectHandle item = items.back();
      items.pop_back();
      if (!item.isDictionary() || !seen.insert(item.getObjGen()).second) continue;
      if (leadsToGone(item)) {
        item.removeKey("/Dest");
        item.removeKey("/A");
      }
      items.push_back(item.getKey("/Next"));
      items.push_back(item.getKey("/First"));
    }
    for (QPDFObjectHandle page : pages_) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      for (int i = 0; i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (a.isDictionary() && leadsToGone(a)) {
          a.removeKey("/Dest");
          a.removeKey("/A");
        }
      }
    }
  }

  void SetPages(const std::vector<QPDFObjectHandle>& pages) {
    QPDFObjectHandle tree = qpdf_->getRoot().getKey("/Pages");
    if (!tree.isDictionary()) {
      tree = qpdf_->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
      qpdf_->getRoot().replaceKey("/Pages", tree);
    }
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    for (QPDFObjectHandle page : pages) page.replaceKey("/Parent", tree);
    qpdf_->updateAllPagesCache();
    pages_ = qpdf_->getAllPages();
  }

  QPDFObjectHandle MakeImagePage(const PageFormat& format, const EncodedImage& encoded,
                                 const std::vector<TagValue>& tags) {
    QPDFObjectHandle image = qpdf_->newStream(
        std::string(reinterpret_cast<const char*>(encoded.data.data()), encoded.data.size()));
    QPDFObjectHandle dict = QPDFObjectHandle::parse("<< " + encoded.dictionary + " >>");
    for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
    const PageLayout layout = LayOutImagePage(format, tags, Reference(image));
    QPDFObjectHandle content = qpdf_->newStream(layout.content);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + Number(layout.width) + " " +
                                                         Number(layout.height) + "]"));
    page.replaceKey("/Resources", QPDFObjectHandle::parse(qpdf_.get(), layout.resources));
    page.replaceKey("/Contents", content);
    return qpdf_->makeIndirectObject(page);
  }

  // ---- Outline ----------------------------------------------------------------------------

  std::vector<Bookmarks::Item> ReadOutline() {
    std::vector<Bookmarks::Item> items;
    Guarded([&] {
      std::map<QPDFObjGen, int32_t> index;
      for (size_t i = 0; i < pages_.size(); ++i)
        index.emplace(pages_[i].getObjGen(), static_cast<int32_t>(i));
      QPDFOutlineDocumentHelper outlines(*qpdf_);
      size_t budget = 100000;  // items, against outlines built to exhaust memory
      ReadItems(outlines.getTopLevelOutlines(), index, items, 0, budget);
    });
    return items;
  }

  void ReadItems(std::vector<QPDFOutlineObjectHelper> level,
                 const std::map<QPDFObjGen, int32_t>& index, std::vector<Bookmarks::Item>& out,
                 int depth, size_t& budget) {
    if (depth > kMaxOutlineDepth) return;
    for (QPDFOutlineObjectHelper& o : level) {
      if (budget == 0) return;
      --budget;
      Bookmarks::Item item;
      item.title = Platform::Text::ToUtf16(o.getTitle());
      QPDFObjectHandle dest = o.getDest();
      if (dest.isDictionary()) dest = dest.getKey("/D");
      if (dest.isArray() && dest.getArrayNItems() >= 1) {
        QPDFObjectHandle page = dest.getArrayItem(0);
        if (page.isInteger()) {
          item.link.nPage = static_cast<int32_t>(page.getIntValue());
        } else if (auto found = index.find(page.getObjGen()); found != index.end()) {
          item.link.nPage = found->second;
        }
        ReadView(dest, item.link);
      }
      ReadItems(o.getKids(), index, item.children, depth + 1, budget);
      out.push_back(std::move(item));
    }
  }

  // The view of a destination; a coordinate or zoom given as null ("keep the current one")
  // is NaN.
  static void ReadView(QPDFObjectHandle dest, ZelLinkDestPage& link) {
    static const char* const kModes[] = {"/XYZ",  "/Fit",  "/FitH",  "/FitV",
                                         "/FitR", "/FitB", "/FitBH", "/FitBV"};
    const std::string mode = dest.getArrayNItems() > 1 && dest.getArrayItem(1).isName()
                                 ? dest.getArrayItem(1).getName()
                                 : "/XYZ";
    link.eDisplayMode = 0;
    for (int i = 0; i < 8; ++i)
      if (mode == kModes[i]) link.eDisplayMode = i;
    const double keep = std::nan("");
    auto arg = [&](int i) { return NumberOr(dest.getArrayItem(i + 2), keep); };
    switch (link.eDisplayMode) {
      case 0:
        link.Rect.dLeft = arg(0), link.Rect.dTop = arg(1), link.dZoom = arg(2);
        break;
      case 2:
      case 6:
        link.Rect.dTop = arg(0);
        break;
      case 3:
      case 7:
        link.Rect.dLeft = arg(0);
        break;
      case 4:
        link.Rect.dLeft = arg(0), link.Rect.dBottom = arg(1), link.Rect.dRight = arg(2),
        link.Rect.dTop = arg(3);
        break;
      default:
        break;
    }
  }

  QPDFObjectHandle Destination(const ZelLinkDestPage& link) {
    if (pages_.empty()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle page = pages_[std::clamp<size_t>(static_cast<size_t>(std::max(0, link.nPage)),
                                                      0, pages_.size() - 1)];
    return QPDFObjectHandle::parse(qpdf_.get(),
                                   "[" + Reference(page) + " " + DestinationView(link) + "]");
  }

  static std::string TextString(const std::u16string& text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) out += static_cast<char>(c >> 8), out += static_cast<char>(c & 0xFF);
    return out;
  }

  // Makes the items of a level under `parent`; the number of items below them, all levels.
  int32_t MakeItems(const std::vector<Bookmarks::Item>& items, QPDFObjectHandle parent,
                    std::vector<QPDFObjectHandle>& made) {
    int32_t total = 0;
    for (const Bookmarks::Item& item : items) {
      QPDFObjectHandle o = qpdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
      o.replaceKey("/Title", QPDFObjectHandle::newString(TextString(item.title.value_or(u""))));
      o.replaceKey("/Parent", parent);
      QPDFObjectHandle dest = Destination(item.link);
      if (!dest.isNull()) o.replaceKey("/Dest", dest);
      std::vector<QPDFObjectHandle> children;
      const int32_t below = MakeItems(item.children, o, children);
      if (!children.empty()) {
        o.replaceKey("/First", children.front());
        o.replaceKey("/Last", children.back());
        o.replaceKey("/Count", QPDFObjectHandle::newInteger(below));
      }
      if (!made.empty()) {
        made.back().replaceKey("/Next", o);
        o.replaceKey("/Prev", made.back());
      }
      made.push_back(o);
      total += 1 + below;
    }
    return total;
  }

  void WriteOutline(const std::vector<Bookmarks::Item>& items) {
    QPDFObjectHandle root = qpdf_->getRoot();
    if (items.empty()) {
      root.removeKey("/Outlines");
      return;
    }
    QPDFObjectHandle outlines =
        qpdf_->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    std::vector<QPDFObjectHandle> top;
    const int32_t total = MakeItems(items, outlines, top);
    outlines.replaceKey("/First", top.front());
    outlines.replaceKey("/Last", top.back());
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(total));
    root.replaceKey("/Outlines", outlines);
  }

  // ---- Writing ----------------------------------------------------------------------------

  // Writes the document as it is now into a new file that replaces the old one, and reads it
  // back from there.
  void Rewrite() {
    std::vector<uint8_t> bytes;
    Guarded([&] {
      Pl_Buffer buffer("pdf");
      QPDFWriter writer(*qpdf_);
      writer.setOutputPipeline(&buffer);
      // Stored streams go out as they are: page images are never decoded and coded again.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.write();
      std::unique_ptr<Buffer> written(buffer.getBuffer());
      bytes.assign(written->getBuffer(), written->getBuffer() + written->getSize());
    });
    std::unique_ptr<Replacement> replacement = storage_->BeginReplace(name_);
    Stream& out = replacement->stream();
    if (!out.WriteAt(0, bytes.data(), bytes.size()))
      Fail(out.failureCode ? out.failureCode : ZEL_ERR_WRITE, out.failureText);
    replacement->Commit();
    Load(std::move(bytes));
    dirty_ = false;
  }

  Storage* storage_;
  std::string name_;
  std::function<RenderSettings()> settings_;
  const Packaging& packaging_;
  bool writable_;
  bool dirty_ = false;
  std::shared_ptr<QPDF> qpdf_;
  std::shared_ptr<Renderer> renderer_;
  std::vector<QPDFObjectHandle> pages_;
  DocumentData loaded_;
};

}  // namespace

std::unique_ptr<FormatFile> OpenFile(const OpenRequest& request, const Packaging& packaging) {
  return std::make_unique<PdfDocument>(request, packaging);
}

}  // namespace Zelkit::Tiffn::Pdf

// The entry of the PDF reading module (pdf_read_loader.cpp loads it): the address of OpenFile,
// so that no exception ever passes a function of C linkage.
extern "C" __attribute__((visibility("default"))) void* ZeltiffnPdfReader() {
  return reinterpret_cast<void*>(&Zelkit::Tiffn::Pdf::OpenFile);
}
