// Operating-system failures as std::system_error in the generic (errno) category.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/system/last_error.h"

namespace Zelkit::Platform {

[[noreturn]] inline void ThrowSystemError(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

// Throws with errno (for calls of the C library).
[[noreturn]] inline void ThrowErrno(const std::string& what) {
  ThrowSystemError(errno, what);
}

// Throws with LastError() (for the Windows-shaped calls of this component).
[[noreturn]] inline void ThrowLastError(const std::string& what) {
  ThrowSystemError(LastError(), what);
}

}  // namespace Zelkit::Platform
