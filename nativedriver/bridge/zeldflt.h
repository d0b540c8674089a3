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

  // The toolkit's numbers under the names of its C header: the result codes shared by the
  // three native libraries, tag value types and flags, messages (each also a framework command
  // number) and the tags with a meaning of their own.
  enum Errors : int32_t { ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_ENUMERATOR) };
  using enum ::ZelTagType;
  using enum ::ZelTagFlag;
  using enum ::ZelMessage;
  using enum ::ZelSpecialTag;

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
