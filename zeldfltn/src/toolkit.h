// Internal pieces of the toolkit shared between its source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cabi/boundary.h"
#include "zeldfltn/src/registry.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Toolkit {

// Sends a message to a node the caller resolved. `strict` holds messages from outside the
// pipe to the level rules (a start needs a level of the right depth and a record to fill; an
// end needs the level it closes); messages passed along a pipe are delivered wherever the
// pipe leads.
ZELRESULT Deliver(Node* node, int32_t message, intptr_t param1, intptr_t param2, bool strict);

// Resolves and delivers; ZEL_ERR_HANDLE for a record the toolkit does not know.
ZELRESULT SendTo(ZelDrvHandle* record, int32_t message, intptr_t param1, intptr_t param2);

// The built-in driver "stubdrv".
inline constexpr const char* kStubDriverName = "stubdrv";
ZELRESULT ZELAPI StubDriverMain(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                intptr_t param2);

// Driver names and directories.
bool IsSafeDriverName(const char* name);
std::string DefaultDriverDirectory();
std::optional<std::string> ConfiguredDriverDirectory();
// The driver file for a name: the configured directory first, then the default one; an
// exact file name wins over one that differs in letter case.
std::optional<std::string> FindDriverFile(const std::string& name);
// The dlopen handle of the module holding `address` (a new reference), or nullptr.
void* ModuleOf(const void* address);

// Checks a driver file as data, without loading it: its version note (ZEL_ERR_UNSAFE_DRIVER,
// ZEL_ERR_ZELVERSION) and the structure the loader relies on (ZEL_ERR_EXEHDR_BAD, ZEL_ERR_NOFUNC
// without the entry, ZEL_ERR_CANT_LOAD_DRIVER when unreadable).
ZELRESULT CheckDriverFile(const std::string& path);

// Texts of result codes (UTF-8; every text is ASCII).
std::string ResultText(int32_t code);

// Copies text into a caller buffer of `size` bytes, NUL-terminated; ZEL_ERR_TOOSMALL when cut.
ZELRESULT CopyText(const std::string& text, char* buffer, int32_t size);

inline bool IsStart(int32_t message) {
  return message >= ZEL_DRV_START_STACK && message <= ZEL_DRV_START_ZONE;
}
inline bool IsEnd(int32_t message) {
  return message >= ZEL_DRV_END_STACK && message <= ZEL_DRV_END_ZONE;
}
// The level a start message opens or an end message closes.
inline int LevelOf(int32_t message) {
  return IsStart(message) ? message - ZEL_DRV_START_STACK + 1 : message - ZEL_DRV_END_STACK + 1;
}

void EnsureStarted();

}  // namespace Zelkit::Toolkit
