// ZelmPageWrapper: one in-memory image page of the image-page library. A page is described by
// 32-bit tags (width, height, bits per sample, samples per pixel, photometric, resolutions,
// compression, colour map), filled once with image data, and then rendered: rectangles into
// memory, new pages, bitmaps or device contexts, through a ZelmSettings object.
//
// Colour formats: an empty ColorFormat means the page's own everywhere. Byte counts are of
// packed rows (no alignment between rows). Rendering writes in bands of at most 32767 bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "nativedriver/imagepage/native_records.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/color.h"
#include "platform/imaging/device_context.h"
#include "platform/imaging/geometry.h"
#include "platform/imaging/pixel_format.h"
#include "zelcore/color_format.h"
#include "zelcore/enums.h"
#include "zelcore/rational.h"
#include "zelcore/tags.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit {

class IProcessor;

class ZelmPageWrapper {
 public:
  // The page imports of the image-page library and the process-wide initialisation
  // (nativedriver/platform/zelmdln_native_methods.h).
  struct ZelmDln;

  // Dots per inch assumed for a page without a resolution.
  static constexpr int32_t DefaultImageResolution = 96;

  // A new, empty page (width 0, height 0); initialises the library on first use.
  ZelmPageWrapper();
  // Adopts the native page `zelmPage`; this object owns it from now on.
  explicit ZelmPageWrapper(int32_t zelmPage) noexcept;
  ZelmPageWrapper(const ZelmPageWrapper&) = delete;
  ZelmPageWrapper& operator=(const ZelmPageWrapper&) = delete;
  // Releases the page (without raising) unless it was detached.
  ~ZelmPageWrapper();

  // ---- Description -------------------------------------------------------------------
  int32_t Width() const;
  void SetWidth(int32_t value);
  int32_t Height() const;
  void SetHeight(int32_t value);
  int32_t BitsPerSample() const;
  void SetBitsPerSample(int32_t value);
  int32_t SamplesPerPixel() const;
  void SetSamplesPerPixel(int32_t value);
  ZelPhotometric Photometric() const;
  void SetPhotometric(ZelPhotometric value);
  Drivers::Rational XResolution() const;
  void SetXResolution(const Drivers::Rational& value);
  Drivers::Rational YResolution() const;
  void SetYResolution(const Drivers::Rational& value);

  // The page's colours (read through default settings); none unless the page is a palette
  // page. The caller owns the result.
  std::unique_ptr<ZelmPalette> Palette();
  // Writes value's colours as the page's colour map. A palette page keeps the size of its
  // colour map (extra colours are dropped, missing ones not added); any other page receives
  // every colour. The photometric is not changed. MissingArgumentException("value") for none,
  // InvalidArgumentException("value") for a palette that holds no colour array.
  void SetPalette(const ZelmPalette* value);

  // Writes a tag of signed 32-bit values (its first value) as a page tag; any other value
  // type raises ZelInvalidTypeException. MissingArgumentException("tag") for none.
  void SetTag(const std::shared_ptr<Drivers::ITag>& tag);
  // Reads one page tag. Tag number 0 raises InvalidArgumentException.
  std::shared_ptr<Drivers::Tag<int32_t>> GetTag(Drivers::TagId tagId);

  // Stores the image data of a described, empty page (packed rows, top-down). The length is
  // passed on as it is; the library makes the height from it.
  void Store(std::span<const uint8_t> buffer);

  // The image-page library's code for rendering in `colorFormat`, and whether the output
  // must be inverted to get that format's polarity. ZelException for a depth other than
  // 1, 4, 8 or 24.
  static int32_t ColorFormatOfPage(const ColorFormat& colorFormat, bool& invert);

  int32_t ZelmPageHandle() const noexcept { return m_ZelmPage; }
  // Gives up ownership of the native page: the handle becomes 0 and the native page is not
  // released by this object. Answers the handle it held.
  int32_t Detach() noexcept;
  // Releases the native page (and the default settings and thresholded copy this page owns);
  // a second call does nothing.
  void Dispose();

  // The page's colour format, from its samples per pixel, bits per sample and photometric.
  ColorFormat PageColorFormat() const;
  static int32_t BitDepthOfPage(const ColorFormat& colorFormat) noexcept;
  // Bytes of a packed line; ZelException for a depth other than 1, 4, 8 or 24.
  static int64_t GetBytesPerLine(int32_t depth, int64_t width);
  static int64_t GetByteCountOfRect(int32_t depth, const Drivers::RECT& rect);

  // ---- Rendering -----------------------------------------------------------------------
  // `settings` null: the page's default settings. `rect` empty: the whole page. `offset`
  // only takes part in the test that the region lies inside the page.

