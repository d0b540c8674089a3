// Scanner services that come with a later part of the toolkit: selection, connection
// monitor, installer, automatic pipe. Until then each entry answers that it cannot do the
// work (a negative code, or "not running" for the monitor), so callers end their loops.
#include "zeldfltn/src/toolkit.h"

extern "C" {

// Answers with fixed codes and keeps no state, so the order of calls makes no difference. Entries
// that would begin or advance work return ZEL_ERR_NOT_AVAILABLE, while the closing calls of
// selections, iterations and installs, and the install getters and setters, return ZEL_ERR_HANDLE
// because no handle is given out. Handle, value and text outputs are reset first when their
// pointer is not null, so a caller that ignores the code still reads 0 or an empty string.
ZELRESULT ZELAPI ZelSelectionInit(ZELSELECTION* selection, int32_t, const char*) {
  if (selection != nullptr) *selection = 0;
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionBuild(ZELSELECTION, char* buffer, int32_t length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionDone(ZELSELECTION) {
  return ZEL_ERR_HANDLE;
}
// The driver info is left unwritten, so a caller may read it only after a success code.
ZELRESULT ZELAPI ZelSelectionIterateInit(ZELSELECTION, ZELITERATION* iteration, ZELDRIVERINFO*) {
  if (iteration != nullptr) *iteration = 0;
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionIterateNext(ZELITERATION, ZELDRIVERINFO*) {
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionIterateDone(ZELITERATION) {
  return ZEL_ERR_HANDLE;
}

ZELRESULT ZELAPI ZelSelectionConnectedInit(ZELSELECTION* selection, int32_t) {
  if (selection != nullptr) *selection = 0;
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionConnectedBuild(ZELSELECTION, char* buffer, int32_t length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionConnectedDone(ZELSELECTION) {
  return ZEL_ERR_HANDLE;
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedInit(ZELSELECTION, ZELITERATION* iteration,
                                                  ZELDRIVERINFO*) {
  if (iteration != nullptr) *iteration = 0;
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedNext(ZELITERATION, ZELDRIVERINFO*) {
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedDone(ZELITERATION) {
  return ZEL_ERR_HANDLE;
}

// Unlike the entries around it, this one returns a plain int32_t where 0 means the monitor does
// not run, not success.
int32_t ZELAPI ZelConnectedScannerMonitorStart(int32_t* monitor, ZelConnectionChanged, uint32_t,
                                               intptr_t) {
  if (monitor != nullptr) *monitor = 0;
  return 0;
}
// Clearing the handle and reporting success lets shutdown code call this without knowing whether a
// start worked.
ZELRESULT ZELAPI ZelConnectedScannerMonitorStop(int32_t* monitor) {
  if (monitor != nullptr) *monitor = 0;
  return ZEL_SUCCESS;
}

ZELRESULT ZELAPI ZelInstallDriverInit(uint32_t* hInstall, const char*) {
  if (hInstall != nullptr) *hInstall = 0;
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelInstallDriverStep(uint32_t) {
  return ZEL_ERR_NOT_AVAILABLE;
}
ZELRESULT ZELAPI ZelInstallDriverGetLong(uint32_t, int32_t, int32_t* value) {
  if (value != nullptr) *value = 0;
  return ZEL_ERR_HANDLE;
}
ZELRESULT ZELAPI ZelInstallDriverSetLong(uint32_t, int32_t, int32_t) {
  return ZEL_ERR_HANDLE;
}
ZELRESULT ZELAPI ZelInstallDriverGetAscii(uint32_t, int32_t, char* buffer, int32_t length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return ZEL_ERR_HANDLE;
}
ZELRESULT ZELAPI ZelInstallDriverSetAscii(uint32_t, int32_t, const char*) {
  return ZEL_ERR_HANDLE;
}
ZELRESULT ZELAPI ZelInstallDriverDone(uint32_t) {
  return ZEL_ERR_HANDLE;
}

ZELRESULT ZELAPI ZelAutoPipeInit(void) {
  return ZEL_ERR_NOT_AVAILABLE;
}
// There is no length parameter, so a buffer that is not null must have room for at least the one
// terminating byte written here.
ZELRESULT ZELAPI ZelAutoPipeOzix(ZelDrvHandle*, const TAGLIST*, char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
  return ZEL_ERR_NOT_AVAILABLE;
}
// Succeeds even though ZelAutoPipeInit fails, so cleanup that runs regardless sees no second
// error.
ZELRESULT ZELAPI ZelAutoPipeDone(void) {
  return ZEL_SUCCESS;
}

}  // extern "C"
