/*
 * Takes rendered bands into a page or into caller memory, and adapts the settings for the length
 * of one rendering. The page processor describes the page first, stores each band from its own
 * buffer, then ends the page and writes the colour format again. The memory processor lets the
 * renderer write straight to the destination, so its work here is the capacity check. The settings
 * storage changes the shared settings object in place; nothing restores it automatically, so
 * whoever calls Save must also call Restore, on failure too.
 */
#include "nativedriver/imagepage/region_processors.h"

#include <cstdlib>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/strings.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit {

using Drivers::RetVal;
using Drivers::strings;
using Platform::Color;
using PageDln = ZelmPageWrapper::ZelmDln;

namespace {

// Matches the size of the band buffer, so a band within this limit also lies within the allocated
// memory.
constexpr int64_t kMaxBandBytes = 32767;

}  // namespace

// ---- ZelmPageProcessor -------------------------------------------------------------------

void ZelmPageProcessor::Configure(const ColorFormat& colorFormat, const Drivers::RECT& rect,
                                  const Drivers::Rational& xResolution,
                                  const Drivers::Rational& yResolution) {
  m_Page->SetBitsPerSample(colorFormat.BitsPerSample);
  m_Page->SetSamplesPerPixel(colorFormat.SamplesPerPixel);
  m_Page->SetPhotometric(colorFormat.Photometric);
  // Kept because End writes the same format to the page once more.
  m_ColorFormat = colorFormat;
  // Right and bottom are exclusive, so left 10 and right 110 give a width of 100 with no 1 to add.
  m_Page->SetWidth(rect.right - rect.left);
  m_Page->SetHeight(rect.bottom - rect.top);
  m_Page->SetXResolution(xResolution);
  m_Page->SetYResolution(yResolution);
}

void ZelmPageProcessor::SetAllocatedBufferSize(int32_t bufferSize) {
  // A negative size counts as 0, since the cast to an unsigned type would turn it into a huge one.
  m_AllocatedBuffer.assign(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 0), 0);
}

void ZelmPageProcessor::Save(int64_t bytesCount) {
  // A band of 32767 bytes passes; one of 32768 is raised before any of it is stored.
  if (bytesCount > kMaxBandBytes)
    throw Drivers::ZelException(strings::ImageHasDimensionGreater32K());
  // Each band starts at the front of the same buffer, so it has to be stored before the next one
  // is rendered over it.
  RetVal{PageDln::ZelmPageStore(m_Page->ZelmPageHandle(), m_AllocatedBuffer.data(),
                                static_cast<uint32_t>(bytesCount))};
}

// A failed end call is raised before the palette and format are touched. The palette object is
// destroyed when this method returns, so its pointer must not be used later.
void ZelmPageProcessor::End(std::unique_ptr<ZelmPalette> palette) {
  RetVal{PageDln::ZelmPageEnd(m_Page->ZelmPageHandle())};
  if (palette) m_Page->SetPalette(palette.get());
  // Written last, so the values given to Configure are the ones set after the end call and the
  // palette.
  m_Page->SetBitsPerSample(m_ColorFormat.BitsPerSample);
  m_Page->SetSamplesPerPixel(m_ColorFormat.SamplesPerPixel);
  m_Page->SetPhotometric(m_ColorFormat.Photometric);
}

std::unique_ptr<ZelmPalette> ZelmPageProcessor::GetPalette() {
  return m_Page->Palette();
}

// ---- MemoryBufferProcessor ---------------------------------------------------------------

