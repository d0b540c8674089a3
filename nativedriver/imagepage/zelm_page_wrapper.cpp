/*
 * Owns one native page handle and passes page tags between callers and the image-page library, the
 * scalar accessors going through GetInt and SetInt. A page is described by its tags first and then
 * filled through Store, which insists on a width, bits per sample and samples per pixel and on a
 * height of 0. The static helpers turn a colour format into a bit depth, a library code and byte
 * counts, on which the band rendering relies. The page also owns its default settings, made on
 * demand, and a thresholded copy; Dispose releases both along with the handle.
 */
#include "nativedriver/imagepage/zelm_page_wrapper.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "nativedriver/bridge/pointer_wrapper.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/strings.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit {

using Drivers::InvalidArgumentException;
using Drivers::InvalidStateException;
using Drivers::MissingArgumentException;
using Drivers::PointerWrapper;
using Drivers::Rational;
using Drivers::RetVal;
using Drivers::strings;
using Drivers::ZelException;
using Dln = ZelmPageWrapper::ZelmDln;

void ZelmPageWrapper::ZelmDln::Init() {
  if (!m_Initialized.exchange(true)) RetVal{ZelmInitialize()};
}

ZelmPageWrapper::ZelmPageWrapper() {
  ZelmDln::Init();
  int32_t handle = 0;
  RetVal{Dln::ZelmPageNew(&handle)};
  m_ZelmPage = handle;
  try {
    SetWidth(0);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the handle is freed here. The
    // status of this call is ignored, leaving the first failure to be reported.
    Dln::ZelmPageFree(m_ZelmPage);
    m_ZelmPage = 0;
    throw;
  }
}

// Makes no library call, not even the initialisation, so the handle must come from a library that
// is already initialised.
ZelmPageWrapper::ZelmPageWrapper(int32_t zelmPage) noexcept : m_ZelmPage(zelmPage) {}

ZelmPageWrapper::~ZelmPageWrapper() {
  try {
    Dispose();
  } catch (...) {
    // A destructor reports nothing; the handle is already given up.
  }
}

int32_t ZelmPageWrapper::Detach() noexcept {
  // Default settings and thresholded copy stay with this object; Dispose still releases them and
  // then stops at the handle of 0.
  return std::exchange(m_ZelmPage, 0);
}

void ZelmPageWrapper::Dispose() {
  m_ThresholdedZelmPage.reset();
  m_DefaultSettings.reset();
  if (m_ZelmPage == 0) return;
  // The handle is cleared before the free, so a failing free is not tried again by the destructor.
  const int32_t handle = std::exchange(m_ZelmPage, 0);
  RetVal{Dln::ZelmPageFree(handle)};
}

int32_t ZelmPageWrapper::GetInt(int32_t tag) const {
  int32_t value = 0;
  RetVal{Dln::ZelmPageGet(m_ZelmPage, tag, &value)};
  return value;
}

void ZelmPageWrapper::SetInt(int32_t tag, int32_t value) {
  RetVal{Dln::ZelmPageSet(m_ZelmPage, tag, value)};
}

int32_t ZelmPageWrapper::Width() const {
  return GetInt(ZELM_TAG_IMAGEWIDTH);
}
void ZelmPageWrapper::SetWidth(int32_t value) {
  SetInt(ZELM_TAG_IMAGEWIDTH, value);
}
int32_t ZelmPageWrapper::Height() const {
  return GetInt(ZELM_TAG_IMAGELENGTH);
}
void ZelmPageWrapper::SetHeight(int32_t value) {
  SetInt(ZELM_TAG_IMAGELENGTH, value);
}
int32_t ZelmPageWrapper::BitsPerSample() const {
  return GetInt(ZELM_TAG_BITSPERSAMPLE);
}
void ZelmPageWrapper::SetBitsPerSample(int32_t value) {
  SetInt(ZELM_TAG_BITSPERSAMPLE, value);
}
int32_t ZelmPageWrapper::SamplesPerPixel() const {
  return GetInt(ZELM_TAG_SAMPLESPERPIXEL);
}
void ZelmPageWrapper::SetSamplesPerPixel(int32_t value) {
  SetInt(ZELM_TAG_SAMPLESPERPIXEL, value);
}

