#include "nativedriver/platform/zelmdln_native_methods.h"

namespace Zelkit {

static_assert(ZelmSettings::ZelmDln::SmoothingOn == 500, "every averaging flag");

#define ZELKIT_DEFINE_SETTINGS_IMPORT(name) ZELKIT_DEFINE_IMPORT(ZelmSettings::ZelmDln, name)
#define ZELKIT_DEFINE_PALETTE_IMPORT(name) ZELKIT_DEFINE_IMPORT(ZelmPalette::ZelmDln, name)
#define ZELKIT_DEFINE_PAGE_IMPORT(name) ZELKIT_DEFINE_IMPORT(ZelmPageWrapper::ZelmDln, name)
ZELKIT_ZELM_SETTINGS_IMPORTS(ZELKIT_DEFINE_SETTINGS_IMPORT)
ZELKIT_ZELM_PALETTE_IMPORTS(ZELKIT_DEFINE_PALETTE_IMPORT)
ZELKIT_ZELM_PAGE_IMPORTS(ZELKIT_DEFINE_PAGE_IMPORT)
#undef ZELKIT_DEFINE_PAGE_IMPORT
#undef ZELKIT_DEFINE_PALETTE_IMPORT
#undef ZELKIT_DEFINE_SETTINGS_IMPORT

std::atomic<bool> ZelmPageWrapper::ZelmDln::m_Initialized{false};

}  // namespace Zelkit
