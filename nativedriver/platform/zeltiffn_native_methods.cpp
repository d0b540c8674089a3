#include "nativedriver/platform/zeltiffn_native_methods.h"

namespace Zelkit::Drivers {

#define ZELKIT_DEFINE_IMPORT(name) decltype(&::name) ZelTiffn::NativeMethods::name = &::name;
ZELKIT_ZELTIFFN_IMPORTS(ZELKIT_DEFINE_IMPORT)
#undef ZELKIT_DEFINE_IMPORT

#define ZELKIT_DEFINE_IMPORT(name) decltype(&::name) PdfNativeMethods::name = &::name;
ZELKIT_PDF_IMPORTS(ZELKIT_DEFINE_IMPORT)
#undef ZELKIT_DEFINE_IMPORT

}  // namespace Zelkit::Drivers
