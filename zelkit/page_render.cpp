// Rendering pages. A page of a file renders while its rows are read: the rows arrive from the
// reading pipe, gather into bands, and each band is rendered as a page of its own into its
// part of the output. Bands start on output rows (or columns, for a turned page) that are
// multiples of the scale's numerator, so the source rows of every output pixel are the ones
// the whole page would give it, and the pixels are those of the whole-page rendering.
#include "zelkit/page_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <tuple>
#include <vector>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/collector_driver.h"
#include "zelcore/data.h"
#include "zelcore/driver.h"
#include "zelkit/internal.h"
#include "zelmdln/zelmdln.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Api::Internal {

void ApplyRenderOptions(ZelmSettings& settings, const RenderOptions& options,
                        const std::string& subject) {
  if (options.scale.Numerator <= 0 || options.scale.Denominator <= 0) {
    throw Failure(subject, "the scale must be above 0", std::nullopt, FailureKind::Unsupported);
  }
  ZelOrientation orientation = ZelOrientation::TopLeft;
  switch (options.rotate) {
    case 0:
      break;
    // Where the stored page's first row and column end up when the page is turned clockwise.
    case 90:
      orientation = ZelOrientation::RightTop;
      break;
    case 180:
      orientation = ZelOrientation::BottomRight;
      break;
    case 270:
      orientation = ZelOrientation::LeftBottom;
      break;
    default:
      throw Failure(subject,
                    "pages turn by 90, 180 or 270 degrees, not " + std::to_string(options.rotate),
                    std::nullopt, FailureKind::Unsupported);
  }
  settings.SetXScale(options.scale);
  settings.SetYScale(options.scale);
  settings.SetSmoothing(options.smooth);
  settings.SetOrientation(orientation);
  settings.SetInvert(options.invert);
  if (options.threads > 0) {
    Drivers::RetVal{ZelmSettings::ZelmDln::ZelmSettingsSet(
        settings.SettingsHandle(), TAG_ZELM_THREADS, 0, 0, options.threads)};
  }
  if (options.thresholdType) {
    settings.SetThresholdType(*options.thresholdType);
    if (options.thresholdParameter) settings.SetThresholdMode(*options.thresholdParameter + 1);
  }
}

bool RendersStreamed(const RenderOptions& options) {
  // Otsu's level comes from the whole page, Sauvola's from each pixel's neighbourhood.
  const bool localThreshold =
      !options.thresholdType || *options.thresholdType == ZELM_THRESHOLD_FIXED;
  return localThreshold && options.scale.Numerator > 0 && options.scale.Denominator > 0;
}

namespace {

std::atomic<size_t> g_BandBytes{size_t{4} << 20};

// Source rows of a band, counted from the region's first row.
struct Band {
  int64_t first = 0, end = 0;        // rows [first, end)
  int64_t outFirst = 0, outEnd = 0;  // output rows (or columns) [outFirst, outEnd)
  bool Needed() const { return outFirst < outEnd; }
};

class BandRenderer {
 public:
  BandRenderer(const RenderOptions& options, const std::string& subject, int32_t pageHeight)
      : m_Options(options), m_Subject(subject), m_PageHeight(pageHeight) {
    ApplyRenderOptions(m_Settings, options, subject);
    const int64_t divisor = std::gcd(options.scale.Numerator, options.scale.Denominator);
    m_N = options.scale.Numerator / divisor;
    m_D = options.scale.Denominator / divisor;
    // Turning by 90 or 270 degrees makes the page's rows the output's columns; turning by 90
    // or 180 degrees puts the page's first row last.
    m_Transposed = options.rotate == 90 || options.rotate == 270;
    m_Reversed = options.rotate == 90 || options.rotate == 180;
  }

