// The import table of the driver toolkit: one function pointer per toolkit entry the bridge
// calls, each initialised to the real libzeldfltn function. Every call into the toolkit goes
// through this table, so a test can put a recording fake in place of one entry
// (ScopedImport, scoped_import.h) and have it restored afterwards.
#pragma once

#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/platform/import_table.h"
#include "zeldfltn/zeldfltn.h"

// X(name) for every imported entry.
#define ZELKIT_ZELDFLT_IMPORTS(X)     \
  X(ZeldfltInit)                      \
  X(ZelMemAllocPtr)                   \
  X(ZelMemFreePtr)                    \
  X(ZelDrvLoad)                       \
  X(ZelDrvInitialize)                 \
  X(ZelDrvUnload)                     \
  X(ZelDrvLink)                       \
  X(ZelDrvSend)                       \
  X(ZelDrvGetLevel)                   \
  X(ZelDrvGetInfo)                    \
  X(ZelDrvGetString)                  \
  X(ZelDrvPageLoaded)                 \
  X(ZelDrvConfigure)                  \
  X(ZelDrvGetError)                   \
  X(ZelDrvGetErrorUnicode)            \
  X(ZelDrvCreateIF)                   \
  X(ZelTagGetType)                    \
  X(ZelTagGetLength)                  \
  X(ZelTagGetLengthDefault)           \
  X(ZelTagGetLong)                    \
  X(ZelTagGetLongDefault)             \
  X(ZelTagGetRational)                \
  X(ZelTagGetRationalDefault)         \
  X(ZelTagGetAscii)                   \
  X(ZelTagGetAsciiDefault)            \
  X(ZelTagSetLength)                  \
  X(ZelTagSetLong)                    \
  X(ZelTagSetRational)                \
  X(ZelTagSetAscii)                   \
  X(ZelTagSaveValue)                  \
  X(ZelTagRestoreValue)               \
  X(ZelTagFlushValue)                 \
  X(ZelTagSaveFileEx)                 \
  X(ZelTagRestoreFileEx)              \
  X(ZelChoiceGetCount)                \
  X(ZelChoiceGetFlags)                \
  X(ZelChoiceGetLong)                 \
  X(ZelChoiceGetRational)             \
  X(ZelChoiceGetAsciiLen)             \
  X(ZelChoiceGetAscii)                \
  X(ZelDrvDhChoiceList)               \
  X(ZelDrvDnChoiceSize)               \
  X(ZelAreaDialogSetCallback)         \
  X(ZelEnvPut)                        \
  X(ZelEnvGet)                        \
  X(ZelDrvGetDefaultDirectory)        \
  X(ZelSelectionInit)                 \
  X(ZelSelectionBuild)                \
  X(ZelSelectionDone)                 \
  X(ZelSelectionIterateInit)          \
  X(ZelSelectionIterateNext)          \
  X(ZelSelectionIterateDone)          \
  X(ZelSelectionConnectedInit)        \
  X(ZelSelectionConnectedBuild)       \
  X(ZelSelectionConnectedDone)        \
  X(ZelSelectionIterateConnectedInit) \
  X(ZelSelectionIterateConnectedNext) \
  X(ZelSelectionIterateConnectedDone) \
  X(ZelConnectedScannerMonitorStart)  \
  X(ZelConnectedScannerMonitorStop)   \
  X(ZelInstallDriverInit)             \
  X(ZelInstallDriverStep)             \
  X(ZelInstallDriverGetLong)          \
  X(ZelInstallDriverSetLong)          \
  X(ZelInstallDriverGetAscii)         \
  X(ZelInstallDriverSetAscii)         \
  X(ZelInstallDriverDone)             \
  X(ZelAutoPipeInit)                  \
  X(ZelAutoPipeOzix)                  \
  X(ZelAutoPipeDone)

namespace Zelkit::Drivers {

// Expands one name list into the table's declarations, while zeldflt_native_methods.cpp expands
// the same list into the definitions, so a name added to the list gets both. Each definition is a
// forwarder with the exact pointer type of the global function. The first call through an entry
// looks the function up in the toolkit library and keeps its address in a function-local static,
// which later calls reuse. Lookup is per entry, so a toolkit that lacks one function raises its
// ZelException only when that entry is called, and a failed lookup is tried again on the next
// call.
struct ZelDflt::NativeMethods {
  // X(ZelDrvSend), for example, declares the member ZelDrvSend, whose type has to agree with
  // decltype(&::ZelDrvSend) in the definition. ScopedImport writes its trampoline into such a
  // member and later puts the saved pointer back, so callers must go through the member on each
  // call: a copied pointer would miss a replacement or outlive it.
  ZELKIT_ZELDFLT_IMPORTS(ZELKIT_DECLARE_IMPORT)
};

}  // namespace Zelkit::Drivers
