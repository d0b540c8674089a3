// The image-page library is loaded the first time the bridge calls it, not with the bridge: a
// program that only reads files or drives scanners never maps it nor runs its start-up code
// (the kernels' CPU detection among it).
#include "nativedriver/platform/zelmdln_native_methods.h"

#include "nativedriver/platform/lazy_import.h"

namespace Zelkit {

static_assert(ZelmSettings::ZelmDln::SmoothingOn == 500, "every averaging flag");

#define ZELKIT_DEFINE_SETTINGS_IMPORT(name) \
  ZELKIT_DEFINE_LAZY_IMPORT(ZelmSettings::ZelmDln, ZELKIT_ZELMDLN_LIBRARY, name)
#define ZELKIT_DEFINE_PALETTE_IMPORT(name) \
  ZELKIT_DEFINE_LAZY_IMPORT(ZelmPalette::ZelmDln, ZELKIT_ZELMDLN_LIBRARY, name)
#define ZELKIT_DEFINE_PAGE_IMPORT(name) \
  ZELKIT_DEFINE_LAZY_IMPORT(ZelmPageWrapper::ZelmDln, ZELKIT_ZELMDLN_LIBRARY, name)
ZELKIT_ZELM_SETTINGS_IMPORTS(ZELKIT_DEFINE_SETTINGS_IMPORT)
ZELKIT_ZELM_PALETTE_IMPORTS(ZELKIT_DEFINE_PALETTE_IMPORT)
ZELKIT_ZELM_PAGE_IMPORTS(ZELKIT_DEFINE_PAGE_IMPORT)
#undef ZELKIT_DEFINE_PAGE_IMPORT
#undef ZELKIT_DEFINE_PALETTE_IMPORT
#undef ZELKIT_DEFINE_SETTINGS_IMPORT

std::atomic<bool> ZelmPageWrapper::ZelmDln::m_Initialized{false};

}  // namespace Zelkit
