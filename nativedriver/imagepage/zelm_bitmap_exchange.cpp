// Exchange of pages with platform bitmaps: import of a bitmap as a page, rendering of a page
// into a new bitmap, and the mapping between colour formats and pixel formats.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/strings.h"
#include "nativedriver/imagepage/region_processors.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit {

using Drivers::Rational;
using Drivers::RetVal;
using Drivers::strings;
using Drivers::ZelException;
using Platform::Bitmap;
using Platform::BitmapData;
using Platform::Color;
using Platform::ImageLockMode;
using Platform::PixelFormat;
using Platform::Rectangle;
using Dln = ZelmPageWrapper::ZelmDln;

namespace {

// Compression value that tells the library the rows carry the bitmap's row distance.
constexpr int32_t kBitmapRowsCompression = 50001;
// Bounds one row in the row-by-row import; the single store of a whole bitmap does not use it.
constexpr int64_t kMaxStoreBytes = 32767;

// Unlocks a locked bitmap on every way out.
class BitmapLock {
 public:
  // Locks the whole bitmap in its own pixel format, so the rows are seen as the bitmap holds them.
  // If LockBits throws, the object was never constructed and no unlock follows.
  BitmapLock(Bitmap& bitmap, ImageLockMode mode)
      : m_Bitmap(bitmap),
        m_Data(bitmap.LockBits(Rectangle(0, 0, bitmap.Width(), bitmap.Height()), mode,
                               bitmap.PixelFormat())) {}
  // A copy would unlock the same data twice.
  BitmapLock(const BitmapLock&) = delete;
  BitmapLock& operator=(const BitmapLock&) = delete;
  ~BitmapLock() {
    // The destructor may run while another exception is unwinding; one that escaped here would end
    // the process.
    try {
      m_Bitmap.UnlockBits(m_Data);
    } catch (...) {
      // The data came from this lock; unlocking it cannot be refused.
    }
  }
  const BitmapData& Data() const { return m_Data; }

 private:
  Bitmap& m_Bitmap;
  BitmapData m_Data;
};

// A page resolution in dots per inch; 96 for a page without one.
float ResolutionOf(const Rational& resolution) {
  // A negative resolution also fails the test below and gives the default.
  const double dpi = resolution == Rational(0) ? 0.0 : resolution.ToDouble();
  // A resolution without a value (a zero denominator) counts as none, like 0.
  return dpi > 0 ? static_cast<float>(dpi)
                 : static_cast<float>(ZelmPageWrapper::DefaultImageResolution);
}

}  // namespace

// Returns the format the rows must be rendered in, which can differ from the one passed in. A
// depth of 2 or 3 is widened to 4 bits with a palette, and depth 8 becomes palette indexes even
// for a grey page; depths 1 and 24 keep their format. Other depths, such as 16 or 32, are raised
// and leave resultPixelFormat as it was.
ColorFormat ZelmPageWrapper::ConvertToPixelFormat(const ColorFormat& colorFormat,
                                                  PixelFormat& resultPixelFormat) {
  switch (BitDepthOfPage(colorFormat)) {
    case 1:
      resultPixelFormat = PixelFormat::Format1bppIndexed;
      return colorFormat;
    case 2:
    case 3:
    case 4:
      resultPixelFormat = PixelFormat::Format4bppIndexed;
      return ColorFormat(colorFormat.SamplesPerPixel, 4, ZelPhotometric::Palette);
    case 8:
      resultPixelFormat = PixelFormat::Format8bppIndexed;
      return ColorFormat(colorFormat.SamplesPerPixel, 8, ZelPhotometric::Palette);
    case 24:
      resultPixelFormat = PixelFormat::Format24bppRgb;
      return colorFormat;
    default:
      throw ZelException(strings::ConvertColorFormat2PixelFormat());
  }
}