  // Takes rows of the page as they arrive; false once every row the output needs is in.
  bool Consume(const TagList& tags, std::span<const uint8_t> bytes) {
    if (!m_Started) Start(tags);
    while (!bytes.empty() && m_Row < m_RowsNeeded) {
      const uint8_t* row = bytes.data();
      if (!m_Partial.empty() || bytes.size() < m_RowBytes) {
        const size_t take = std::min(bytes.size(), m_RowBytes - m_Partial.size());
        m_Partial.insert(m_Partial.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (m_Partial.size() < m_RowBytes) break;
        TakeRow(m_Partial.data());
        m_Partial.clear();
        continue;
      }
      TakeRow(row);
      bytes = bytes.subspan(m_RowBytes);
    }
    return m_Row < m_RowsNeeded;
  }

  Platform::Bitmap Finish() {
    if (!m_Started || m_Row < m_RowsNeeded || !m_Output) {
      throw Failure(m_Subject, "the page's rows ended before its last row was read");
    }
    return std::move(*m_Output);
  }

 private:
  void Start(const TagList& tags) {
    m_Started = true;
    m_Tags = tags;
    std::unique_ptr<ZelmPageWrapper> described = NewImagePage(tags);
    const int64_t width = described->Width();
    m_Bits = int64_t{described->BitsPerSample()} * described->SamplesPerPixel();
    if (width <= 0 || m_Bits <= 0 || m_PageHeight <= 0) {
      throw Failure(m_Subject, "the page's rows come without their size");
    }
    m_RowBytes = static_cast<size_t>((width * m_Bits + 7) / 8);
    const Platform::Rectangle region = m_Options.region.value_or(
        Platform::Rectangle(0, 0, static_cast<int32_t>(width), m_PageHeight));
    m_Left = region.X;
    m_Top = region.Y;
    m_Width = region.Width;
    m_Length = region.Height;
    m_RowsNeeded = m_Top + m_Length;
    m_BandRowBytes = static_cast<size_t>((m_Width * m_Bits + 7) / 8);
    // Output rows along the page's rows: rounded, halves up, at least one, as the renderer
    // scales.
    m_OutLength = std::max<int64_t>(1, (2 * m_Length * m_N + m_D) / (2 * m_D));
    // A band is a whole number of steps of n output rows, of about g_BandBytes. A band of a
    // turned page whose output may be 1-bit or 4-bit (pages of fewer than 8 bits, thresholds)
    // starts on a multiple of 8 output columns, so on a byte.
    const bool subByteOutput = m_Bits < 8 || m_Options.thresholdType.has_value();
    const int64_t unit = m_Transposed && subByteOutput ? std::lcm<int64_t>(m_N, 8) : m_N;
    const int64_t unitRows = unit * m_D / m_N;
    const int64_t wanted = std::max<int64_t>(
        1, static_cast<int64_t>(g_BandBytes.load() / std::max<size_t>(1, m_BandRowBytes)));
    const int64_t units = std::max<int64_t>(1, wanted / unitRows);
    m_BandOut = units * unit;
    m_BandRows = units * unitRows;
  }

  // The band holding source row r (from the region's first row). Bands are laid out from the
  // output's start, which is the region's last row for a reversed page.
  Band BandOf(int64_t r) const {
    const int64_t oriented = m_Reversed ? m_Length - 1 - r : r;
    const int64_t j = oriented / m_BandRows;
    const int64_t a = j * m_BandRows, b = std::min(a + m_BandRows, m_Length);
    Band band;
    band.first = m_Reversed ? m_Length - b : a;
    band.end = m_Reversed ? m_Length - a : b;
    band.outFirst = std::min(j * m_BandOut, m_OutLength);
    band.outEnd = std::min(band.outFirst + m_BandOut, m_OutLength);
    return band;
  }

  void TakeRow(const uint8_t* row) {
    const int64_t y = m_Row++;
    if (y < m_Top) return;
    const int64_t r = y - m_Top;
    if (m_Filled == 0) {
      m_Band = BandOf(r);
      if (m_Band.Needed())
        m_Rows.resize(static_cast<size_t>(m_Band.end - m_Band.first) * m_BandRowBytes);
    }
    if (m_Band.Needed())
      CopyColumns(row, m_Rows.data() + static_cast<size_t>(m_Filled) * m_BandRowBytes);
    if (++m_Filled < m_Band.end - m_Band.first) return;
    m_Filled = 0;
    if (m_Band.Needed()) RenderBand();
  }

  // The region's columns of a row, from its first bit on; the last byte's spare bits are 0.
  void CopyColumns(const uint8_t* row, uint8_t* out) const {
    const int64_t bit = m_Left * m_Bits;
    if (bit % 8 == 0) {
      std::memcpy(out, row + bit / 8, m_BandRowBytes);
    } else {
      const int shift = static_cast<int>(bit % 8);
      const uint8_t* in = row + bit / 8;
      const size_t available = m_RowBytes - static_cast<size_t>(bit / 8);
      for (size_t i = 0; i < m_BandRowBytes; ++i) {
        const int next = i + 1 < available ? in[i + 1] : 0;
        out[i] = static_cast<uint8_t>((in[i] << shift) | (next >> (8 - shift)));
      }
    }
    if (const int spare = static_cast<int>(m_BandRowBytes * 8 - m_Width * m_Bits); spare > 0)
      out[m_BandRowBytes - 1] &= static_cast<uint8_t>(0xFF << spare);
  }

  void RenderBand() {
    std::unique_ptr<ZelmPageWrapper> page = NewImagePage(m_Tags);
    page->SetWidth(static_cast<int32_t>(m_Width));
    page->Store(m_Rows);
    Platform::Bitmap band = page->GetBitmap({0, 0}, &m_Settings);
    page.reset();
    const int64_t along = m_Transposed ? band.Width() : band.Height();
    if (along != m_Band.outEnd - m_Band.outFirst) {
      throw Failure(m_Subject, "a band of the page rendered to " + std::to_string(along) +
                                   " rows instead of " +
                                   std::to_string(m_Band.outEnd - m_Band.outFirst));
    }
    if (!m_Output) {
      const int width = m_Transposed ? static_cast<int>(m_OutLength) : band.Width();
      const int height = m_Transposed ? band.Height() : static_cast<int>(m_OutLength);
      m_Output.emplace(width, height, band.PixelFormat());
      m_Output->SetPalette(band.Palette());
      m_Output->SetResolution(band.HorizontalResolution(), band.VerticalResolution());
    }
    Place(band);
  }

  // Copies a rendered band into its rows (or columns) of the output.
  void Place(Platform::Bitmap& band) {
    const Platform::PixelFormat format = band.PixelFormat();
    const int64_t bits = Platform::GetPixelFormatSize(format);
    if (m_Transposed && m_Band.outFirst * bits % 8 != 0)
      throw Failure(m_Subject, "a band of the turned page does not start on a byte");
    const Platform::Rectangle target =
        m_Transposed ? Platform::Rectangle(static_cast<int32_t>(m_Band.outFirst), 0, band.Width(),
                                           band.Height())
                     : Platform::Rectangle(0, static_cast<int32_t>(m_Band.outFirst), band.Width(),
                                           band.Height());
    Platform::BitmapData from =
        band.LockBits(Platform::Rectangle(0, 0, band.Width(), band.Height()),
                      Platform::ImageLockMode::ReadOnly, format);
    Platform::BitmapData to =
        m_Output->LockBits(target, Platform::ImageLockMode::WriteOnly, format);
    const size_t bytes = static_cast<size_t>((int64_t{band.Width()} * bits + 7) / 8);
    for (int y = 0; y < band.Height(); ++y) {
      std::memcpy(static_cast<uint8_t*>(to.Scan0) + static_cast<ptrdiff_t>(y) * to.Stride,
                  static_cast<const uint8_t*>(from.Scan0) + static_cast<ptrdiff_t>(y) * from.Stride,
                  bytes);
    }
    m_Output->UnlockBits(to);
    band.UnlockBits(from);
  }

  const RenderOptions& m_Options;
  const std::string& m_Subject;
  const int32_t m_PageHeight;
  ZelmSettings m_Settings;
  int64_t m_N = 1, m_D = 1;
  bool m_Transposed = false, m_Reversed = false;

  bool m_Started = false;
  TagList m_Tags;
  int64_t m_Bits = 1;
  size_t m_RowBytes = 0, m_BandRowBytes = 0;
  int64_t m_Left = 0, m_Top = 0, m_Width = 0, m_Length = 0, m_RowsNeeded = 0;
  int64_t m_OutLength = 1, m_BandOut = 1, m_BandRows = 1;

  std::vector<uint8_t> m_Partial;  // the start of a row split between two blocks
  int64_t m_Row = 0;               // the next row of the page
  Band m_Band;
  int64_t m_Filled = 0;  // rows of m_Band received
  std::vector<uint8_t> m_Rows;
  std::optional<Platform::Bitmap> m_Output;
};

// The end of a reading pipe that hands the rows to a band renderer as they come.
class BandReceiver : public Drivers::OzixDriver {
 public:
  explicit BandReceiver(BandRenderer& renderer) : m_Renderer(renderer) {}