ZelPhotometric ZelmPageWrapper::Photometric() const {
  return static_cast<ZelPhotometric>(GetInt(ZELM_TAG_PHOTOMETRIC));
}
void ZelmPageWrapper::SetPhotometric(ZelPhotometric value) {
  SetInt(ZELM_TAG_PHOTOMETRIC, static_cast<int32_t>(value));
}

Rational ZelmPageWrapper::XResolution() const {
  return Rational::PackIntToRational(GetInt(ZELM_TAG_XRESOLUTION));
}
void ZelmPageWrapper::SetXResolution(const Rational& value) {
  SetInt(ZELM_TAG_XRESOLUTION, Rational::RationalToPackInt(value));
}
Rational ZelmPageWrapper::YResolution() const {
  return Rational::PackIntToRational(GetInt(ZELM_TAG_YRESOLUTION));
}
void ZelmPageWrapper::SetYResolution(const Rational& value) {
  SetInt(ZELM_TAG_YRESOLUTION, Rational::RationalToPackInt(value));
}

void ZelmPageWrapper::SetTag(const std::shared_ptr<Drivers::ITag>& tag) {
  if (!tag) throw MissingArgumentException("tag");
  if (!tag->HoldsValuesOf<int32_t>()) {
    throw Drivers::ZelInvalidTypeException("Page tags hold signed 32-bit values.");
  }
  SetInt(tag->TagId(), tag->ValueAsInt32(0));
}

std::shared_ptr<Drivers::Tag<int32_t>> ZelmPageWrapper::GetTag(Drivers::TagId tagId) {
  if (tagId.Number == 0) throw InvalidArgumentException(strings::IncorrectTagId());
  return std::make_shared<Drivers::Tag<int32_t>>(tagId, GetInt(tagId));
}

void ZelmPageWrapper::Store(std::span<const uint8_t> buffer) {
  if (buffer.data() == nullptr || buffer.empty()) throw MissingArgumentException("buffer");
  if (Width() == 0) throw InvalidArgumentException(strings::IncorrectWidth());
  if (SamplesPerPixel() == 0) throw InvalidArgumentException(strings::IncorrectSPP());
  if (BitsPerSample() == 0) throw InvalidArgumentException(strings::IncorrectBPS());
  if (Height() != 0) throw InvalidStateException(strings::InvalidStateForStore());
  // The described format is read before the store and written back after ZelmPageEnd, so the page
  // keeps it whatever the library does to these tags meanwhile.
  const ColorFormat format = PageColorFormat();
  RetVal{Dln::ZelmPageStoreHuge(m_ZelmPage, buffer.data(), static_cast<int64_t>(buffer.size()))};
  RetVal{Dln::ZelmPageEnd(m_ZelmPage)};
  SetBitsPerSample(format.BitsPerSample);
  SetSamplesPerPixel(format.SamplesPerPixel);
  SetPhotometric(format.Photometric);
}

ColorFormat ZelmPageWrapper::PageColorFormat() const {
  const ZelPhotometric photometric = Photometric();
  const int32_t bitsPerSample = BitsPerSample();
  const int32_t samplesPerPixel = SamplesPerPixel();
  return ColorFormat(samplesPerPixel, bitsPerSample, photometric);
}

int32_t ZelmPageWrapper::BitDepthOfPage(const ColorFormat& colorFormat) noexcept {
  // Multiplied unsigned because signed overflow would be undefined; 3 samples of 8 bits give 24.
  // Products without a case, such as 16, are refused by the switches below.
  return static_cast<int32_t>(static_cast<uint32_t>(colorFormat.BitsPerSample) *
                              static_cast<uint32_t>(colorFormat.SamplesPerPixel));
}

