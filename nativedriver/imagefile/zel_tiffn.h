// ZelTiffn: the bridge's binding to the image-file library (libzeltiffn): the numbering its
// calls use, the format query record, the process-wide binding lock with the six locked
// wrappers, and the result check ZelIFErrCode. The library's functions themselves are reached
// through the import tables ZelTiffn::NativeMethods and PdfNativeMethods
// (nativedriver/imagefile/zeltiffn_native_methods.h).
#pragma once

#include <cstdint>
#include <mutex>

// Both native headers define the required-tags record TAGLIST (the same layout); the toolkit's
// comes first and the image-file library's then skips its own.
#include "zeldfltn/zeldfltn.h"
#ifndef ZELKIT_TAGLIST_DEFINED
#define ZELKIT_TAGLIST_DEFINED
#endif
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Drivers {

class ZelIFEnvHandle;
class ZelIFDocHandle;

class ZelTiffn {
 public:
  struct NativeMethods;

  // What a format query asks for.
  enum ZelIFTag : int32_t {
    ZEL_IF_PACKAGE = 101,
    ZEL_IF_COLORFORMAT = 102,
    ZEL_IF_COMPRESSION = 103,
    ZEL_IF_PACKAGE_READ = 104,
    ZEL_IF_REQUIRED = 105,
    ZEL_IF_FEATURES = 106,
    ZEL_IF_SPP = 107,
    ZEL_IF_PHOTO = 108,
    ZEL_IF_BPS = 109,
    ZEL_IF_PACKAGE_READ_ALL = 110,
  };

  // Bits OR-ed into ZelIFFormat::dwFlags.
  enum ZelIFRestriction : uint32_t {
    ZEL_IF_RESTRICTCF_SPP = 4,
    ZEL_IF_RESTRICTCF_PHOTO = 8,
    ZEL_IF_RESTRICTCF_BPS = 16,
    ZEL_IF_RESTRICTCF_ALL = 28,
    ZEL_IF_RESTRICTPARTS_CF = 32,
  };

  // Tag data types.
  enum ZelIFDataType : int32_t {
    ZELT_BYTE = 1,
    ZELT_ASCII = 2,
    ZELT_SHORT = 3,
    ZELT_LONG = 4,
    ZELT_RATIONAL = 5,
    ZELT_TAGORLIST = 6,
    ZELT_UNICODE = 7,
  };

  // Flag bits of an image-file tag. Every tag the bridge creates gets exactly Write.
  enum ZelIFTagFlags : int32_t {
    Write = 1,
    Original = 2,
    Modified = 4,
    Disk = 8,
  };
  // The flag bit of a string tag whose text is held as UTF-16 (the toolkit's ZELTAG_UNICODE).
  static constexpr int32_t UnicodeFlag = 16;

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