ColorFormat ZelmPageWrapper::ImportColorFormat(const Bitmap& bitmap) {
  switch (bitmap.PixelFormat()) {
    case PixelFormat::Format1bppIndexed: {
      const Platform::ColorPalette palette = bitmap.Palette();
      // Without entries the polarity is unknown; Import turns this empty format into an error.
      if (palette.Entries.empty()) return ColorFormat::Empty;
      const Color first = palette.Entries.front();
      // Exact black is required and alpha is ignored: a first entry of (1, 1, 1) gives
      // BlackWhite0.
      const bool blackFirst = first.R() == 0 && first.G() == 0 && first.B() == 0;
      return blackFirst ? ColorFormat::BlackWhite1 : ColorFormat::BlackWhite0;
    }
    case PixelFormat::Format4bppIndexed:
      // Indexed bitmaps start out as grey; when ImportPalette finds real colours, Import attaches
      // them to the page afterwards.
      return ColorFormat::Gray4White1;
    case PixelFormat::Format8bppIndexed:
      return ColorFormat::Gray8White1;
    case PixelFormat::Format24bppRgb:
      return ColorFormat::Bgr;
    default:
      throw ZelException(strings::ConvertPixelFormat2ColorFormat());
  }
}

// Null means the page needs no palette: either the pixel format has none to import here, or the
// grey format already describes the colours.
std::unique_ptr<ZelmPalette> ZelmPageWrapper::ImportPalette(const Bitmap& bitmap) {
  const PixelFormat format = bitmap.PixelFormat();
  if (format != PixelFormat::Format4bppIndexed && format != PixelFormat::Format8bppIndexed) {
    return nullptr;
  }
  Platform::ColorPalette palette = bitmap.Palette();
  // Compares the whole flag value, so a palette that carries other flags beside GrayScale is still
  // imported.
  if (palette.Flags == Platform::ColorPalette::GrayScale) return nullptr;
  return std::make_unique<ZelmPalette>(std::move(palette.Entries));
}

// The page is fully described (size, resolution, format, compression, palette) before its rows are
// stored. A failure at any step frees the page and, once locked, unlocks the bitmap.
std::unique_ptr<ZelmPageWrapper> ZelmPageWrapper::Import(Bitmap& bitmap) {
  // A 1-bit bitmap without palette entries has no colour format; a page without one could
  // never be rendered, so it is refused before a page is made.
  const ColorFormat format = ImportColorFormat(bitmap);
  if (format.IsEmpty()) throw ZelException(strings::ConvertPixelFormat2ColorFormat());

  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(bitmap.Width());
  page->SetHeight(bitmap.Height());
  // The fraction is cut off, not rounded: 96.9 becomes 96, and 0.5 becomes 0, which GetBitmap
  // later treats as no resolution.
  page->SetXResolution(
      Rational(static_cast<int32_t>(std::trunc(bitmap.HorizontalResolution())), 1));
  page->SetYResolution(Rational(static_cast<int32_t>(std::trunc(bitmap.VerticalResolution())), 1));
  page->SetBitsPerSample(format.BitsPerSample);
  page->SetSamplesPerPixel(format.SamplesPerPixel);
  page->SetPhotometric(format.Photometric);
  page->SetTag(
      std::make_shared<Drivers::Tag<int32_t>>(ZEL_TAG_COMPRESSION, kBitmapRowsCompression));
  if (const std::unique_ptr<ZelmPalette> palette = ImportPalette(bitmap)) {
    page->SetPalette(palette.get());
  }

  const BitmapLock lock(bitmap, ImageLockMode::ReadOnly);
  const BitmapData& data = lock.Data();
  // The 64-bit row size also makes the products below 64-bit, so a large bitmap does not overflow
  // them.
  const int64_t rowBytes = std::llabs(int64_t{data.Stride});
  const auto* first = static_cast<const uint8_t*>(data.Scan0);
  if (data.Stride < 0) {
    // Rows run upward in memory: store them one by one, top row first.
    if (rowBytes > kMaxStoreBytes) throw ZelException(strings::ImageHasDimensionGreater32K());
    // Scan0 is the top row, at the highest address. With rows of 100 bytes, row 2 starts 200 bytes
    // before it.
    for (int64_t i = 0; i < data.Height; ++i) {
      RetVal{Dln::ZelmPageStore(page->ZelmPageHandle(), first - i * rowBytes,
                                static_cast<uint32_t>(rowBytes))};
    }
  } else {
    // Rows that run downward go over in one call: 1000 rows of 300 bytes are 300000 bytes, far
    // beyond what one banded store takes here.
    RetVal{Dln::ZelmPageStoreHuge(page->ZelmPageHandle(), first, data.Height * rowBytes)};
  }
  Dln::ZelmPageEnd(page->ZelmPageHandle());  // not tested
  return page;
}

