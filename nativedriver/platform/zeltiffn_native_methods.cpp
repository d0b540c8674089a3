/*
 * Defines the entries of both image-file tables with ZELKIT_DEFINE_IMPORT; ZelDrvCreateIF alone
 * becomes a lazy forwarder, because it belongs to the toolkit library, which is loaded on the
 * first call.
 */
#include "nativedriver/platform/zeltiffn_native_methods.h"

#include "nativedriver/platform/lazy_import.h"

namespace Zelkit::Drivers {

#define ZELKIT_DEFINE_ZELTIFFN_IMPORT(name) ZELKIT_DEFINE_IMPORT(ZelTiffn::NativeMethods, name)
#define ZELKIT_DEFINE_PDF_IMPORT(name) ZELKIT_DEFINE_IMPORT(PdfNativeMethods, name)
ZELKIT_ZELTIFFN_IMPORTS(ZELKIT_DEFINE_ZELTIFFN_IMPORT)
ZELKIT_PDF_IMPORTS(ZELKIT_DEFINE_PDF_IMPORT)
#undef ZELKIT_DEFINE_PDF_IMPORT
#undef ZELKIT_DEFINE_ZELTIFFN_IMPORT
ZELKIT_DEFINE_LAZY_IMPORT(ZelTiffn::NativeMethods, ZELKIT_ZELDFLTN_LIBRARY, ZelDrvCreateIF)

}  // namespace Zelkit::Drivers
