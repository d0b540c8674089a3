// Rendering pages. A page of a file renders while its rows are read: the rows arrive from the
// reading pipe, gather into bands, and each band is rendered as a page of its own into its
// part of the output. Bands start on output rows (or columns, for a turned page) that are
// multiples of the scale's numerator, so the source rows of every output pixel are the ones
// the whole page would give it, and the pixels are those of the whole-page rendering.
#include "zelkit/page_render.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "zelcore/data.h"
#include "zelcore/driver.h"
#include "zelkit/internal.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelmdln/zelmdln.h"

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
    Drivers::RetVal{ZelmSettings::ZelmDln::ZelmSettingsSet(settings.SettingsHandle(),
                                                           TAG_ZELM_THREADS, 0, 0, options.threads)};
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

}  // namespace Zelkit::Api::Internal
