// The import tables of the image-page library: one function pointer per library function the
// bridge calls, each initialised to a forwarder that loads libzelmdln on the first call and
// calls its function, in one table per bridge class that calls them (settings, palettes,
// pages), together with the constants of those calls.
// Every call goes through these tables, so a test can put a recording fake in place of one
// entry (ScopedImport, scoped_import.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "nativedriver/platform/import_table.h"
#include "zelmdln/zelmdln.h"

// X(name) for every import of ZelmSettings::ZelmDln, ZelmPalette::ZelmDln and
// ZelmPageWrapper::ZelmDln.
#define ZELKIT_ZELM_SETTINGS_IMPORTS(X) \
  X(ZelmSettingsNew)                    \
  X(ZelmSettingsFree)                   \
  X(ZelmSettingsSet)                    \
  X(ZelmSettingsGet)

#define ZELKIT_ZELM_PALETTE_IMPORTS(X) \
  X(ZelmPaletteNew)                    \
  X(ZelmPaletteRelease)                \
  X(ZelmPaletteGet)                    \
  X(ZelmPaletteGetColors)              \
  X(ZelmPaletteConvertFromTiff)        \
  X(ZelmPaletteConvertToTiff)          \
  X(ZelmPaletteSetColors)              \
  X(ZelmPaletteDone)

#define ZELKIT_ZELM_PAGE_IMPORTS(X) \
  X(ZelmInitialize)                 \
  X(ZelmPageNew)                    \
  X(ZelmPageFree)                   \
  X(ZelmPageGet)                    \
  X(ZelmPageSet)                    \
  X(ZelmPageSetMany)                \
  X(ZelmPageStoreHuge)              \
  X(ZelmPageStore)                  \
  X(ZelmPageEnd)                    \
  X(ZelmRectGetEx)                  \
  X(ZelmRectPaint)                  \
  X(ZelmTransPage2Client)           \
  X(ZelmTransClient2Page)

namespace Zelkit {

struct ZelmSettings::ZelmDln {
  // The settings tags, the scaling flags and the overscan values.
  using enum ::ZelmSettingsTag;
  using enum ::ZelmScalingFlag;
  using enum ::ZelmOverscan;

  // Smoothing on: every averaging flag except the bi-level reduction.
  static constexpr int32_t SmoothingOn = TAG_SCALING_BINARY_TO_GRAY4 | TAG_SCALING_COLOR_AVE |
                                         TAG_SCALING_GRAY4_AVE | TAG_SCALING_GRAY8_AVE |
                                         TAG_SCALING_PALETTE4_AVE | TAG_SCALING_PALETTE8_AVE;

  ZELKIT_ZELM_SETTINGS_IMPORTS(ZELKIT_DECLARE_IMPORT)
};

struct ZelmPalette::ZelmDln {
  // Added to the format argument of a region read: fill a palette instead of rendering
  // (ZELM_COLOR_FILLPALETTE); the palette query of the number of colours (ZELMPALT_NUMCOLORS).
  using enum ::ZelmPaletteFill;
  using enum ::ZelmPaletteQuery;
  // Page tag of the colour map: 16-bit values, all reds, then all greens, then all blues.
  static constexpr int32_t TAG_COLORMAP = ZELM_TAG_COLORMAP;

  ZELKIT_ZELM_PALETTE_IMPORTS(ZELKIT_DECLARE_IMPORT)
};

struct ZelmPageWrapper::ZelmDln {
  ZELKIT_ZELM_PAGE_IMPORTS(ZELKIT_DECLARE_IMPORT)

  // Prepares the library once per process. The flag is set before the call, so a failed
  // initialisation is raised once and not tried again.
  static void Init();
  static std::atomic<bool> m_Initialized;
};

}  // namespace Zelkit