void MemoryBufferProcessor::Configure(const ColorFormat& colorFormat, const Drivers::RECT& rect,
                                      const Drivers::Rational&, const Drivers::Rational&) {
  // Without a capacity nothing is checked, and the caller answers for the size of the memory.
  if (!m_Capacity) return;
  // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow.
  const int64_t lines = std::llabs(int64_t{rect.bottom} - rect.top);
  // A bottom-up bitmap has a negative line distance; -300 counts as 300 bytes. Packed lines (0)
  // take their length from the colour depth and the width.
  const int64_t lineBytes = m_BytesPerLine != 0 ? std::llabs(m_BytesPerLine)
                                                : ZelmPageWrapper::GetBytesPerLine(
                                                      ZelmPageWrapper::BitDepthOfPage(colorFormat),
                                                      std::llabs(int64_t{rect.right} - rect.left));
  // 100 lines of 300 bytes need 30000 bytes: a capacity of 30000 passes, 29999 is refused.
  if (lines * lineBytes > *m_Capacity) throw Drivers::InvalidArgumentException("buffer");
}

// ---- OriginalSettingsStorage -------------------------------------------------------------

void OriginalSettingsStorage::Save(const ColorFormat& bufferColorFormat) {
  // Run Save once per object: a second run would record the already changed values as the
  // originals.
  const ColorFormat page = m_ZelmPage->PageColorFormat();
  // Smoothing a bi-level page (scale-to-grey) only makes sense into 4 bits per pixel: grey
  // levels, or the indexes of a grey palette (a bitmap's 4-bit indexed pixels).
  const bool fourBitTarget =
      bufferColorFormat.SamplesPerPixel == 1 && bufferColorFormat.BitsPerSample == 4;
  const bool bilevelPage = page == ColorFormat::BlackWhite0 || page == ColorFormat::BlackWhite1;
  if (!fourBitTarget && bilevelPage) {
    m_OriginalSmoothing = m_Settings->Smoothing();
    // Set even when smoothing was already off; Restore then just writes the same value back.
    m_SmoothingChanged = true;
    m_Settings->SetSmoothing(false);
  }
  // Scale-to-grey output follows the polarity that ColorFormatOfPage asks for, like every grey
  // output of the library, so a black-is-zero grey target needs no inversion of the page:
  // m_InvertChanged stays false.
  // The library writes the overscan as given, in the target's own form: blue first for a
  // BGR target, the complement for an inverted grey target.
  if (bufferColorFormat.Photometric == ZelPhotometric::BGR) {
    m_OriginalOverscan = m_Settings->Overscan();
    m_OverscanChanged = true;
    const Color c = m_OriginalOverscan;
    // Red and blue change places: an overscan of red 10, green 20, blue 30 becomes red 30, green
    // 20, blue 10. The early return keeps the inversion steps below away from a BGR target.
    m_Settings->SetOverscan(Color::FromArgb(c.A(), c.B(), c.G(), c.R()));
    return;
  }
  bool invert = false;
  const int32_t code = ZelmPageWrapper::ColorFormatOfPage(bufferColorFormat, invert);
  if (code == ZELM_COLOR_BW1 && bufferColorFormat == ColorFormat::BlackWhite1) {
    const Color c = m_Settings->Overscan();
    // White stays as it is; any other overscan becomes black, because a bi-level target has no
    // further colours.
    if (!(c.R() == 255 && c.G() == 255 && c.B() == 255)) {
      m_OriginalOverscan = c;
      m_OverscanChanged = true;
      m_Settings->SetOverscan(Color::Black());
    }
  } else if (invert) {
    m_OriginalOverscan = m_Settings->Overscan();
    m_OverscanChanged = true;
    const Color c = m_OriginalOverscan;
    // Each channel is complemented and alpha kept: pure red (255, 0, 0) becomes (0, 255, 255).
    m_Settings->SetOverscan(Color::FromArgb(c.A(), 255 - c.R(), 255 - c.G(), 255 - c.B()));
  }
}

// Settings that Save left alone are not written. The flags stay set, so calling this again writes
// the same originals again.
void OriginalSettingsStorage::Restore() {
  if (m_InvertChanged) m_Settings->SetInvert(m_OriginalInvert);
  if (m_SmoothingChanged) m_Settings->SetSmoothing(m_OriginalSmoothing);
  if (m_OverscanChanged) m_Settings->SetOverscan(m_OriginalOverscan);
}

}  // namespace Zelkit
