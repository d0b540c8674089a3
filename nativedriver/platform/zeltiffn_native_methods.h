// The import tables of the image-file library: one function pointer per library function the
// bridge calls, each initialised to the real libzeltiffn function (and, for ZelDrvCreateIF,
// the toolkit's). Every call goes through these tables, so a test can put a recording fake in
// place of one entry (ScopedImport, nativedriver/platform/scoped_import.h).
#pragma once

#include "nativedriver/imagefile/zel_tiffn.h"
#include "nativedriver/platform/import_table.h"

// X(name) for every import of ZelTiffn::NativeMethods. ZeltTagFree is used only to free a
// tag that could not be inserted into its list, so that a failed insert leaks nothing.
#define ZELKIT_ZELTIFFN_IMPORTS(X) \
  X(ZelIFEnvNew)                   \
  X(ZelIFEnvAdd)                   \
  X(ZelIFEnvFree)                  \
  X(ZelIFEnvGetCount)              \
  X(ZelIFEnvGetTags)               \
  X(ZelIFError)                    \
  X(ZelIFEnvGetFormatCount)        \
  X(ZelIFEnvGetFormatW)            \
  X(ZelIFEnvShowSaveFormat)        \
  X(ZelIFEnvHideSaveFormat)        \
  X(ZelIFEnvIsHiddenSaveFormat)    \
  X(ZelIFNew)                      \
  X(ZelIFFree)                     \
  X(ZelIFDocOpen)                  \
  X(ZelIFDocClose)                 \
  X(ZelIFDocPageDelete)            \
  X(ZelIFDocPageMove)              \
  X(ZelIFDocPageCount)             \
  X(ZelIFDocTags)                  \
  X(ZelIFSetIOFnsW)                \
  X(ZelIFSetNotifyFns)             \
  X(ZelIFPageOpen)                 \
  X(ZelIFPageClose)                \
  X(ZelIFPageTags)                 \
  X(ZelIFPageGetData)              \
  X(ZeltListFind)                  \
  X(ZeltListSize)                  \
  X(ZeltListIndex)                 \
  X(ZeltListInsert)                \
  X(ZeltListRemove)                \
  X(ZeltTagNew)                    \
  X(ZeltTagFree)                   \
  X(ZeltTagGetTag)                 \
  X(ZeltTagGetType)                \
  X(ZeltTagGetFlags)               \
  X(ZeltTagGetCount)               \
  X(ZeltTagSetCount)               \
  X(ZeltTagUnicodeGetCount)        \
  X(ZeltTagGetData)                \
  X(ZeltTagSetData)                \
  X(ZelBookmarkNew)                \
  X(ZelBookmarkFree)               \
  X(ZelBookmarkRemoveItems)

// The seven bookmark-item functions.
#define ZELKIT_PDF_IMPORTS(X)   \
  X(ZelBookmarkGetCount)        \
  X(ZelBookmarkGetItem)         \
  X(ZelBookmarkAddItem)         \
  X(ZelBookmarkGetTitle)        \
  X(ZelBookmarkSetTitle)        \
  X(ZelBookmarkGetLinkDestPage) \
  X(ZelBookmarkSetLinkDestPage)

namespace Zelkit::Drivers {

struct ZelTiffn::NativeMethods {
  ZELKIT_ZELTIFFN_IMPORTS(ZELKIT_DECLARE_IMPORT)
  // The driver toolkit's, loaded with the toolkit on the first call.
  ZELKIT_DECLARE_IMPORT(ZelDrvCreateIF)
};

struct PdfNativeMethods {
  ZELKIT_PDF_IMPORTS(ZELKIT_DECLARE_IMPORT)
};

}  // namespace Zelkit::Drivers