Bitmap ZelmPageWrapper::GetBitmap(const Platform::Point& offset, ZelmSettings* settings) {
  // An empty format asks for the page's own.
  return GetBitmap(offset, settings, ColorFormat::Empty);
}

// Settles the pixel format and size first, then creates the bitmap, gives it palette and
// resolution, and last renders the page into its locked memory.
Bitmap ZelmPageWrapper::GetBitmap(const Platform::Point& offset, ZelmSettings* settings,
                                  const ColorFormat& colorFormat) {
  ZelmSettings& effective = EffectiveSettings(settings);
  const ColorFormat format = colorFormat.IsEmpty() ? PageColorFormat() : colorFormat;
  const ColorFormat transformed = GetTransformedColorFormat(format, effective);
  PixelFormat pixelFormat = PixelFormat::Undefined;
  // Two results are needed: pixelFormat creates the bitmap, and bitmapFormat tells the renderer
  // what to write into it.
  ColorFormat bitmapFormat = ConvertToPixelFormat(transformed, pixelFormat);

  const int32_t width = Width();
  const int32_t height = Height();
  // The settings can change the output's size, so the bitmap takes the transformed rectangle,
  // while GetRect below still receives the page's own rectangle.
  const Rectangle size = TransformRectangle(Rectangle(0, 0, width, height), offset,
                                            Platform::Size{width, height}, effective);
  Bitmap bitmap(size.Width, size.Height, pixelFormat);

  if (bitmapFormat.Photometric == ZelPhotometric::Palette) {
    Platform::ColorPalette palette = bitmap.Palette();
    if (const std::unique_ptr<ZelmPalette> colors =
            ZelmPalette::PaletteFromZelmPage(this, bitmapFormat, &effective)) {
      // The smaller count wins, so neither list is overrun: 16 colours for a 256-entry palette
      // replace the first 16 and leave the other 240 as the bitmap had them.
      const std::size_t count =
          std::min(static_cast<std::size_t>(colors->ColorCount()), palette.Entries.size());
      std::copy_n(colors->Colors()->begin(), count, palette.Entries.begin());
    }
    // The entries were edited in a local palette, so they have to be set on the bitmap.
    bitmap.SetPalette(palette);
  }
  bitmap.SetResolution(ResolutionOf(XResolution()), ResolutionOf(YResolution()));
  if (bitmapFormat.SamplesPerPixel == 1 && bitmapFormat.BitsPerSample == 1) {
    Platform::ColorPalette palette = bitmap.Palette();
    if (palette.Entries.size() >= 2) {
      // The two entries follow the polarity of the rendered bits: for WhiteIsZero a 0 bit shows
      // white and a 1 bit black.
      const bool whiteIsZero = bitmapFormat.Photometric == ZelPhotometric::WhiteIsZero;
      palette.Entries[0] = whiteIsZero ? Color::White() : Color::Black();
      palette.Entries[1] = whiteIsZero ? Color::Black() : Color::White();
      bitmap.SetPalette(palette);
    }
  }
  // The platform keeps 24-bit pixels in blue, green, red order.
  if (pixelFormat == PixelFormat::Format24bppRgb) bitmapFormat = ColorFormat::Bgr;

  {
    // The inner scope unlocks the bitmap before it is returned; otherwise the unlock would run
    // after the return value had been made.
    const BitmapLock lock(bitmap, ImageLockMode::WriteOnly);
    const BitmapData& data = lock.Data();
    // The signed stride goes to the renderer, while the capacity uses its size: a stride of -304
    // with 200 rows allows 60800 bytes. An output that needs more is refused before anything is
    // written.
    MemoryBufferProcessor processor(static_cast<uint8_t*>(data.Scan0), data.Stride,
                                    std::llabs(int64_t{data.Stride}) * data.Height);
    ColorFormat resultColorFormat;
    // The palette that the processor receives at the end is not fetched, because the bitmap's
    // colours were set above.
    GetRect(Rectangle(0, 0, width, height), offset, settings, &processor, bitmapFormat,
            resultColorFormat, true);
  }
  return bitmap;
}

}  // namespace Zelkit
