// The image-page library is loaded the first time the bridge calls it, not with the bridge: a
// program that only reads files or drives scanners never maps it nor runs its start-up code
// (the kernels' CPU detection among it). Each entry starts as a forwarder that looks up the
// library's function once and calls it; a test may still swap any entry for a fake.
#include "nativedriver/platform/zelmdln_native_methods.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/system/module.h"
#include "zelcore/exceptions.h"

namespace Zelkit {

static_assert(ZelmSettings::ZelmDln::SmoothingOn == 500, "every averaging flag");

namespace {

struct LoadedLibrary {
  void* handle = nullptr;
  std::string failure;  // why it could not be loaded
};

// The image-page library is installed beside the platform library, which every program with
// the bridge has loaded: it is opened there by its full path. (Left to the loader's search by
// name, it would be looked for on the run path of whoever calls dlopen, and a sanitizer's dlopen
// interceptor is that caller.) Elsewhere, the loader searches for it by name.
std::string BesideThePlatformLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Platform::GetModuleFileName), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  const std::string platform = info.dli_fname;
  const size_t slash = platform.rfind('/');
  if (slash == std::string::npos) return {};
  std::string path = platform.substr(0, slash + 1) + ZELKIT_ZELMDLN_LIBRARY;
  return access(path.c_str(), F_OK) == 0 ? path : std::string();
}

const LoadedLibrary& ImagePageLibrary() {
  static const LoadedLibrary library = [] {
    LoadedLibrary loaded;
    std::string path = BesideThePlatformLibrary();
    if (path.empty()) path = ZELKIT_ZELMDLN_LIBRARY;
    loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
      const char* text = dlerror();
      loaded.failure = text != nullptr ? text : path + ": cannot be loaded";
    }
    return loaded;
  }();
  return library;
}

[[noreturn]] void FailToLoad(std::string message) {
  Drivers::ZelException failure(std::move(message));
  failure.SetErrCode(ZEL_ERR_NOTLOADED);
  throw failure;
}

void* ImagePageFunction(const char* name) {
  const LoadedLibrary& library = ImagePageLibrary();
  if (library.handle == nullptr)
    FailToLoad("the image-page library cannot be loaded: " + library.failure);
  void* function = dlsym(library.handle, name);
  if (function == nullptr) FailToLoad(std::string(ZELKIT_ZELMDLN_LIBRARY ": no function ") + name);
  return function;
}

}  // namespace

// A captureless generic lambda converts to the entry's exact function-pointer type.
#define ZELKIT_DEFINE_LAZY_IMPORT(table, name)                                                  \
  decltype(&::name) table::name = [](auto... arguments) {                                       \
    static const auto function = reinterpret_cast<decltype(&::name)>(ImagePageFunction(#name)); \
    return function(arguments...);                                                              \
  };
#define ZELKIT_DEFINE_SETTINGS_IMPORT(name) ZELKIT_DEFINE_LAZY_IMPORT(ZelmSettings::ZelmDln, name)
#define ZELKIT_DEFINE_PALETTE_IMPORT(name) ZELKIT_DEFINE_LAZY_IMPORT(ZelmPalette::ZelmDln, name)
#define ZELKIT_DEFINE_PAGE_IMPORT(name) ZELKIT_DEFINE_LAZY_IMPORT(ZelmPageWrapper::ZelmDln, name)
ZELKIT_ZELM_SETTINGS_IMPORTS(ZELKIT_DEFINE_SETTINGS_IMPORT)
ZELKIT_ZELM_PALETTE_IMPORTS(ZELKIT_DEFINE_PALETTE_IMPORT)
ZELKIT_ZELM_PAGE_IMPORTS(ZELKIT_DEFINE_PAGE_IMPORT)
#undef ZELKIT_DEFINE_PAGE_IMPORT
#undef ZELKIT_DEFINE_PALETTE_IMPORT
#undef ZELKIT_DEFINE_SETTINGS_IMPORT
#undef ZELKIT_DEFINE_LAZY_IMPORT

std::atomic<bool> ZelmPageWrapper::ZelmDln::m_Initialized{false};

}  // namespace Zelkit
