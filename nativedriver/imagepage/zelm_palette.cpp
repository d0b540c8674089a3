/*
 * Reads palette colours out of the image-page library into a plain colour array.
 * PaletteFromZelmPage creates an empty native palette, has a page rendering call fill it, then
 * reads it back through UpdateColorsFromPaletteHandle, which asks for the count, fetches 16-bit
 * values and converts them to bytes. The native handle belongs to the object and goes back to the
 * library in Dispose, which the destructor calls.
 */
#include "nativedriver/imagepage/zelm_palette.h"

#include <cstddef>

#include "nativedriver/bridge/pointer_wrapper.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/imagepage/native_records.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit {

using Drivers::MissingArgumentException;
using Drivers::PointerWrapper;
using Drivers::RetVal;
using Platform::Color;
using Dln = ZelmPalette::ZelmDln;

ZelmPalette::ZelmPalette(std::vector<Color> colors) : m_Colors(std::move(colors)) {}

ZelmPalette::ZelmPalette() {
  int32_t handle = 0;
  Dln::ZelmPaletteNew(0, &handle);  // not tested
  m_Palette = handle;
}

ZelmPalette::~ZelmPalette() {
  Dispose();
}

int32_t ZelmPalette::ColorCount() const noexcept {
  return m_Colors ? static_cast<int32_t>(m_Colors->size()) : 0;
}

// The new array is built in a local and moved into m_Colors last, so a throw from any earlier step
// keeps the old colours.
void ZelmPalette::UpdateColorsFromPaletteHandle() {
  int32_t count = 0;
  RetVal{Dln::ZelmPaletteGet(m_Palette, Dln::ZELMPALT_NUMCOLORS, &count)};
  if (count < 0) RetVal{ZEL_ERR_PARAM};  // a count no buffer can be sized for
  const auto n = static_cast<std::size_t>(count);
  // Room for 6 values per colour; the file form fills 3.
  PointerWrapper<uint16_t> fileForm(6 * n);
  RetVal{Dln::ZelmPaletteGetColors(m_Palette, 0, count, fileForm.Pointer())};
  // Three bytes per colour: 256 colours need 768 bytes here and 1536 values in the buffer above.
  // Colour 2 is read from bytes 6, 7 and 8.
  PointerWrapper<uint8_t> byteForm(3 * n);
  RetVal{Dln::ZelmPaletteConvertFromTiff(count, fileForm.Pointer(), byteForm.Pointer())};
  std::vector<Color> colors;
  colors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    colors.push_back(
        Color::FromArgb(255, byteForm[3 * i], byteForm[3 * i + 1], byteForm[3 * i + 2]));
  }
  m_Colors = std::move(colors);
}

void ZelmPalette::Dispose() noexcept {
  m_Colors.reset();
  // The handle is zeroed after the release, so the destructor does nothing native after an
  // explicit Dispose.
  if (m_Palette == 0) return;
  Dln::ZelmPaletteRelease(m_Palette);  // not tested
  m_Palette = 0;
}

std::unique_ptr<ZelmPalette> ZelmPalette::PaletteFromZelmPage(ZelmPageWrapper* zelmPage,
                                                              const ColorFormat& colorFormat,
                                                              const ZelmSettings* settings) {
  if (zelmPage == nullptr) throw MissingArgumentException("zelmPage");
  if (settings == nullptr) throw MissingArgumentException("settings");
  // A palette page passes whatever format is asked for; any other page needs an explicit palette
  // format.
  if (zelmPage->Photometric() != ZelPhotometric::Palette &&
      (colorFormat.IsEmpty() || colorFormat.Photometric != ZelPhotometric::Palette)) {
    return nullptr;
  }
  auto palette = std::make_unique<ZelmPalette>();
  // A bi-level page is asked for one line, every other page for none.
  Drivers::RECT rect;
  if (zelmPage->BitsPerSample() == 1 && zelmPage->SamplesPerPixel() == 1) rect.bottom = 1;
  const ColorFormat format = colorFormat.IsEmpty() ? zelmPage->PageColorFormat() : colorFormat;
  bool invert = false;  // not used by a palette fill
  const int32_t code = ZelmPageWrapper::ColorFormatOfPage(format, invert);
  // The palette to fill has no argument of its own: its handle is OR-ed with the format code and
  // the fill flag into one word.
  const int32_t fill = palette->PaletteHandle() | code | Dln::ZELM_COLOR_FILLPALETTE;
  RetVal{ZelmPageWrapper::ZelmDln::ZelmRectGetEx(
      zelmPage->ZelmPageHandle(), settings->SettingsHandle(), 0, &rect, nullptr, 0, 0, fill)};
  palette->UpdateColorsFromPaletteHandle();
  return palette;
}

}  // namespace Zelkit
