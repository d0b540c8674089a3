// Replacing a file while others read it: the new content is written to a hidden temporary
// beside the file and renamed over it, so readers that have the old file open keep reading the
// old file and nobody ever sees half of the new one. Writers that read, change and replace a
// file hold an advisory lock on it meanwhile, so two such writers never lose each other's work.
//
// Temporaries carry their writer's process id, and the writer holds a lock on its temporary
// while it writes, so a later write can remove the leftovers of a killed writer without
// touching a temporary still being written or a file that is not ours:
//   .NAME.zeltmp-PID-XXXXXXXX        a document the library creates or rewrites
//   .NAME.zelkit-PID-XXXXXXXX.part   an output of the command-line tool
//
// Header-only: the library and the tool share it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace Zelkit::Tiffn::FileReplacing {

inline constexpr std::string_view kLibraryMark = ".zeltmp-";
inline constexpr std::string_view kToolMark = ".zelkit-";
inline constexpr std::string_view kToolSuffix = ".part";

inline std::string DirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// A symbolic link is replaced by replacing what it points to, so the link stays.
inline std::string ResolveLink(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const auto target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target.string();
}

inline bool RetryFlock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A new hidden temporary beside `path` (mode 0644 less the umask), locked by its writer; the
// descriptor, or -1 with errno set. `temporary` receives its name.
inline int CreateTemporary(const std::string& path, std::string_view mark, std::string_view suffix,
                           std::string* temporary) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir(DirectoryOf(path));
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[40];
    std::snprintf(tail, sizeof tail, "%d-%08x", static_cast<int>(::getpid()),
                  static_cast<unsigned>(random()));
    const std::string name =
        "." + target.filename().string() + std::string(mark) + tail + std::string(suffix);
    const std::string candidate = (dir / name).string();
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
      *temporary = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The writer's process id when `entry` (a directory entry's name) is a temporary of ours, of
// `fileName` only when one is given; 0 otherwise.
inline pid_t WriterOf(std::string_view entry, std::string_view fileName = {}) {
  std::string_view mark = kLibraryMark;
  std::string_view rest;
  if (entry.size() > kToolSuffix.size() && entry.ends_with(kToolSuffix) &&
      entry.rfind(kToolMark) != std::string_view::npos) {
    mark = kToolMark;
    entry.remove_suffix(kToolSuffix.size());
  }
  const size_t at = entry.rfind(mark);
  if (at == std::string_view::npos || at < 2 || entry[0] != '.') return 0;
  if (!fileName.empty() && entry.substr(1, at - 1) != fileName) return 0;
  rest = entry.substr(at + mark.size());
  // PID-XXXXXXXX
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 8) return 0;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 4194304) return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporary at `path` written by `pid` when that writer is gone: no process of that
// id runs, nobody holds the temporary's lock, and it belongs to this user. Temporaries of this
// process are kept: another thread may be writing one.
inline bool RemoveIfStale(const std::string& path, pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held, named;
  bool remove = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Still the file that was checked under that name.
  remove = remove && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
  remove = remove && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return remove;
}

// Removes the stale temporaries of ours in `directory`, those of `fileName` only when given.
// The number removed; an unreadable directory removes nothing.
inline int RemoveStaleTemporaries(const std::string& directory, std::string_view fileName = {}) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = WriterOf(entry->d_name, fileName);
    if (pid && RemoveIfStale((std::filesystem::path(directory) / entry->d_name).string(), pid))
      ++removed;
  }
  ::closedir(dir);
  return removed;
}

// Locks the file now under `path` for a read-modify-replace: another writer may have renamed a
// new file over it while this one waited, so the lock is taken again until it is on the file
// the name holds. The locked descriptor (the lock goes with it), or -1 when there is no regular
// file to lock.
inline int LockCurrentFile(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !RetryFlock(fd, LOCK_EX)) {
      ::close(fd);
      return -1;
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return fd;
    ::close(fd);
  }
}

// Makes a rename in `directory` durable.
inline bool SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

// Gives the descriptor `fd` the permission bits of the file at `path` when there is one.
inline void KeepMode(int fd, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
}

}  // namespace Zelkit::Tiffn::FileReplacing
