// The environment: sections and entries of an INI file. A write reads the file, changes it
// in memory and replaces it with a complete new file (temporary file, fsync, rename) while
// holding an exclusive lock on a lock file beside it; so two processes never lose each
// other's entries and a crash never leaves a half-written file. Reads need no lock: the file
// they open is always a complete one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxValueBytes = 32767;  // results are 16-bit lengths
constexpr const char* kTemporaryInfix = ".tmp.";

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::optional<std::string> EnvironmentPath() {
  if (const char* path = std::getenv("ZELKIT_CONFIG"); path != nullptr && path[0] != '\0')
    return path;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/zelkit/zelkit.ini";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/zelkit/zelkit.ini";
  }
  return std::nullopt;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsSafeName(const char* name) {
  if (name == nullptr) return false;
  size_t length = ::strnlen(name, kMaxNameBytes + 1);
  if (length == 0 || length > kMaxNameBytes) return false;
  if (IsBlank(name[0]) || IsBlank(name[length - 1]) || name[0] == ';' || name[0] == '#')
    return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=') return false;
  }
  return true;
}

bool IsSafeValue(const char* value) {
  size_t length = ::strnlen(value, kMaxValueBytes + 1);
  if (length > kMaxValueBytes) return false;
  return std::strpbrk(value, "\r\n") == nullptr;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The file as lines; what a line means is worked out when it is looked at, so comments and
// lines we do not understand survive every rewrite.
struct IniFile {
  std::vector<std::string> lines;

  static bool SectionName(std::string_view line, std::string_view* name) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    *name = Trim(line.substr(1, line.size() - 2));
    return true;
  }

  static bool Entry(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#' ||
        trimmed.front() == '[') {
      return false;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    *key = Trim(line.substr(0, equals));
    std::string_view rest = line.substr(equals + 1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    *value = rest;
    return true;
  }

  // [begin, end) of the section's lines after its header; begin = npos when absent.
  void FindSection(std::string_view section, size_t* header, size_t* end) const {
    *header = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string_view name;
      if (!SectionName(lines[i], &name)) continue;
      if (*header != std::string::npos) {
        *end = i;
        return;
      }
      if (EqualNoCase(name, section)) *header = i;
    }
    *end = lines.size();
  }

  std::optional<std::string> Get(std::string_view section, std::string_view entry) const {
    size_t header, end;
    FindSection(section, &header, &end);
    if (header == std::string::npos) return std::nullopt;
    for (size_t i = header + 1; i < end; ++i) {
      std::string_view key, value;
      if (Entry(lines[i], &key, &value) && EqualNoCase(key, entry)) return std::string(value);
    }
    return std::nullopt;
  }

  // Returns whether anything changed.
  bool Put(std::string_view section, const char* entry, const char* value) {
    size_t header, end;
    FindSection(section, &header, &end);
    if (entry == nullptr) {
      if (header == std::string::npos) return false;
      lines.erase(lines.begin() + static_cast<ptrdiff_t>(header),
                  lines.begin() + static_cast<ptrdiff_t>(end));
      return true;
    }
    std::string line = std::string(entry) + "=" + (value != nullptr ? value : "");
    if (header == std::string::npos) {
      if (value == nullptr) return false;
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(line);
      return true;
    }
    size_t lastEntry = header;
    for (size_t i = header + 1; i < end; ++i) {
      std::string_view key, old;
      if (!Entry(lines[i], &key, &old)) continue;
      if (EqualNoCase(key, entry)) {
        if (value == nullptr) {
          lines.erase(lines.begin() + static_cast<ptrdiff_t>(i));
          return true;
        }
        // The entry keeps the spelling it was first written with.
        std::string replaced = lines[i].substr(0, lines[i].find('=') + 1) + value;
        if (lines[i] == replaced) return false;
        lines[i] = std::move(replaced);
        return true;
      }
      lastEntry = i;
    }
    if (value == nullptr) return false;
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(lastEntry + 1), line);
    return true;
  }

  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += '\n';
    }
    return text;
  }
};