  // The byte count of the region rendered in `colorFormat`; renders it into `buffer` (packed
  // lines) when buffer.data() is not null. The buffer must hold that count
  // (InvalidArgumentException("buffer") otherwise, before anything is written). `palette`
  // receives the output's palette for a palette format (the caller owns it);
  // `resultColorFormat` the colour format actually rendered.
  int64_t GetRegion(const Platform::Rectangle& rect, const Platform::Point& offset,
                    ZelmSettings* settings, std::span<uint8_t> buffer,
                    const ColorFormat& colorFormat, std::unique_ptr<ZelmPalette>& palette,
                    ColorFormat& resultColorFormat);
  // A new page holding the rendered region. The caller owns it.
  std::unique_ptr<ZelmPageWrapper> Clone(const Platform::Rectangle& rect,
                                         const Platform::Point& offset, ZelmSettings* settings,
                                         const ColorFormat& colorFormat,
                                         ColorFormat& resultColorFormat);
  // A new page holding `rect` of this page in its own colour format; `rect` may reach beyond
  // the page, which is then filled with `overscan`.
  std::unique_ptr<ZelmPageWrapper> Crop(const Platform::Rectangle& rect,
                                        const Platform::Color& overscan);
  // Paints the page into device context `dc` at `rectDest`, scrolled by `offset` (which stays
  // set as the settings' offsets), limited to `rectClip` unless its width is 0. With a
  // threshold type set, a thresholded copy of the page is drawn (made once per threshold
  // mode and type). InvalidArgumentException("dc") for a dc of 0.
  void Draw(Platform::HDC dc, const Platform::Point& offset, const Platform::Rectangle& rectDest,
            const Platform::Rectangle& rectClip, ZelmSettings* settings);
  // Page pixel to client coordinates of a painting through `settings`, and back.
  Platform::Point ZelmTransPage2Client(const Platform::Point& point, const ZelmSettings& settings);
  Platform::Point ZelmTransClient2Page(const Platform::Point& point, const ZelmSettings& settings);

  // The region procedure behind every rendering: renders `rect` through `processor` in bands,
  // or without a processor only counts the bytes. Answers the byte count.
  int64_t GetRect(const Platform::Rectangle& rect, const Platform::Point& offset,
                  ZelmSettings* settings, IProcessor* processor, const ColorFormat& colorFormat,
                  ColorFormat& bufferColorFormat, bool bCheckRegionSize);
  // The colour format that rendering `colorFormat` through `settings` produces.
  static ColorFormat GetTransformedColorFormat(const ColorFormat& colorFormat,
                                               const ZelmSettings& settings);
  // ZelException when `targetColorFormat` cannot be produced with `settings` from this page.
  void CheckColorFormatAndSettings(const ColorFormat& targetColorFormat,
                                   const ZelmSettings* settings);
  // `rect` of a page of `pageSize` in output coordinates: orientation, then scale; a width
  // or height of 0 becomes 1.
  static Platform::Rectangle TransformRectangle(const Platform::Rectangle& rect,
                                                const Platform::Point& offset,
                                                const Platform::Size& pageSize,
                                                const ZelmSettings& settings);
  // The thresholded copy for `settings`, made when missing or made for another threshold mode
  // or type; null when `settings` has no threshold type.
  ZelmPageWrapper* CheckThreshold(const ZelmSettings& settings);

  // ---- Bitmaps ---------------------------------------------------------------------------
  // A new page holding `bitmap` (1, 4, 8 bits indexed or 24 bits). The caller owns it.
  static std::unique_ptr<ZelmPageWrapper> Import(Platform::Bitmap& bitmap);
  // The colours of a 4- or 8-bit indexed bitmap whose palette is not flagged grey-scale.
  static std::unique_ptr<ZelmPalette> ImportPalette(const Platform::Bitmap& bitmap);
  static ColorFormat ImportColorFormat(const Platform::Bitmap& bitmap);
  // The pixel format that holds `colorFormat`, and the colour format the bitmap then holds.
  static ColorFormat ConvertToPixelFormat(const ColorFormat& colorFormat,
                                          Platform::PixelFormat& resultPixelFormat);
  // The whole page rendered into a new bitmap; `offset` must be (0, 0).
  Platform::Bitmap GetBitmap(const Platform::Point& offset, ZelmSettings* settings);
  Platform::Bitmap GetBitmap(const Platform::Point& offset, ZelmSettings* settings,
                             const ColorFormat& colorFormat);

 private:
  int32_t GetInt(int32_t tag) const;
  void SetInt(int32_t tag, int32_t value);
  ZelmSettings& DefaultSettings();
  ZelmSettings& EffectiveSettings(ZelmSettings* settings) {
    return settings != nullptr ? *settings : DefaultSettings();
  }

  int32_t m_ZelmPage = 0;
  std::unique_ptr<ZelmSettings> m_DefaultSettings;
  std::unique_ptr<ZelmPageWrapper> m_ThresholdedZelmPage;
  int32_t m_CachedThresholdMode = 0;
  int32_t m_CachedThresholdType = 0;
};

}  // namespace Zelkit
