/*
 * Keeps one error code per thread, so threads never overwrite each other's.
 */
#include "platform/system/last_error.h"

namespace Zelkit::Platform {
namespace {
thread_local int t_lastError = 0;
}

int LastError() {
  return t_lastError;
}
void SetLastError(int code) {
  t_lastError = code;
}

}  // namespace Zelkit::Platform
