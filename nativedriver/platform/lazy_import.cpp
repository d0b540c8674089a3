#include "nativedriver/platform/lazy_import.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/system/module.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Drivers::Imports {

namespace {

struct LoadedLibrary {
  void* handle = nullptr;
  std::string failure;  // why it could not be loaded
};

// The native libraries are installed beside the platform library, which every program with
// the bridge has loaded: a library found there is opened by its full path. (Left to the
// loader's search by name, it would be looked for on the run path of whoever calls dlopen, and
// a sanitizer's dlopen interceptor is that caller.) Elsewhere, the loader searches by name.
std::string BesideThePlatformLibrary(const char* library) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Platform::GetModuleFileName), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  const std::string platform = info.dli_fname;
  const size_t slash = platform.rfind('/');
  if (slash == std::string::npos) return {};
  std::string path = platform.substr(0, slash + 1) + library;
  return access(path.c_str(), F_OK) == 0 ? path : std::string();
}

LoadedLibrary Load(const char* library) {
  LoadedLibrary loaded;
  std::string path = BesideThePlatformLibrary(library);
  if (path.empty()) path = library;
  loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) {
    const char* text = dlerror();
    loaded.failure = text != nullptr ? text : path + ": cannot be loaded";
  }
  return loaded;
}

// Each library is loaded once and kept for the life of the process.
std::mutex& LibrariesMutex() {
  static auto* const mutex = new std::mutex();  // never destroyed, like the map
  return *mutex;
}

std::map<std::string, LoadedLibrary>& Libraries() {
  // Never destroyed: calls may come until the process ends.
  static auto* const libraries = new std::map<std::string, LoadedLibrary>();
  return *libraries;
}

const LoadedLibrary& Library(const char* library) {
  std::lock_guard lock(LibrariesMutex());
  auto found = Libraries().find(library);
  if (found == Libraries().end()) found = Libraries().emplace(library, Load(library)).first;
  return found->second;
}

[[noreturn]] void FailToLoad(std::string message) {
  ZelException failure(std::move(message));
  failure.SetErrCode(ZEL_ERR_NOTLOADED);
  throw failure;
}

}  // namespace

void* LibraryFunction(const char* library, const char* name) {
  const LoadedLibrary& loaded = Library(library);
  if (loaded.handle == nullptr)
    FailToLoad(std::string(library) + " cannot be loaded: " + loaded.failure);
  void* function = dlsym(loaded.handle, name);
  if (function == nullptr) FailToLoad(std::string(library) + ": no function " + name);
  return function;
}

bool LibraryLoaded(const char* library) {
  std::lock_guard lock(LibrariesMutex());
  const auto found = Libraries().find(library);
  return found != Libraries().end() && found->second.handle != nullptr;
}

}  // namespace Zelkit::Drivers::Imports