 protected:
  void OnSetTag(const std::shared_ptr<Drivers::ITag>& tag) override {
    if (tag) m_Tags.push_back(tag);
    OzixDriver::OnSetTag(tag);
  }
  bool OnPutData(const std::shared_ptr<Drivers::IData>& data) override {
    if (!data) return true;
    const Drivers::IData& bytes = *data;
    return m_Renderer.Consume(m_Tags, bytes.PassedData());
  }

 private:
  BandRenderer& m_Renderer;
  TagList m_Tags;
};

}  // namespace

void SetStreamedBandBytes(size_t bytes) {
  g_BandBytes = bytes;
}

Platform::Bitmap RenderStreamed(const Document& document, int32_t index, int32_t height,
                                const RenderOptions& options, const std::string& subject,
                                const ProgressCallback& progress) {
  BandRenderer renderer(options, subject, height);
  auto receiver = std::make_shared<BandReceiver>(renderer);
  document.ReadInto(index, index, receiver, progress);
  return renderer.Finish();
}

// ---- PDF pages drawn at the output's resolution ---------------------------------------------
// A reduced rendering of a page poppler draws asks the reader for a drawing just large enough
// (the document's resolution tag, set for that one page) and reduces it by what is left of the
// scale, usually a pixel or two. Its pixels are poppler's antialiasing at that resolution, not
// the average (or, unsmoothed, the subsample) of the full drawing's: close to the reduced full
// drawing, not equal, and the full drawing is never made.

namespace {

constexpr int32_t kDrawResolutionTag = ZEL_IF_TAG_PDF_RESOLUTION;

std::optional<int64_t> NumberIn(const TagList& tags, int32_t tagId) {
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
    if (!*it || (*it)->TagId() != tagId || (*it)->Length() == 0) continue;
    try {
      return (*it)->ValueAsInt32(0);
    } catch (const Drivers::ZelkitFailure&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Output pixels along an axis of `length` source pixels at n/d: rounded, halves up, at least
// one, as the renderer scales.
int64_t ScaledLength(int64_t length, int64_t n, int64_t d) {
  return std::max<int64_t>(1, (2 * length * n + d) / (2 * d));
}

// n/d in the 16-bit terms a rendering's scale is kept in; nullopt when it does not fit.
std::optional<Rational> SmallFraction(int64_t n, int64_t d) {
  const int64_t g = std::gcd(n, d);
  n /= g, d /= g;
  if (n > 65535 || d > 65535) return std::nullopt;
  return Rational(static_cast<int32_t>(n), static_cast<int32_t>(d));
}

// The document's resolution tag for the drawing of one page, put back as it was afterwards.
class DrawResolution {
 public:
  explicit DrawResolution(Drivers::ZelIFDriver& document)
      : m_Document(document), m_Before(document.GetTag(kDrawResolutionTag, false)) {
    // No other user of the document sees the tag while the page is drawn.
    m_Document.MonitorLock();
  }
  ~DrawResolution() {
    try {
      if (m_Before)
        m_Document.SetTag(*m_Before, false);
      else if (m_Set)
        m_Document.RemoveTag(kDrawResolutionTag, false);
    } catch (...) {
      // The document is a reader of its own page; a failure to tidy it matters less than the
      // rendering's result.
    }
    m_Document.MonitorUnlock();
  }
  DrawResolution(const DrawResolution&) = delete;
  DrawResolution& operator=(const DrawResolution&) = delete;

  // The page's width, height and bits per pixel when drawn at `dpi`.
  std::tuple<int64_t, int64_t, int64_t> SizeAt(int32_t index, int64_t dpi) {
    m_Document.SetTag(Drivers::TagInt(kDrawResolutionTag, static_cast<int32_t>(dpi)), false);
    m_Set = true;
    m_Document.OpenPage(index);
    const TagList tags = m_Document.PageTags();
    m_Document.ClosePage();
    return {NumberIn(tags, Tags::Tiff::ImageWidth).value_or(0),
            NumberIn(tags, Tags::Tiff::ImageLength).value_or(0),
            NumberIn(tags, Tags::Tiff::BitsPerSample).value_or(1) *
                NumberIn(tags, Tags::Tiff::SamplesPerPixel).value_or(1)};
  }

 private:
  Drivers::ZelIFDriver& m_Document;
  std::shared_ptr<Drivers::ITag> m_Before;
  bool m_Set = false;
};

}  // namespace

std::optional<Platform::Bitmap> RenderDrawnReduced(const Document& document, int32_t index,
                                                   int32_t width, int32_t height, double resolution,
                                                   const RenderOptions& options,
                                                   const std::string& subject,
                                                   const ProgressCallback& progress) {
  const int64_t divisor = std::gcd(options.scale.Numerator, options.scale.Denominator);
  const int64_t n = options.scale.Numerator / divisor, d = options.scale.Denominator / divisor;
  if (n >= d || width <= 0 || height <= 0 || !(resolution >= 1) ||
      document.Format() != ZelFileType::PDF)
    return std::nullopt;
  const Platform::Rectangle region =
      options.region.value_or(Platform::Rectangle(0, 0, width, height));
  const int64_t outWidth = ScaledLength(region.Width, n, d);
  const int64_t outHeight = ScaledLength(region.Height, n, d);

  std::optional<DrawResolution> draw;
  int64_t drawnWidth = 0, drawnHeight = 0;
  Platform::Rectangle drawnRegion;
  bool drawnSmaller = false;
  Attempt(subject, [&] {
    draw.emplace(document.Bridge());
    // The lowest whole resolution whose drawing of the region has at least the output's
    // pixels; the page's size in points is known only through its drawings, so a guess is
    // checked.
    int64_t dpi = std::max<int64_t>(10, static_cast<int64_t>(std::ceil(resolution * n / d)));
    for (int attempt = 0; attempt < 8 && dpi < static_cast<int64_t>(std::floor(resolution));
         ++attempt) {
      int64_t drawnBits = 0;
      std::tie(drawnWidth, drawnHeight, drawnBits) = draw->SizeAt(index, dpi);
      // The same size at another resolution: the page is its stored image, not a drawing.
      // Bi-level drawings are thresholded: a coarse drawing of thin strokes would lose them,
      // where the reduction of the full drawing keeps them grey.
      if ((drawnWidth == width && drawnHeight == height) || drawnWidth <= 0 || drawnHeight <= 0 ||
          drawnBits < 8)
        return;
      // The region's share of the drawn page, widened to whole pixels.
      const auto low = [](int64_t at, int64_t drawn, int64_t full) { return at * drawn / full; };
      const auto high = [](int64_t at, int64_t drawn, int64_t full) {
        return std::min(drawn, (at * drawn + full - 1) / full);
      };
      const int64_t x0 = low(region.X, drawnWidth, width),
                    x1 = high(region.Right64(), drawnWidth, width);
      const int64_t y0 = low(region.Y, drawnHeight, height),
                    y1 = high(region.Bottom64(), drawnHeight, height);
      if (x1 - x0 >= outWidth && y1 - y0 >= outHeight) {
        drawnRegion =
            Platform::Rectangle(static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
        drawnSmaller = true;
        return;
      }
      // Short by a pixel or more: a little more resolution for the shorter axis.
      const double need = std::max(
          static_cast<double>(outWidth) / static_cast<double>(std::max<int64_t>(1, x1 - x0)),
          static_cast<double>(outHeight) / static_cast<double>(std::max<int64_t>(1, y1 - y0)));
      dpi = std::max(dpi + 1, static_cast<int64_t>(std::ceil(static_cast<double>(dpi) * need)));
    }
  });
  if (!drawnSmaller) return std::nullopt;
  // What is left of the scale, per axis of the output (a turned page's columns are its rows).
  const bool transposed = options.rotate == 90 || options.rotate == 270;
  const std::optional<Rational> alongRows = SmallFraction(outWidth, drawnRegion.Width);
  const std::optional<Rational> alongColumns = SmallFraction(outHeight, drawnRegion.Height);
  if (!alongRows || !alongColumns) return std::nullopt;

  auto collector = std::make_shared<Drivers::CollectorDriver>();
  document.ReadInto(index, index, collector, progress);
  std::optional<Platform::Bitmap> bitmap;
  Attempt(subject, [&] {
    const TagList& tags = collector->Tags();
    if (NumberIn(tags, Tags::Tiff::ImageWidth) != drawnWidth ||
        NumberIn(tags, Tags::Tiff::ImageLength) != drawnHeight)
      throw Failure(subject, "the page was drawn at another size than it was opened with");
    std::unique_ptr<ZelmPageWrapper> drawn = NewImagePage(tags);
    drawn->Store(collector->AllData());
    if (drawnRegion.Width != drawnWidth || drawnRegion.Height != drawnHeight)
      drawn = drawn->Crop(drawnRegion, Platform::Color::White());
    ZelmSettings settings;
    ApplyRenderOptions(settings, options, subject);
    settings.SetXScale(transposed ? *alongColumns : *alongRows);
    settings.SetYScale(transposed ? *alongRows : *alongColumns);
    bitmap.emplace(drawn->GetBitmap({0, 0}, &settings));
  });
  return bitmap;
}

}  // namespace Zelkit::Api::Internal