// The file the settings path names: a symbolic link is followed to its target, so that a
// write replaces the target and keeps the link (a dangling link names the file to create).
// nullopt after too many links.
std::optional<std::string> SettingsTarget(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) return std::nullopt;
    if (next[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  return std::nullopt;
}

// Whether the settings file is absent or a regular file. A device or FIFO in its place is
// refused: reading it could block or never end, and a write would replace it.
bool AbsentOrRegular(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Reads the whole file; an absent file is an empty one. false on a read failure.
bool ReadFile(const std::string& path, IniFile* file) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    if (newline == std::string::npos) newline = text.size();
    file->lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirectories(const std::string& directory) {
  if (directory.empty() || directory == "/" || directory == ".") return true;
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (!MakeDirectories(DirectoryOf(directory))) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

// Replaces `path` with `text`: a temporary file in the same directory, flushed to disk,
// renamed over the old file, then the directory flushed so the rename itself is durable.
bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string directory = DirectoryOf(path);
  std::string temporary = path + kTemporaryInfix + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat old;
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok || ::rename(name.data(), path.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// Temporary files exist only while a writer holds the lock; one found by the lock holder was
// left by a writer that died, and goes.
void RemoveStaleTemporaries(const std::string& path) {
  std::string directory = DirectoryOf(path);
  size_t slash = path.rfind('/');
  std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryInfix;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

ZELRESULT Put(const char* section, const char* entry, const char* value) {
  if (!IsSafeName(section) || (entry != nullptr && !IsSafeName(entry))) return ZEL_ERR_PARAM;
  if (value != nullptr && !IsSafeValue(value)) return ZEL_ERR_PARAM;
  std::optional<std::string> named = EnvironmentPath();
  if (!named) return ZEL_ERR_PUTENV;
  std::optional<std::string> path = SettingsTarget(*named);
  if (!path) return ZEL_ERR_BADPATH;
  if (!AbsentOrRegular(*path)) return ZEL_ERR_BADPATH;
  if (!MakeDirectories(DirectoryOf(*path))) return ZEL_ERR_PUTENV;
  Descriptor lock(::open((*path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return ZEL_ERR_PUTENV;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ZEL_ERR_LOCKED;
  }
  IniFile file;
  if (!ReadFile(*path, &file)) return ZEL_ERR_GETENV;
  if (!file.Put(section, entry, value)) return ZEL_SUCCESS;
  RemoveStaleTemporaries(*path);
  return ReplaceFile(*path, file.Text()) ? ZEL_SUCCESS : ZEL_ERR_PUTENV;
  // The lock goes with the descriptor.
}

ZELRESULT Get(const char* section, const char* entry, char* value, uint16_t maxSize) {
  if (value == nullptr || maxSize == 0) return ZEL_ERR_PARAM;
  value[0] = '\0';
  if (!IsSafeName(section) || !IsSafeName(entry)) return ZEL_ERR_PARAM;
  std::optional<std::string> named = EnvironmentPath();
  if (!named) return ZEL_ERR_GETENV;
  std::optional<std::string> path = SettingsTarget(*named);
  if (!path || !AbsentOrRegular(*path)) return ZEL_ERR_BADPATH;
  IniFile file;
  if (!ReadFile(*path, &file)) return ZEL_ERR_GETENV;
  std::optional<std::string> found = file.Get(section, entry);
  if (!found) return ZEL_ERR_NOTFOUND;
  // A value longer than a 16-bit result can count (written by hand) is not cut silently.
  if (found->size() > kMaxValueBytes) {
    CopyText(*found, value, maxSize);
    return ZEL_ERR_TOOSMALL;
  }
  ZELRESULT copied = CopyText(*found, value, maxSize);
  if (copied < 0) return copied;
  return static_cast<ZELRESULT>(found->size());
}

}  // namespace

std::optional<std::string> EnvironmentFilePath() {
  return EnvironmentPath();
}

}  // namespace Zelkit::Toolkit

extern "C" {

int16_t ZELAPI ZelEnvPut(void* reserved, const char* section, const char* entry,
                         const char* value) {
  (void)reserved;
  return static_cast<int16_t>(Zelkit::CAbi::Guard(
      [&] { return Zelkit::Toolkit::Put(section, entry, value); }, Zelkit::CAbi::kOnlyMemoryFails));
}

int16_t ZELAPI ZelEnvGet(void* reserved, const char* section, const char* entry, char* value,
                         uint16_t maxSize) {
  (void)reserved;
  return static_cast<int16_t>(
      Zelkit::CAbi::Guard([&] { return Zelkit::Toolkit::Get(section, entry, value, maxSize); },
                          [&](const Zelkit::CAbi::Failure&) {
                            if (value != nullptr && maxSize > 0) value[0] = '\0';
                          },
                          Zelkit::CAbi::kOnlyMemoryFails));
}

}  // extern "C"
