// Region rendering: the band loop behind every rendering, the destinations, drawing into a
// device context and the point conversions.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/pointer_wrapper.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/strings.h"
#include "nativedriver/imagepage/region_processors.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"
#include "zelcore/transformation.h"

namespace Zelkit {

using Drivers::InvalidArgumentException;
using Drivers::MissingArgumentException;
using Drivers::RECT;
using Drivers::RetVal;
using Drivers::strings;
using Drivers::ZelException;
using Platform::Point;
using Platform::Rectangle;
using Dln = ZelmPageWrapper::ZelmDln;

namespace {

// No single library call writes more than this into one buffer.
constexpr int32_t kBandBufferBytes = 32767;
// Scratch length for Draw, 65520 bytes. The same constant goes to ZelmRectPaint as the buffer
// length, so the allocation and the announced size must stay equal.
constexpr int32_t kPaintScratchBytes = 0xFFF0;

// Locks a settings object the caller handed in; the page's own default settings are not
// locked.
std::unique_lock<ZelmSettings> LockIfGiven(ZelmSettings* settings) {
  return settings != nullptr ? std::unique_lock<ZelmSettings>(*settings)
                             : std::unique_lock<ZelmSettings>();
}

// The region asked for (the whole page when empty); with `checkSize`, it must lie on the page
// once moved by `offset`. The offset only takes part in this test; it does not move the region.
Rectangle RequestedRegion(const Rectangle& rect, const Point& offset, int32_t pageWidth,
                          int32_t pageHeight, bool checkSize) {
  const Rectangle region = rect.IsEmpty() ? Rectangle(0, 0, pageWidth, pageHeight) : rect;
  // The sums are done in 64 bits so that large coordinates plus an offset cannot wrap round and
  // pass the test. On a page 100 wide, a region from 10 to 100 with offset 5 gives 105 and is
  // refused, although the region alone would fit.
  if (checkSize && (int64_t{region.Left()} + offset.X < 0 || int64_t{region.Top()} + offset.Y < 0 ||
                    int64_t{offset.X} + region.Right() > pageWidth ||
                    int64_t{offset.Y} + region.Bottom() > pageHeight)) {
    throw InvalidArgumentException(strings::IncorrectRectangle());
  }
  // Tested with or without checkSize. It also catches an empty rect on a page whose width or
  // height is still 0.
  if (region.Width <= 0 || region.Height <= 0) throw InvalidArgumentException("rectangle");
  return region;
}

// Reads the output rectangle `out` band by band into the processor's buffer and hands each
// band on; returns the bytes delivered.
int64_t ReadBands(int32_t page, int32_t settingsHandle, IProcessor& processor, const RECT& out,
                  const ColorFormat& colorFormat) {
  const int32_t depth = ZelmPageWrapper::BitDepthOfPage(colorFormat);
  // A processor's own line distance may be negative (rows running upward); bands are sized
  // by its magnitude.
  int64_t lineBytes = std::llabs(int64_t{processor.GetBytesPerLine()});
  // A processor that reports 0 leaves the line length open; bands are then sized by the packed
  // length of an output line.
  if (lineBytes == 0)
    lineBytes = ZelmPageWrapper::GetBytesPerLine(depth, std::llabs(int64_t{out.right} - out.left));
  // A line is not split between bands, so it must fit into one. At 24 bits a packed line of 10922
  // pixels takes 32766 bytes and passes; 10923 pixels take 32769 and fail.
  if (lineBytes > kBandBufferBytes) throw ZelException(strings::ImageHasDimensionGreater32K());
  const int64_t linesPerBand = std::max<int64_t>(1, kBandBufferBytes / lineBytes);
  // Number of bands after the first. With 100 bytes per line a band holds 327 lines, so 700 lines
  // give 2 further bands: 327, 327 and 46 lines.
  const int64_t further = std::llabs(int64_t{out.bottom} - out.top) / linesPerBand;
  bool invert = false;
  const int32_t code = ZelmPageWrapper::ColorFormatOfPage(colorFormat, invert);
  processor.SetAllocatedBufferSize(kBandBufferBytes);

  int64_t total = 0;
  // 64-bit counters, because the step after the last band may go past out.bottom by a whole band
  // and leave the int32_t range.
  int64_t top = out.top;
  int64_t bottom = int64_t{out.top} + linesPerBand;
  for (int64_t i = 0; i <= further; ++i) {
    bottom = std::min<int64_t>(bottom, out.bottom);
    // Reached when the height is an exact multiple of the band: 654 lines at 327 per band give
    // further = 2, and the third pass would start at 654 with nothing left to read.
    if (top == bottom) break;
    const RECT band(out.left, static_cast<int32_t>(top), out.right, static_cast<int32_t>(bottom));
    uint8_t* address = processor.GetPointerAtBuffer();
    RetVal{Dln::ZelmRectGetEx(page, settingsHandle, 0, &band, address, processor.GetBytesPerLine(),
                              invert ? 1 : 0, code)};
    const int64_t lineDistance = processor.GetBytesPerLine();
    // The sign carries the row direction: a processor with a line distance of -100 gets -32700 for
    // a full band of 327 lines, while the total adds up magnitudes.
    const int64_t bytes = (bottom - top) * (lineDistance < 0 ? -lineBytes : lineBytes);
    processor.Save(bytes);
    total += std::llabs(bytes);
    top += linesPerBand;
    bottom += linesPerBand;
  }
  return total;
}

}  // namespace

// Thresholding is tested first and so wins over smoothing. The requested format decides, not the
// page's: without thresholding, a 1-bit request with smoothing on becomes 4-bit grey, while an
// 8-bit request passes through unchanged.
ColorFormat ZelmPageWrapper::GetTransformedColorFormat(const ColorFormat& colorFormat,
                                                       const ZelmSettings& settings) {
  if (settings.ThresholdType() != 0) return ColorFormat::BlackWhite0;
  if (colorFormat.SamplesPerPixel == 1 && colorFormat.BitsPerSample == 1 && settings.Smoothing()) {
    return ColorFormat::Gray4White0;
  }
  return colorFormat;
}

// An empty target passes because the format is then worked out from page and settings; null
// settings pass without a look at the default settings. For a 1-bit page with smoothing and no
// threshold type, an explicit 1-bit target is refused, while an empty one is rendered as 4-bit
// grey.
void ZelmPageWrapper::CheckColorFormatAndSettings(const ColorFormat& targetColorFormat,
                                                  const ZelmSettings* settings) {
  if (targetColorFormat.IsEmpty() || settings == nullptr) return;
  const int32_t targetDepth = BitDepthOfPage(targetColorFormat);
  const int32_t thresholdType = settings->ThresholdType();
  // Thresholding always gives bi-level output; smoothing a bi-level page gives 4-bit grey.
  const bool conflict = (thresholdType != 0 && targetDepth != 1) ||
                        (BitDepthOfPage(PageColorFormat()) == 1 && targetDepth != 4 &&
                         settings->Smoothing() && thresholdType == 0);
  if (conflict) throw ZelException(strings::InvalidColorFormatAndTransformer());
}

Rectangle ZelmPageWrapper::TransformRectangle(const Rectangle& rect, const Point& /*offset*/,
                                              const Platform::Size& pageSize,
                                              const ZelmSettings& settings) {
  // Turning comes before scaling, so the scales act on the output axes: a 200 by 100 region given
  // a quarter turn is 100 by 200, and an XScale of 1/2 then makes it 50 wide.
  const Rectangle turned =
      Drivers::Transformation::RotateRectangle(rect, settings.Orientation(), pageSize);
  Rectangle scaled =
      Drivers::Transformation::ScaleRectangle(turned, settings.XScale(), settings.YScale());
  // Strong reduction can round a side down to 0. ReadBands divides by the line length, which a
  // width of 0 would make 0 for a processor without its own line distance; a height of 0 would
  // deliver no lines.
  if (scaled.Width == 0) scaled.Width = 1;
  if (scaled.Height == 0) scaled.Height = 1;
  return scaled;
}

// A caller's settings stay locked for the whole call, because they are altered while the rendering
// runs. The processor is driven in a fixed order: Configure, then the bands, then End.
int64_t ZelmPageWrapper::GetRect(const Rectangle& rect, const Point& offset, ZelmSettings* settings,
                                 IProcessor* processor, const ColorFormat& colorFormat,
                                 ColorFormat& bufferColorFormat, bool bCheckRegionSize) {
  Drivers::ZelkitTracer& tracer = Drivers::NativeTracer::NativeDriverTracer();
  if (tracer.Enabled()) {
    tracer.Info("Method GetRect(rect={0}, settings={1}, processor={2}, colorFormat={3})",
                rect.ToString(), settings != nullptr ? settings->ToString() : std::string("null"),
                processor != nullptr ? processor->TypeName() : "null", colorFormat.ToString());
  }
  ZelmSettings& effective = EffectiveSettings(settings);
  std::unique_lock<ZelmSettings> lock = LockIfGiven(settings);
  // Declared after the lock, so it is destroyed while the lock is still held.
  OriginalSettingsStorage storage(*this, effective);

  // Everything below runs with the settings adjusted by storage.Save; they are put back on
  // every way out, before the lock is released.
  const auto render = [&]() -> int64_t {
    if (colorFormat.IsEmpty()) throw MissingArgumentException("colorFormat");
    // Must come before storage.Save, which takes this format and adjusts the same settings that
    // the choice depends on.
    bufferColorFormat = GetTransformedColorFormat(colorFormat, effective);
    storage.Save(bufferColorFormat);

    const int32_t pageWidth = Width();
    const int32_t pageHeight = Height();
    const Rectangle region = RequestedRegion(rect, offset, pageWidth, pageHeight, bCheckRegionSize);

    const RECT out = RECT::FromRectangle(
        TransformRectangle(region, offset, Platform::Size{pageWidth, pageHeight}, effective));
    const int32_t depth = BitDepthOfPage(bufferColorFormat);
    // Counting only: the region has been checked and bufferColorFormat set, but nothing is
    // rendered. The count is that of packed lines.
    if (processor == nullptr) return GetByteCountOfRect(depth, out);

    processor->Configure(bufferColorFormat, out, XResolution(), YResolution());
    const int64_t total =
        ReadBands(m_ZelmPage, effective.SettingsHandle(), *processor, out, bufferColorFormat);

    std::unique_ptr<ZelmPalette> palette;
    // Read while the settings are still adjusted, so the colours are taken under the same settings
    // as the bands. For other formats End receives null.
    if (bufferColorFormat.Photometric == ZelPhotometric::Palette) {
      palette = ZelmPalette::PaletteFromZelmPage(this, bufferColorFormat, &effective);
    }
    processor->End(std::move(palette));
    return total;
  };

  int64_t result = 0;
  try {
    result = render();
  } catch (...) {
    try {
      storage.Restore();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  // Outside the try block, so a failure to restore after a completed rendering does reach the
  // caller.
  storage.Restore();
  return result;
}

// A caller can ask twice: first with a buffer that has no data pointer to learn the byte count,
// then with a buffer of that size. The first form leaves `palette` untouched.
int64_t ZelmPageWrapper::GetRegion(const Rectangle& rect, const Point& offset,
                                   ZelmSettings* settings, std::span<uint8_t> buffer,
                                   const ColorFormat& colorFormat,
                                   std::unique_ptr<ZelmPalette>& palette,
                                   ColorFormat& resultColorFormat) {
  CheckColorFormatAndSettings(colorFormat, settings);
  const ColorFormat format = colorFormat.IsEmpty() ? PageColorFormat() : colorFormat;
  if (buffer.data() == nullptr) {
    return GetRect(rect, offset, settings, nullptr, format, resultColorFormat, true);
  }
  MemoryBufferProcessor processor(buffer.data(), 0, static_cast<int64_t>(buffer.size()));
  const int64_t count =
      GetRect(rect, offset, settings, &processor, format, resultColorFormat, true);
  palette = processor.GetPalette();
  return count;
}

std::unique_ptr<ZelmPageWrapper> ZelmPageWrapper::Clone(const Rectangle& rect, const Point& offset,
                                                        ZelmSettings* settings,
                                                        const ColorFormat& colorFormat,
                                                        ColorFormat& resultColorFormat) {
  CheckColorFormatAndSettings(colorFormat, settings);
  auto page = std::make_unique<ZelmPageWrapper>();
  ZelmPageProcessor processor(*page);
  GetRect(rect, offset, settings, &processor,
          colorFormat.IsEmpty() ? PageColorFormat() : colorFormat, resultColorFormat, true);
  return page;
}

std::unique_ptr<ZelmPageWrapper> ZelmPageWrapper::Crop(const Rectangle& rect,
                                                       const Platform::Color& overscan) {
  ZelmSettings settings;
  settings.SetOverscan(overscan);
  auto page = std::make_unique<ZelmPageWrapper>();
  ZelmPageProcessor processor(*page);
  ColorFormat resultColorFormat;
  // The region test is off so that rect may reach past the page edges. The settings object is new,
  // so the page's default settings have no influence here.
  GetRect(rect, Point{0, 0}, &settings, &processor, PageColorFormat(), resultColorFormat, false);
  return page;
}

ZelmPageWrapper* ZelmPageWrapper::CheckThreshold(const ZelmSettings& settings) {
  const int32_t type = settings.ThresholdType();
  if (type == 0) return nullptr;
  const int32_t mode = settings.ThresholdMode();
  if (m_ThresholdedZelmPage && m_CachedThresholdMode == mode && m_CachedThresholdType == type) {
    return m_ThresholdedZelmPage.get();
  }
  // The copy is made from the whole page at 1/1, so drawing it applies the caller's
  // orientation, scale and offset.
  ZelmSettings thresholding;
  thresholding.SetThresholdMode(mode);
  thresholding.SetThresholdType(type);
  // If Clone throws, the new mode and type stay recorded but the pointer is null after the reset,
  // so the next call builds the copy again.
  m_CachedThresholdMode = mode;
  m_CachedThresholdType = type;
  m_ThresholdedZelmPage.reset();
  ColorFormat resultColorFormat;
  m_ThresholdedZelmPage = Clone(Rectangle(0, 0, Width(), Height()), Point{0, 0}, &thresholding,
                                ColorFormat::BlackWhite0, resultColorFormat);
  return m_ThresholdedZelmPage.get();
}

void ZelmPageWrapper::Draw(Platform::HDC dc, const Point& offset, const Rectangle& rectDest,
                           const Rectangle& rectClip, ZelmSettings* settings) {
  if (dc == 0) throw InvalidArgumentException("dc");
  ZelmSettings& effective = EffectiveSettings(settings);
  std::unique_lock<ZelmSettings> lock = LockIfGiven(settings);

  if (ZelmPageWrapper* thresholded = CheckThreshold(effective)) {
    // The copy is already bi-level: draw it without thresholding, then put the threshold
    // settings back, also when drawing fails.
    const int32_t mode = effective.ThresholdMode();
    const int32_t type = effective.ThresholdType();
    // With the type at 0 the inner Draw gets null from CheckThreshold, so the recursion stops
    // after one level. When the caller gave settings, the inner call locks them again in the same
    // thread, so this relies on a re-entrant lock.
    effective.SetThresholdMode(0);
    effective.SetThresholdType(0);
    try {
      thresholded->Draw(dc, offset, rectDest, rectClip, &effective);
    } catch (...) {
      try {
        effective.SetThresholdMode(mode);
        effective.SetThresholdType(type);
      } catch (...) {
        // The drawing failure is the one to report.
      }
      throw;
    }
    effective.SetThresholdMode(mode);
    effective.SetThresholdType(type);
    return;
  }

  effective.SetXOffset(offset.X);
  effective.SetYOffset(offset.Y);
  const RECT dest = RECT::FromRectangle(rectDest);
  const RECT clip = RECT::FromRectangle(rectClip);
  Drivers::PointerWrapper<uint8_t> scratch(kPaintScratchBytes);
  // A clip rectangle of width 0 is passed as null, whatever its height. The scratch buffer lives
  // until the call has returned.
  RetVal{Dln::ZelmRectPaint(0, dc, m_ZelmPage, effective.SettingsHandle(), 0, &dest,
                            clip.left != clip.right ? &clip : nullptr, scratch.Pointer(),
                            kPaintScratchBytes, 0, 0, 0)};
}

Point ZelmPageWrapper::ZelmTransPage2Client(const Point& point, const ZelmSettings& settings) {
  Drivers::POINT native(point.X, point.Y);
  // The library converts the one point in place, so the result is read from the same structure.
  RetVal{Dln::ZelmTransPage2Client(0, 0, m_ZelmPage, settings.SettingsHandle(), 0, nullptr, 0,
                                   &native, 1)};
  return Point{native.x, native.y};
}

Point ZelmPageWrapper::ZelmTransClient2Page(const Point& point, const ZelmSettings& settings) {
  Drivers::POINT native(point.X, point.Y);
  RetVal{Dln::ZelmTransClient2Page(0, 0, m_ZelmPage, settings.SettingsHandle(), 0, nullptr, 0,
                                   &native, 1)};
  return Point{native.x, native.y};
}

}  // namespace Zelkit
