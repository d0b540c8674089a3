// ZelDflt: the bridge's binding to the driver toolkit (libzeldfltn): its numbering, the
// once-per-process start-up, the process-wide toolkit lock and the locked driver-load entries.
// The toolkit's functions themselves are reached through the import table
// ZelDflt::NativeMethods (nativedriver/platform/zeldflt_native_methods.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class ZelDflt {
 public:
  struct NativeMethods;

  // Result codes shared by the toolkit, the image-file library and the image-page library.
  enum Errors : int32_t { ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_ENUMERATOR) };

  // Tag value types.
  enum Types : int32_t {
    ZELTAG_BYTE = 1,
    ZELTAG_ASCII = 2,
    ZELTAG_SHORT = 3,
    ZELTAG_LONG = 4,
    ZELTAG_RATIONAL = 5,
  };

  // Choice and tag flags.
  enum Flags : int32_t {
    ZELTAG_ANYCHOICE = 1,
    ZELTAG_UNICODE = 16,
  };

  // Tag-operation messages and special tags.
  enum TagId : int32_t {
    ZEL_DRV_SET_PAINT_CALLBACK = 294,
    ZEL_TAG_GET_LONG = 784,
    ZEL_TAG_GET_RATIONAL = 785,
    ZEL_TAG_GET_ASCII = 786,
    ZEL_TAG_GET_ASCIILEN = 787,
    ZEL_TAG_GET_LENGTH = 788,
    ZEL_TAG_SET_ASCII = 800,
    ZEL_TAG_SET_LONG = 801,
    ZEL_TAG_SET_RATIONAL = 802,
    ZEL_TAG_SET_LENGTH = 803,
    ZEL_TAG_SET_LONG_MANY = 880,
    ZEL_TAG_SET_SHORT_MANY = 881,
    ZEL_TAG_SET_BYTE_MANY = 882,
    TAG_EDRIVER_CALLBACK = 1898,
  };

  // Driver commands.
  enum CommandId : int32_t {
    ZEL_DRV_SETNEXT = 272,
    ZEL_DRV_SETDUP = 273,
    ZEL_DRV_GETNEXT = 274,
    ZEL_DRV_GETDUP = 275,
    ZEL_DRV_SET_DIALOG = 288,
    ZEL_DRV_ABOUT = 289,
    ZEL_DRV_CONFIGURE = 290,
    ZEL_DRV_SET_MORE = 291,
    ZEL_DRV_AREA_DIALOG = 292,
    ZEL_DRV_EXTENDED_DIALOG = 293,
    ZEL_DRV_WIA_DIALOG = 297,
    ZEL_DRV_SZONE = 1315,
  };

  // Further message and tag numbers; each is a framework command number and a toolkit message
  // number at the same time.
  enum Messages : int32_t {
    ZEL_TAG_SET_DEFAULT = 832,
    ZEL_DRV_START_STACK = 1297,
    ZEL_DRV_START_PAGE = 1298,
    ZEL_DRV_START_ZONE = 1299,
    ZEL_DRV_END_STACK = 1329,
    ZEL_DRV_END_PAGE = 1330,
    ZEL_DRV_END_ZONE = 1331,
    ZEL_DRV_START_DATA = 1536,
    ZEL_TAG_CONNECTED_SCANNERS = 1537,
    ZEL_DRV_DATA = 1538,
    ZEL_DRV_FORWARD_TAGS = 1539,
    ZEL_DRV_CUSTOM_COMMAND = 1648,
    ZEL_DRV_PUT_TAG = 1794,
    ZEL_TAG_DOCUMENT_READ = 4884,
  };

  // Starts the toolkit once per process. A failure is raised and leaves the toolkit not
  // started, so the next call tries again. Thread-safe.
  static void Init();

  // The driver-load entries, each under m_Lock (released also when the call fails); they
  // answer the toolkit's result unchanged. `Name` is UTF-8; it crosses in the 8-bit code page.
  static int32_t ZelDrvLoad(void* Root, const std::string& Name, ZelDrvHandle* lDriver,
                            int32_t Param);
  static int32_t ZelDrvLoad(void* Root, ZelDrvEntry Name, ZelDrvHandle* lDriver, int32_t Param);
  static int32_t ZelDrvInitialize(ZelDrvHandle* lDriver, const std::string& Name, int32_t Param);
  static int32_t ZelDrvGetInfo(const char* lpszCompleteName, uint32_t* date, uint32_t* time,
                               char* lpszDescription, int32_t cch, int32_t iScanner,
                               uint32_t* lpdwMS, uint32_t* lpdwLS, char* lpszZeldfltVersion,
                               char* lpszOzixVersion, uint32_t dwFlags);

  // The process-wide toolkit lock: driver loading, initialisation, driver information and
  // the scanner enumeration. Re-entrant.
  static std::recursive_mutex m_Lock;

 private:
  friend struct ZelDfltTestAccess;
  static std::atomic<bool> m_Initialized;
};

}  // namespace Zelkit::Drivers
