#include "platform/system/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system/last_error.h"

namespace Zelkit::Platform {
namespace {

struct LinkMapSearch {
  const link_map* head;
  const void* wanted;
  const link_map* found;
};

// The first entry of the loader's list: the main program. It lives as long as the process.
const link_map* MainLinkMap() {
  static const link_map* const head = [] {
    const link_map* map = nullptr;
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self == nullptr || dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) return map;
    while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
    return map;
  }();
  return head;
}

// A dlopen handle is the loader's link_map of the module. Before touching it, make sure it
// is one: walk the loader's list while dl_iterate_phdr holds the loader lock, so a forged
// or stale handle is refused instead of dereferenced.
int FindLinkMap(dl_phdr_info* /*info*/, size_t /*size*/, void* data) {
  auto* search = static_cast<LinkMapSearch*>(data);
  for (const link_map* map = search->head; map != nullptr; map = map->l_next) {
    if (map == search->wanted) {
      search->found = map;
      break;
    }
  }
  return 1;  // one pass over the list is enough
}

// The kernel's absolute path of the mapping that holds `address`, from /proc/self/maps.
std::string MappedPath(const void* address) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return {};
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::string path;
  char line[PATH_MAX + 128];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0;
    int nameAt = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &nameAt) < 2) continue;
    if (wanted < start || wanted >= end || nameAt == 0 || line[nameAt] != '/') continue;
    path = line + nameAt;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    break;
  }
  std::fclose(maps);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() >= kDeleted.size() && path.ends_with(kDeleted)) return {};
  return path;
}

// Path of a module: the loader's name when absolute, else the mapped file's path (a module
// opened by a relative name), else the name made absolute.
std::string ModulePath(const link_map* map) {
  std::string name = map->l_name != nullptr ? map->l_name : "";
  if (!name.empty() && name.front() == '/') return name;
  std::string mapped = MappedPath(map->l_ld);
  if (!mapped.empty()) return mapped;
  if (name.empty()) return {};
  char resolved[PATH_MAX];
  return ::realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : name;
}

std::string MainProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

uint32_t GetModuleFileName(void* module, char* buffer, uint32_t size) {
  std::string path;
  if (module == nullptr) {
    path = MainProgramPath();
  } else {
    LinkMapSearch search{MainLinkMap(), module, nullptr};
    dl_iterate_phdr(FindLinkMap, &search);
    if (search.found == nullptr) {
      SetLastError(EINVAL);  // not the handle of a loaded module
      return 0;
    }
    // The main program's own entry carries no name.
    path = search.found->l_name != nullptr && search.found->l_name[0] != '\0'
               ? ModulePath(search.found)
               : MainProgramPath();
  }
  if (path.empty()) {
    SetLastError(ENOENT);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERANGE);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERANGE);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size() + 1);
  SetLastError(0);
  return static_cast<uint32_t>(path.size());
}

}  // namespace Zelkit::Platform
