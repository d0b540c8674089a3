// The driver toolkit is loaded the first time the bridge calls it, not with the bridge: a
// program that only reads image files never maps it.
#include "nativedriver/platform/zeldflt_native_methods.h"

#include <cstddef>

#include "nativedriver/platform/lazy_import.h"

namespace Zelkit::Drivers {

// The records the bridge reads or fills across the C boundary.
static_assert(sizeof(RAT) == 8 && offsetof(RAT, numerator) == 0 && offsetof(RAT, denominator) == 4);
static_assert(sizeof(ZelDrvHandle) == 4 * sizeof(void*) &&
              offsetof(ZelDrvHandle, hModule) == sizeof(void*) &&
              offsetof(ZelDrvHandle, hData) == 2 * sizeof(void*));
static_assert(offsetof(ZelChoiceNode, flags) == 0 && offsetof(ZelChoiceNode, tag) == 4 &&
              offsetof(ZelChoiceNode, type) == 6 && offsetof(ZelChoiceNode, count) == 8 &&
              offsetof(ZelChoiceNode, data) < offsetof(ZelChoiceNode, next));
static_assert(offsetof(ZelAreaPaintInfo, page) < offsetof(ZelAreaPaintInfo, area) &&
              sizeof(ZelAreaRect) == 16);

#define ZELKIT_DEFINE_ZELDFLT_IMPORT(name) \
  ZELKIT_DEFINE_LAZY_IMPORT(ZelDflt::NativeMethods, ZELKIT_ZELDFLTN_LIBRARY, name)
ZELKIT_ZELDFLT_IMPORTS(ZELKIT_DEFINE_ZELDFLT_IMPORT)
#undef ZELKIT_DEFINE_ZELDFLT_IMPORT

}  // namespace Zelkit::Drivers
