// ZelmPalette: a colour palette as image pages exchange it. It holds an array of colours, and,
// when it comes from the image-page library, the native palette object the colours were read
// from. Three shapes: made from colours (no native palette), made empty (a new native palette,
// no colours yet), and filled from its native palette.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/imaging/color.h"
#include "zelcore/color_format.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit {

class ZelmPageWrapper;
class ZelmSettings;

class ZelmPalette {
 public:
  // The palette imports of the image-page library and their constants
  // (nativedriver/platform/zelmdln_native_methods.h).
  struct ZelmDln;

  // Holds `colors`; no native palette.
  explicit ZelmPalette(std::vector<Platform::Color> colors);
  // A new, empty native palette and no colours yet. A failure of the library is not
  // reported: the handle is then 0.
  ZelmPalette();
  ZelmPalette(const ZelmPalette&) = delete;
  ZelmPalette& operator=(const ZelmPalette&) = delete;
  ~ZelmPalette();

  // The colours; none for a native palette that was never filled.
  const std::optional<std::vector<Platform::Color>>& Colors() const noexcept { return m_Colors; }
  // The number of colours; 0 while the palette holds no colour array.
  int32_t ColorCount() const noexcept;

  // The native palette handle, 0 when there is none.
  int32_t PaletteHandle() const noexcept { return m_Palette; }

  // Replaces the colours by those of the native palette. A failure leaves the colours as
  // they were.
  void UpdateColorsFromPaletteHandle();

  // The colours that rendering `zelmPage` in `colorFormat` (empty: the page's own) through
  // `settings` produces, read from the image-page library; none unless the page or the
  // colour format is a palette format. The caller owns the result.
  // MissingArgumentException("zelmPage") / ("settings") for a missing argument.
  static std::unique_ptr<ZelmPalette> PaletteFromZelmPage(ZelmPageWrapper* zelmPage,
                                                          const ColorFormat& colorFormat,
                                                          const ZelmSettings* settings);

  // Drops the colours and releases the native palette once.
  void Dispose() noexcept;

 private:
  int32_t m_Palette = 0;
  std::optional<std::vector<Platform::Color>> m_Colors;
};

}  // namespace Zelkit
