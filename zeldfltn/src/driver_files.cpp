// Where driver files are found, and which files are accepted.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/system/elf_check.h"
#include "platform/system/file_version.h"
#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

#ifndef ZELKIT_DRIVER_DIR_FROM_LIB
// Used when the build sets no other path. It is relative to the directory that holds the library.
#define ZELKIT_DRIVER_DIR_FROM_LIB "zelkit/drivers"
#endif

namespace Zelkit::Toolkit {
namespace {

// Turns a driver name into a file path and decides from the file's contents whether it may be
// loaded. A lookup tries the configured directory, set by call or environment, and then the
// default one beside the library. The checks read the version note and the ELF structure as data,
// so a file can be refused before dlopen maps it, and the driver's name and models can be read
// without running its code. The configured directory is shared state under a mutex.
constexpr const char* kDriverSuffix = ".zdr";

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint16_t kMachine = EM_RISCV;
#else
#error "driver files: unknown machine"
#endif

// Guards gConfiguredDirectory, which is read and written under this lock.
std::mutex gDirectoryMutex;
std::optional<std::string> gConfiguredDirectory;  // set by ZelDrvSetDirectory

// stat follows symbolic links, so a link to a regular file is accepted too.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist.
std::string RealDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::optional<std::string> FindIn(const std::string& directory, const std::string& name) {
  if (directory.empty()) return std::nullopt;
  std::string wanted = name + kDriverSuffix;
  std::string exact = directory + "/" + wanted;
  // The exact spelling wins and spares the directory scan.
  if (IsRegularFile(exact)) return exact;
  // Driver names reach us in any letter case (selections report them upper-cased).
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    // "SCALE" finds scale.zdr this way. If several files differ just in letter case, the first
    // regular one in directory order is taken.
    if (::strcasecmp(entry->d_name, wanted.c_str()) == 0) {
      std::string candidate = directory + "/" + entry->d_name;
      if (IsRegularFile(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

// Slashes are refused, so an accepted name is a single path component, and a leading dot rules out
// "." and "..".
bool IsSafeDriverName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  // Reads at most one byte past the longest allowed name, which is enough to tell that a name is
  // too long.
  size_t length = ::strnlen(name, ZEL_MAX_DRIVER_NAME + 1);
  if (length > ZEL_MAX_DRIVER_NAME) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

void* ModuleOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  // RTLD_NOLOAD yields a handle just for a module that is already loaded. A handle from dlopen
  // adds a reference, which the caller releases with dlclose.
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen(nullptr, RTLD_LAZY);  // the main program
  return handle;
}

std::string DefaultDriverDirectory() {
  // Worked out on the first call and kept for the life of the process; C++ makes this
  // initialisation thread-safe.
  static const std::string directory = [] {
    Dl_info info;
    // The address of a function in this library lets dladdr report the library's own file. On
    // failure the empty result makes FindIn find nothing.
    if (dladdr(reinterpret_cast<const void*>(&ZeldfltInit), &info) == 0 ||
        info.dli_fname == nullptr) {
      return std::string();
    }
    std::string libraryDirectory = RealDirectory(DirectoryOf(info.dli_fname));
#ifdef ZELKIT_BUILD_LIB_DIR
    // Running from the build tree: the drivers are in the build's driver output.
    if (libraryDirectory == RealDirectory(ZELKIT_BUILD_LIB_DIR))
      return std::string(ZELKIT_BUILD_DRIVER_DIR);
#endif
    return libraryDirectory + "/" + ZELKIT_DRIVER_DIR_FROM_LIB;
  }();
  return directory;
}

std::optional<std::string> ConfiguredDriverDirectory() {
  {
    // The returned copy is made while the lock is held. The environment is consulted after its
    // release, and just when no directory was set by call.
    std::lock_guard lock(gDirectoryMutex);
    if (gConfiguredDirectory) return gConfiguredDirectory;
  }
  const char* fromEnvironment = std::getenv("ZELKIT_DRIVER_DIR");
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return std::string(fromEnvironment);
  return std::nullopt;
}

std::optional<std::string> FindDriverFile(const std::string& name) {
  if (auto configured = ConfiguredDriverDirectory()) {
    // A driver absent from the configured directory is still looked for in the default one.
    if (auto found = FindIn(*configured, name)) return found;
  }
  return FindIn(DefaultDriverDirectory(), name);
}

ZELRESULT CheckDriverFile(const std::string& path) {
  std::optional<ZelVersionNoteDesc> note = Zelkit::Platform::ReadVersionNote(path);
  if (!note) return ZEL_ERR_UNSAFE_DRIVER;
  // The interface version must match exactly; a newer one is refused like an older one.
  if (note->abiVersion != ZELDFLTN_DRIVER_ABI) return ZEL_ERR_ZELVERSION;
  // The dynamic loader trusts the file it maps: a damaged header, segment or dynamic table
  // faults inside dlopen. So the structure is checked as data first.
  switch (Zelkit::Platform::CheckLoadableElf(path, kMachine, ZEL_DRIVER_ENTRY_SYMBOL)) {
    case Zelkit::Platform::ElfCheck::kSound:
      return ZEL_SUCCESS;
    case Zelkit::Platform::ElfCheck::kUnreadable:
      return ZEL_ERR_CANT_LOAD_DRIVER;
    case Zelkit::Platform::ElfCheck::kNoEntry:
      return ZEL_ERR_NOFUNC;
    default:
      return ZEL_ERR_EXEHDR_BAD;
  }
}

std::optional<DriverMetadata> ReadDriverMetadata(const std::string& path) {
  std::optional<std::vector<uint8_t>> note =
      Zelkit::Platform::ReadZelkitNote(path, ZELKIT_NOTE_TYPE_DRIVER);
  // The note starts with five 32-bit fields, 20 bytes: format, flags, kind, model count and text
  // size. The texts follow.
  if (!note || note->size() < 5 * sizeof(uint32_t)) return std::nullopt;
  uint32_t header[5];
  // Copied out because the byte buffer promises no alignment for 32-bit reads.
  std::memcpy(header, note->data(), sizeof header);
  const uint32_t format = header[0], modelCount = header[3], textBytes = header[4];
  if (format != ZELKIT_DRIVER_NOTE_FORMAT || modelCount > kMaxDriverModels) return std::nullopt;
  const size_t available = note->size() - sizeof header;
  // Keeps end inside the note: a 60-byte note leaves 40 bytes, so a text size of 41 is refused.
  if (textBytes > available) return std::nullopt;
  const char* texts = reinterpret_cast<const char*>(note->data() + sizeof header);
  const char* const end = texts + textBytes;
  // The name, then the models: each must end inside the texts.
  auto next = [&](std::string* out) {
    // The search stops at end, so a text without its terminating zero fails instead of running on.
    const void* nul = std::memchr(texts, '\0', static_cast<size_t>(end - texts));
    if (nul == nullptr) return false;
    out->assign(texts, static_cast<const char*>(nul));
    texts = static_cast<const char*>(nul) + 1;
    return true;
  };
  DriverMetadata metadata;
  metadata.flags = header[1];
  metadata.kind = header[2];
  if (!next(&metadata.name)) return std::nullopt;
  // The count was capped at kMaxDriverModels above, which bounds this allocation.
  metadata.models.resize(modelCount);
  for (std::string& model : metadata.models) {
    if (!next(&model)) return std::nullopt;
  }
  return metadata;
}

// Cuts the text to fit and always terminates it: "scale" into 4 bytes gives "sca" and
// ZEL_ERR_TOOSMALL, while 6 bytes hold it whole. The buffer is usable in both cases.
ZELRESULT CopyText(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return ZEL_ERR_PARAM;
  size_t room = static_cast<size_t>(size) - 1;
  size_t count = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count < text.size() ? ZEL_ERR_TOOSMALL : ZEL_SUCCESS;
}

}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

ZELRESULT ZELAPI ZelDrvSetDirectory(const char* directory) {
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT {
        std::lock_guard lock(gDirectoryMutex);
        // Null drops the setting, so the environment variable and the default apply again.
        if (directory == nullptr) {
          gConfiguredDirectory.reset();
        } else {
          // Bounds the read to PATH_MAX bytes. Whether the directory exists is not checked here; a
          // wrong path shows up later as a driver not found there.
          if (::strnlen(directory, PATH_MAX) >= PATH_MAX) return ZEL_ERR_PARAM;
          gConfiguredDirectory = std::string(directory);
        }
        return ZEL_SUCCESS;
      },
      Zelkit::CAbi::kOnlyMemoryFails);
}

ZELRESULT ZELAPI ZelDrvGetDefaultDirectory(char* buffer, int32_t size) {
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT { return CopyText(DefaultDriverDirectory(), buffer, size); },
      Zelkit::CAbi::kOnlyMemoryFails);
}

}  // extern "C"
