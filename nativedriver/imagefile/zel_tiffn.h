// ZelTiffn: the bridge's binding to the image-file library (libzeltiffn): the numbering its
// calls use, the format query record, the process-wide binding lock with the six locked
// wrappers, and the result check ZelIFErrCode. The library's functions themselves are reached
// through the import tables ZelTiffn::NativeMethods and PdfNativeMethods
// (nativedriver/platform/zeltiffn_native_methods.h).
#pragma once

#include <cstdint>
#include <mutex>

#include "zeldfltn/zeldfltn.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Drivers {

class ZelIFEnvHandle;
class ZelIFDocHandle;

class ZelTiffn {
 public:
  struct NativeMethods;

  // The library's numbers under the names of its C header: what a format query asks for,
  // the restriction bits of ZelIFFormat::dwFlags and the tag data types.
  using enum ::ZelIFTag;
  using enum ::ZelIFRestriction;
  using enum ::ZelIFDataType;

  // Flag bits of an image-file tag. Every tag the bridge creates gets exactly Write.
  static constexpr int32_t Write = ZELT_FLAG_WRITE;
  static constexpr int32_t Disk = ZELT_FLAG_DISK;
  // The flag bit of a string tag whose text is held as UTF-16 (the toolkit's ZELTAG_UNICODE).
  static constexpr int32_t UnicodeFlag = ZELT_FLAG_UNICODE;
  static_assert(UnicodeFlag == ::ZELTAG_UNICODE);

  // The format query record (start zero-filled, set only what the query needs).
  using ZelIFFormat = ::ZelIFFormat;

  // The binding lock: serialises environment creation and release and the catalogue queries.
  static std::mutex m_Lock;

  // Each calls the import of the same name under m_Lock and answers its result unchanged.
  static int32_t ZelIFEnvNew(ZELIFENV* lppEnv);
  static int32_t ZelIFEnvFree(ZELIFENV pEnv);
  static int32_t ZelIFEnvAdd(ZELIFENV pEnv, const char* section);
  static int32_t ZelIFEnvGetCount(ZELIFENV pEnv, int32_t* count);
  static int32_t ZelIFEnvGetFormatCount(const ZelIFFormat* pFormat, int32_t iTag,
                                        int16_t* lpiCount);
  // Calls ZelIFEnvGetFormatW.
  static int32_t ZelIFEnvGetFormat(const ZelIFFormat* pFormat, int32_t iTag, int16_t iIndex,
                                   char16_t* lpName, void* lpValue);
};

// The result check of an image-file call, made on the handle the call was made on. A result of
// exactly -1 means "ask the handle": it is replaced by ZelIFError(handle). A negative code is
// then raised through RetVal without a driver; zero and positive results pass silently.
//
//   ZelIFErrCode{*doc, NativeMethods::ZelIFDocOpen(doc->Value())};
struct ZelIFErrCode {
  ZelIFErrCode(intptr_t handle, int32_t errCode);
  ZelIFErrCode(const ZelIFEnvHandle& handle, int32_t errCode);
  ZelIFErrCode(const ZelIFDocHandle& handle, int32_t errCode);
};

}  // namespace Zelkit::Drivers