// The library renders 1-bit data with 0 as white and grey data with 0 as black; `invert`
// asks for the other polarity.
int32_t ZelmPageWrapper::ColorFormatOfPage(const ColorFormat& colorFormat, bool& invert) {
  // Set first, so that palette and 24-bit results report no inversion.
  invert = false;
  const ZelPhotometric photometric = colorFormat.Photometric;
  switch (BitDepthOfPage(colorFormat)) {
    case 1:
      invert = photometric == ZelPhotometric::BlackIsZero;
      return ZELM_COLOR_BW1;
    case 4:
      if (photometric == ZelPhotometric::Palette) return ZELM_COLOR_PALETTE4;
      invert = photometric == ZelPhotometric::WhiteIsZero;
      return ZELM_COLOR_GRAY4;
    case 8:
      if (photometric == ZelPhotometric::Palette) return ZELM_COLOR_PALETTE8;
      invert = photometric == ZelPhotometric::WhiteIsZero;
      return ZELM_COLOR_GRAY8;
    case 24:
      // A photometric other than BGR is treated as RGB at this depth.
      return photometric == ZelPhotometric::BGR ? ZELM_COLOR_BGR24 : ZELM_COLOR_RGB24;
    default:
      throw ZelException(strings::UnknownColorFormat());
  }
}

int64_t ZelmPageWrapper::GetBytesPerLine(int32_t depth, int64_t width) {
  switch (depth) {
    case 1:
      // Rounds up to whole bytes: 10 pixels take 17 / 8 = 2 bytes here, and 11 / 2 = 5 bytes at 4
      // bits.
      return (width + 7) / 8;
    case 4:
      return (width + 1) / 2;
    case 8:
      return width;
    case 24:
      return width * 3;
    default:
      throw ZelException(strings::InvalidImageDepth());
  }
}

int64_t ZelmPageWrapper::GetByteCountOfRect(int32_t depth, const Drivers::RECT& rect) {
  // Widened before subtracting, so extreme coordinates do not overflow. A 1-bit rectangle 10 wide
  // and 4 high counts 4 * 2 = 8 bytes.
  const int64_t bytesPerLine = GetBytesPerLine(depth, int64_t{rect.right} - rect.left);
  return (int64_t{rect.bottom} - rect.top) * bytesPerLine;
}

std::unique_ptr<ZelmPalette> ZelmPageWrapper::Palette() {
  // A fresh object rather than DefaultSettings(), whose offsets a Draw without settings changes.
  ZelmSettings settings;
  return ZelmPalette::PaletteFromZelmPage(this, ColorFormat::Empty, &settings);
}

void ZelmPageWrapper::SetPalette(const ZelmPalette* value) {
  if (value == nullptr) throw MissingArgumentException("value");
  if (!value->Colors()) throw InvalidArgumentException("value");  // a palette never filled
  const std::vector<Platform::Color>& colors = *value->Colors();
  std::size_t count = colors.size();
  if (const std::unique_ptr<ZelmPalette> current = Palette()) {
    // With 16 colours on the page and 256 given, 16 are used; with 10 given, 10 are used, so the
    // loop stays within `colors`.
    count = std::min(static_cast<std::size_t>(current->ColorCount()), colors.size());
  }
  PointerWrapper<uint8_t> byteForm(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // Three bytes per colour in R, G, B order: the colour at index 2 lies at bytes 6 to 8.
    byteForm[3 * i] = colors[i].R();
    byteForm[3 * i + 1] = colors[i].G();
    byteForm[3 * i + 2] = colors[i].B();
  }
  PointerWrapper<uint16_t> fileForm(6 * count);
  const auto n = static_cast<int32_t>(count);
  RetVal{ZelmPalette::ZelmDln::ZelmPaletteConvertToTiff(n, byteForm.Pointer(), fileForm.Pointer())};
  // The count is in 16-bit values, three per colour, so 16 colours are written as 48 values.
  RetVal{Dln::ZelmPageSetMany(m_ZelmPage, ZelmPalette::ZelmDln::TAG_COLORMAP, 3 * n,
                              fileForm.Pointer())};
}

ZelmSettings& ZelmPageWrapper::DefaultSettings() {
  // Made on first use, and made anew if needed after Dispose, which ends references handed out
  // earlier.
  if (!m_DefaultSettings) m_DefaultSettings = std::make_unique<ZelmSettings>();
  return *m_DefaultSettings;
}

}  // namespace Zelkit
