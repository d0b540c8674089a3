/*
 * Puts one process-wide mutex around environment creation, release and catalogue queries, and
 * turns negative results into raised errors. A wrapper holds the mutex for a single import call,
 * so a count followed by a fetch is two separate steps to other threads. The result check for
 * handle objects takes their native value and passes it to the constructor that does the work.
 */
#include "nativedriver/imagefile/zel_tiffn.h"

#include <cstddef>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"

namespace Zelkit::Drivers {

// The records cross into the library by address; their layout is the library's header's.
static_assert(sizeof(ZelTiffn::ZelIFFormat) == sizeof(intptr_t) + 32);
// With 8-byte pointers these offsets are 8, 12, 16 and 32 in a 40-byte record.
static_assert(offsetof(ZelTiffn::ZelIFFormat, ucSamplesPerPixel) == sizeof(intptr_t));
static_assert(offsetof(ZelTiffn::ZelIFFormat, dwFlags) == sizeof(intptr_t) + 4);
static_assert(offsetof(ZelTiffn::ZelIFFormat, iDriver) == sizeof(intptr_t) + 8);
static_assert(offsetof(ZelTiffn::ZelIFFormat, ucRestrictOption) == sizeof(intptr_t) + 24);

// Not recursive: code that already holds it must call the import itself and not a wrapper below,
// which would lock it a second time.
std::mutex ZelTiffn::m_Lock;

int32_t ZelTiffn::ZelIFEnvNew(ZELIFENV* lppEnv) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvNew(lppEnv);
}

int32_t ZelTiffn::ZelIFEnvFree(ZELIFENV pEnv) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvFree(pEnv);
}

int32_t ZelTiffn::ZelIFEnvAdd(ZELIFENV pEnv, const char* section) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvAdd(pEnv, section);
}

int32_t ZelTiffn::ZelIFEnvGetCount(ZELIFENV pEnv, int32_t* count) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvGetCount(pEnv, count);
}

int32_t ZelTiffn::ZelIFEnvGetFormatCount(const ZelIFFormat* pFormat, int32_t iTag,
                                         int16_t* lpiCount) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvGetFormatCount(pFormat, iTag, lpiCount);
}

int32_t ZelTiffn::ZelIFEnvGetFormat(const ZelIFFormat* pFormat, int32_t iTag, int16_t iIndex,
                                    char16_t* lpName, void* lpValue) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelIFEnvGetFormatW(pFormat, iTag, iIndex, lpName, lpValue);
}

ZelIFErrCode::ZelIFErrCode(intptr_t handle, int32_t errCode) {
  // If the handle reports 0 or a positive code for a -1 result, nothing is raised; a result of -5
  // is raised as it stands, without asking the handle.
  if (errCode == -1) errCode = ZelTiffn::NativeMethods::ZelIFError(handle);
  if (errCode < 0) RetVal{errCode};
}

ZelIFErrCode::ZelIFErrCode(const ZelIFEnvHandle& handle, int32_t errCode)
    : ZelIFErrCode(handle.Value(), errCode) {}

ZelIFErrCode::ZelIFErrCode(const ZelIFDocHandle& handle, int32_t errCode)
    : ZelIFErrCode(handle.Value(), errCode) {}

}  // namespace Zelkit::Drivers
