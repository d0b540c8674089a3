#include "nativedriver/bridge/zeldflt.h"

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/platform/lazy_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {

std::recursive_mutex ZelDflt::m_Lock;
std::atomic<bool> ZelDflt::m_Initialized{false};

namespace {
// Serialises the start-up only; m_Lock stays free for the driver calls.
std::mutex initMutex;

// The application's driver directory (SetZelhomeDir) is where the toolkit looks first for
// drivers loaded by name, so a driver listed from there also loads. Set on the toolkit
// directly, outside the import table: it is configuration, not a driver call. The toolkit is
// loaded on the bridge's first call into it; until then it has nothing to be told unless a
// directory is set (a toolkit that starts later starts without one).
[[maybe_unused]] const bool kToolkitFollowsZelhomeDir = [] {
  FollowZelhomeDir([](const std::optional<std::string>& directory) {
    const bool set = directory && !directory->empty();
    if (!set && !Imports::LibraryLoaded(ZELKIT_ZELDFLTN_LIBRARY)) return;
    using SetDirectory = decltype(&::ZelDrvSetDirectory);
    static const auto setDirectory = reinterpret_cast<SetDirectory>(
        Imports::LibraryFunction(ZELKIT_ZELDFLTN_LIBRARY, "ZelDrvSetDirectory"));
    setDirectory(set ? directory->c_str() : nullptr);
  });
  return true;
}();
}  // namespace

void ZelDflt::Init() {
  if (m_Initialized.load(std::memory_order_acquire)) return;
  std::lock_guard lock(initMutex);
  if (m_Initialized.load(std::memory_order_relaxed)) return;
  RetVal{NativeMethods::ZeldfltInit()};
  m_Initialized.store(true, std::memory_order_release);
}

int32_t ZelDflt::ZelDrvLoad(void* Root, const std::string& Name, ZelDrvHandle* lDriver,
                            int32_t Param) {
  const std::string ansiName = Platform::Text::ToAnsi(Name);
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelDrvLoad(Root, ansiName.c_str(), lDriver, Param);
}

int32_t ZelDflt::ZelDrvLoad(void* Root, ZelDrvEntry Name, ZelDrvHandle* lDriver, int32_t Param) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelDrvLoad(Root, reinterpret_cast<const void*>(Name), lDriver, Param);
}

int32_t ZelDflt::ZelDrvInitialize(ZelDrvHandle* lDriver, const std::string& Name, int32_t Param) {
  const std::string ansiName = Platform::Text::ToAnsi(Name);
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelDrvInitialize(lDriver, ansiName.c_str(), Param);
}

int32_t ZelDflt::ZelDrvGetInfo(const char* lpszCompleteName, uint32_t* date, uint32_t* time,
                               char* lpszDescription, int32_t cch, int32_t iScanner,
                               uint32_t* lpdwMS, uint32_t* lpdwLS, char* lpszZeldfltVersion,
                               char* lpszOzixVersion, uint32_t dwFlags) {
  std::lock_guard lock(m_Lock);
  return NativeMethods::ZelDrvGetInfo(lpszCompleteName, date, time, lpszDescription, cch, iScanner,
                                      lpdwMS, lpdwLS, lpszZeldfltVersion, lpszOzixVersion, dwFlags);
}

}  // namespace Zelkit::Drivers
