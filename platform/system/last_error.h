// The per-thread code of the last failed system call (GetLastError / SetLastError): an errno
// value, 0 for "no error". Also declared by file_version.h.
#pragma once

namespace Zelkit::Platform {

int LastError();
void SetLastError(int code);

}  // namespace Zelkit::Platform
