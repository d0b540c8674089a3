// Path of a loaded module (GetModuleFileName).
#pragma once

#include <cstdint>

namespace Zelkit::Platform {

// Writes the path of the shared object that `module` (a dlopen handle, or nullptr for the
// main program) was loaded from into buffer, NUL-terminated and cut to size - 1 bytes.
// Returns the number of bytes written without the NUL; `size` when the path was cut; 0 on
// failure, with LastError() set.
uint32_t GetModuleFileName(void* module, char* buffer, uint32_t size);

}  // namespace Zelkit::Platform
