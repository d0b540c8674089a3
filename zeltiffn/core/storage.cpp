/*
 * Reads and writes documents through two interchangeable back ends, the file system and a caller's
 * own I/O callbacks, and also holds the in-memory stream and a helper that loads a whole stream. A
 * storage opens a Stream, or begins a Replacement whose stream takes the new content; nothing
 * counts as finished until Commit. On the file system Commit is a sync and a rename under a lock,
 * while the callbacks need either creation in place or a copy from a temporary. Streams report
 * trouble through return values plus a recorded code and text, which storages, replacements and
 * ReadAll turn into a thrown Error.
 */
#include "zeltiffn/core/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/text/text.h"
#include "zeltiffn/core/error.h"
#include "zeltiffn/core/file_replacing.h"

namespace Zelkit::Tiffn {
namespace {

std::string SystemText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// An exhausted disk quota (EDQUOT) is reported like a full disk; every other errno becomes the
// general write error.
int32_t WriteCode(int error) {
  return error == ENOSPC || error == EDQUOT ? ZEL_ERR_DISKFULL : ZEL_ERR_WRITE;
}

// ---- File system ---------------------------------------------------------------------------

// Files are read with pread, never mapped: a mapped file that another program truncates kills
// its reader with SIGBUS, while a short read is an ordinary failure. A read that comes back
// short of the size the file had (as far as this stream wrote it) is recorded as a file cut
// short underneath, so the failure says what happened.
class FileStream final : public Stream {
 public:
  // Takes ownership of the descriptor. If fstat fails, knownSize_ stays 0 and short reads pass as
  // an ordinary end of file until a write raises it.
  FileStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) knownSize_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileStream() override { Close(); }

  // Returns the bytes read, which may be fewer than asked at the end of the file, or -1 on a
  // system error. pread leaves the descriptor's own position alone, so the offset is recomputed
  // from `done` on every round.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pread(fd_, static_cast<uint8_t*>(buffer) + done, size - done, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        Failed(ZEL_ERR_READ, SystemText("cannot read " + name_, errno));
        return -1;
      }
      if (n == 0) break;
      done += n;
    }
    // With knownSize_ 1000, a read of 200 at 900 that gets 100 bytes ends at 1000 and is a plain
    // end of file. If the file has since shrunk to 950, the read gets 50 and ends at 950, below
    // 1000, so the failure is recorded; the 50 bytes are still returned.
    if (done < size && offset + done < knownSize_) {
      const int64_t now = Size();
      Failed(ZEL_ERR_READ, name_ + " was cut short while open: it has " + std::to_string(now) +
                               " of its " + std::to_string(knownSize_) + " bytes");
    }
    return static_cast<int64_t>(done);
  }

  bool WriteAt(uint64_t offset, const void* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pwrite(fd_, static_cast<const uint8_t*>(buffer) + done, size - done, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        Failed(WriteCode(errno), SystemText("cannot write " + name_, errno));
        return false;
      }
      done += n;
    }
    // Growth by this stream counts as known size, so later reads of it are checked too. The
    // maximum keeps a write in the middle from lowering it.
    knownSize_ = std::max<uint64_t>(knownSize_, offset + size);
    return true;
  }

  // Asks the system each time instead of returning knownSize_, which is how ReadAt can tell the
  // present size from the expected one.
  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      Failed(ZEL_ERR_READ, SystemText("cannot stat " + name_, errno));
      return -1;
    }
    return st.st_size;
  }

  bool Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
    // Must follow a deliberate shrink, or reads past the new end would be reported as a file cut
    // short by someone else.
    knownSize_ = size;
    return true;
  }

  bool Sync() override {
    if (::fsync(fd_) != 0) {
      Failed(WriteCode(errno), SystemText("cannot sync " + name_, errno));
      return false;
    }
    return true;
  }

  // May be called repeatedly: the destructor calls it again after an explicit close. The
  // descriptor is forgotten even when close fails, because its number may already belong to
  // another file.
  bool Close() override {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

  // True when the name now leads to a different file than the open one, as after another writer's
  // rename. A closed stream, a missing name or a failed stat gives false.
  bool Replaced() override {
    struct stat mine, named;
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::stat(name_.c_str(), &named) == 0 &&
           (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino);
  }

  // Whether this stream reads the file of the descriptor `fd`.
  bool SameFileAs(int fd) const {
    // Inode numbers are unique only within one device, so both values must match.
    struct stat mine, theirs;
    return fd_ >= 0 && fd >= 0 && ::fstat(fd_, &mine) == 0 && ::fstat(fd, &theirs) == 0 &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
  }

 private:
  int fd_;
  std::string name_;
  uint64_t knownSize_ = 0;
};

// The new content goes into a temporary beside the file, renamed over the file by Commit.
// With `lockNow` (a read-modify-replace) the file's lock is held from the start, otherwise only
// around the rename; it goes with the object.
class FileReplacement final : public Replacement {
 public:
  // The link is resolved first so that the temporary lands in the directory of the real file,
  // where a rename stays on one file system. When a lock is wanted it is taken before the
  // temporary is created; a missing target leaves lock_ at -1 without an error.
  FileReplacement(const std::string& name, bool lockNow)
      : name_(name), target_(FileReplacing::ResolveLink(name)) {
    const std::string dir = FileReplacing::DirectoryOf(target_);
    FileReplacing::RemoveStaleTemporaries(dir, std::filesystem::path(target_).filename().string());
    if (lockNow) lock_ = FileReplacing::LockCurrentFile(target_);
    const int fd = FileReplacing::CreateTemporary(target_, FileReplacing::kLibraryMark, "", &temp_);
    if (fd < 0) {
      // errno is saved before Unlock, whose close could overwrite it. Unlock is called by hand
      // because the destructor does not run for an object whose constructor throws.
      const int error = errno;
      Unlock();
      Fail(ZEL_ERR_CREAT, SystemText("cannot create a temporary file beside " + name, error));
    }
    // The new file keeps the permissions of the one it replaces.
    FileReplacing::KeepMode(fd, target_);
    file_ = std::make_shared<FileStream>(fd, temp_);
    stream_ = file_;
  }

  // Without a successful Commit the temporary is deleted and the target stays as it was. The lock
  // is released last.
  ~FileReplacement() override {
    if (!committed_) {
      file_->Close();
      ::unlink(temp_.c_str());
    }
    Unlock();
  }

  // False means `current` was opened on a file that has since lost the name to another one, so its
  // content is not what the lock protects. Without a lock, or for a stream of another kind, there
  // is nothing to compare and the answer is true.
  bool Reads(const Stream& current) const override {
    const auto* file = dynamic_cast<const FileStream*>(&current);
    return lock_ < 0 || !file || file->SameFileAs(lock_);
  }

  // The order matters: the content is synced and closed before the rename, so the name does not
  // come to stand for data that has not reached the disk.
  void Commit() override {
    if (!file_->Sync()) Fail(file_->failureCode, file_->failureText);
    if (!file_->Close()) Fail(ZEL_ERR_WRITE, SystemText("cannot close " + temp_, errno));
    // A rewrite by another process finishes before this file takes the name.
    if (lock_ < 0) lock_ = FileReplacing::LockCurrentFile(target_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      Fail(ZEL_ERR_WRITE, SystemText("cannot replace " + name_, errno));
    // From here the temporary's name is gone, so the destructor must not unlink it.
    committed_ = true;
    // The result is ignored because the new file is already in place under its name.
    FileReplacing::SyncDirectory(FileReplacing::DirectoryOf(target_));
  }

 private:
  void Unlock() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  std::string name_;
  std::string target_;
  std::string temp_;
  std::shared_ptr<FileStream> file_;
  // -1 while no lock is held, either because none was asked for yet or because there was no
  // regular file to lock.
  int lock_ = -1;
  bool committed_ = false;
};

// A new file the caller's I/O creates in place: the callbacks cannot rename.
class DirectCreation final : public Replacement {
 public:
  explicit DirectCreation(std::unique_ptr<Stream> stream) { stream_ = std::move(stream); }
  bool InPlace() const override { return true; }
  void Commit() override {
    if (!stream_->Close()) Fail(ZEL_ERR_CLOSE, "cannot close the new file");
  }
};

// Creating and replacing both lock only around the rename; a rewrite locks from the start, since
// its new content depends on the old.
class FileSystemStorage final : public Storage {
 public:
  std::unique_ptr<Stream> Open(const std::string& name, bool write) override {
    const int fd = ::open(name.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) Fail(ZEL_ERR_OPEN, SystemText("cannot open " + name, errno));
    struct stat st;
    // The check is made on the open descriptor, not the name, so it covers the very file that will
    // be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail(ZEL_ERR_OPEN, name + " is not a regular file");
    }
    return std::make_unique<FileStream>(fd, name);
  }

  std::unique_ptr<Replacement> BeginCreate(const std::string& name) override {
    return std::make_unique<FileReplacement>(name, false);
  }

  std::unique_ptr<Replacement> BeginReplace(const std::string& name) override {
    return std::make_unique<FileReplacement>(name, false);
  }

  std::unique_ptr<Replacement> BeginRewrite(const std::string& name) override {
    return std::make_unique<FileReplacement>(name, true);
  }

  // Follows links and accepts any kind of entry, so a directory exists here although Open refuses
  // it, and a dangling link does not.
  bool Exists(const std::string& name) override {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
  }
};

// ---- Caller I/O ----------------------------------------------------------------------------

class CallerStream final : public Stream {
 public:
  CallerStream(const ZelIOStruct& io, int32_t hand, std::string name)
      : io_(io), hand_(hand), name_(std::move(name)) {}
  ~CallerStream() override { Close(); }

  // The callbacks take 32-bit lengths, so a large request goes out in pieces of at most 1 GiB: 2.5
  // GiB becomes 1, 1 and 0.5. A callback result of 0 ends the read early without a failure.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
    if (!SeekTo(offset)) return -1;
    size_t done = 0;
    while (done < size) {
      const int32_t want = static_cast<int32_t>(std::min<size_t>(size - done, 1 << 30));
      const int32_t n = io_.read(hand_, static_cast<uint8_t*>(buffer) + done, want);
      // A count above `want` is refused as well, since it would push `done` past `size` and make
      // the remaining length wrap around.
      if (n < 0 || n > want) {
        position_ = -1;
        Failed(ZEL_ERR_READ, "the caller's read of " + name_ + " failed");
        return -1;
      }
      if (n == 0) break;
      done += n;
    }
    // Tracking the position saves seeks: after 8 bytes read at offset 0, a read at 8 goes straight
    // to the callback.
    position_ += static_cast<int64_t>(done);
    return static_cast<int64_t>(done);
  }

  bool WriteAt(uint64_t offset, const void* buffer, size_t size) override {
    if (!SeekTo(offset)) return false;
    size_t done = 0;
    while (done < size) {
      const int32_t want = static_cast<int32_t>(std::min<size_t>(size - done, 1 << 30));
      const int32_t rc = io_.write(hand_, static_cast<const uint8_t*>(buffer) + done, want);
      // Unlike in reading, a result that is not negative counts as the whole piece written, not as
      // a byte count.
      if (rc < 0) {
        position_ = -1;
        Failed(rc == ZEL_ERR_DISKFULL ? ZEL_ERR_DISKFULL : ZEL_ERR_WRITE,
               "the caller's write of " + name_ + " failed");
        return false;
      }
      done += want;
    }
    position_ += static_cast<int64_t>(done);
    if (position_ > size_) size_ = position_;
    return true;
  }

  // Learns the size by seeking to the end (origin 2) and taking the returned offset, then caches
  // it. The seek moves the caller's file position, so position_ has to follow.
  int64_t Size() override {
    if (size_ >= 0) return size_;
    const int32_t end = io_.seek(hand_, 0, 2);
    if (end < 0) {
      position_ = -1;
      Failed(ZEL_ERR_SEEK, "the caller's seek in " + name_ + " failed");
      return -1;
    }
    position_ = end;
    size_ = end;
    return end;
  }

  bool Close() override {
    if (hand_ <= 0) return true;
    const int32_t rc = io_.close(hand_);
    hand_ = 0;
    return rc >= 0;
  }

 private:
  // The seek callback takes a signed 32-bit offset, so a start beyond INT32_MAX is refused before
  // any call. After a failed seek the position is unknown, and -1 forces a real seek next time.
  bool SeekTo(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT32_MAX)) {
      Failed(ZEL_ERR_SEEK, "offset beyond the reach of the caller's I/O");
      return false;
    }
    if (position_ == static_cast<int64_t>(offset)) return true;
    const int32_t rc = io_.seek(hand_, static_cast<int32_t>(offset), 0);
    if (rc < 0) {
      position_ = -1;
      Failed(ZEL_ERR_SEEK, "the caller's seek in " + name_ + " failed");
      return false;
    }
    position_ = static_cast<int64_t>(offset);
    return true;
  }

  ZelIOStruct io_;
  // Positive while open; 0 once closed, which makes a second Close harmless.
  int32_t hand_;
  std::string name_;
  int64_t position_ = -1;
  int64_t size_ = -1;
};

// Declared ahead because the replacement keeps a reference to the storage, while the storage
// creates replacements.
class CallerStorage;

class CallerReplacement final : public Replacement {
 public:
  CallerReplacement(CallerStorage& storage, std::string name);
  ~CallerReplacement() override;
  void Commit() override;

 private:
  // The storage must outlive the replacement, whose destructor may still call it.
  CallerStorage& storage_;
  // Must stay declared before tempName_, which is built from it during construction.
  std::string name_;
  std::string tempName_;
  bool done_ = false;
};

class CallerStorage final : public Storage {
 public:
  CallerStorage(const ZelIOStruct& io, uint32_t fileType, int32_t attributes)
      : io_(io), fileType_(fileType), attributes_(attributes) {}

  std::unique_ptr<Stream> Open(const std::string& name, bool write) override {
    // Access in bits 0-3 (1 read, 3 read and write), the caller's share bits kept in 4-7.
    const int32_t attribute = (write ? 3 : 1) | (attributes_ & ZEL_IF_OPEN_SHARE_MASK);
    const std::u16string wide = Platform::Text::ToUtf16(name);
    const int32_t hand = io_.open(wide.c_str(), fileType_, 0, 0, attribute);
    if (hand <= 0) Fail(ZEL_ERR_OPEN, "the caller's I/O cannot open " + name);
    return std::make_unique<CallerStream>(io_, hand, name);
  }

  // A new empty file (replacing one of the same name); throws Error (ZEL_ERR_CREAT).
  std::unique_ptr<Stream> Create(const std::string& name) {
    const std::u16string wide = Platform::Text::ToUtf16(name);
    const int32_t hand =
        io_.create(wide.c_str(), fileType_, 0, 0, 3 | (attributes_ & ZEL_IF_OPEN_SHARE_MASK));
    if (hand <= 0) Fail(ZEL_ERR_CREAT, "the caller's I/O cannot create " + name);
    // A created stream may be write-only; reopen it for reading and writing.
    io_.close(hand);
    // A failed reopening is reported as ZEL_ERR_CREAT, so callers of Create see one code whichever
    // step failed.
    try {
      return Open(name, true);
    } catch (const Error&) {
      Fail(ZEL_ERR_CREAT, "the caller's I/O cannot reopen the new file " + name);
    }
  }

  std::unique_ptr<Replacement> BeginCreate(const std::string& name) override {
    return std::make_unique<DirectCreation>(Create(name));
  }

  std::unique_ptr<Replacement> BeginReplace(const std::string& name) override {
    return std::make_unique<CallerReplacement>(*this, name);
  }

  // Same as a replacement: no lock is taken on this path, unlike in FileSystemStorage.
  std::unique_ptr<Replacement> BeginRewrite(const std::string& name) override {
    return BeginReplace(name);
  }

  // Existence is tested by opening for reading, so a file the callbacks cannot open counts as
  // absent.
  bool Exists(const std::string& name) override {
    const std::u16string wide = Platform::Text::ToUtf16(name);
    const int32_t hand =
        io_.open(wide.c_str(), fileType_, 0, 0, 1 | (attributes_ & ZEL_IF_OPEN_SHARE_MASK));
    if (hand <= 0) return false;
    io_.close(hand);
    return true;
  }

  void Unlink(const std::string& name) {
    const std::u16string wide = Platform::Text::ToUtf16(name);
    io_.unlink(wide.c_str(), 0);
  }

 private:
  ZelIOStruct io_;
  uint32_t fileType_;
  int32_t attributes_;
};

// The callbacks cannot rename, so the new content is first written and read back under a
// temporary name and only then copied over the file; the temporary goes only after the copy
// succeeded, so a failure while copying leaves a complete copy behind.
CallerReplacement::CallerReplacement(CallerStorage& storage, std::string name)
    : storage_(storage), name_(std::move(name)), tempName_(name_ + ".zeltmp") {
  stream_ = storage_.Create(tempName_);
}

CallerReplacement::~CallerReplacement() {
  if (stream_) stream_->Close();
  if (!done_) storage_.Unlink(tempName_);
}

void CallerReplacement::Commit() {
  Stream& temp = *stream_;
  // Measured before the target is created, so a failure here leaves the old file untouched.
  const int64_t size = temp.Size();
  if (size < 0) Fail(temp.failureCode, temp.failureText);
  auto target = storage_.Create(name_);
  // Copies in pieces of 1 MiB; 2.5 MiB takes three rounds, the last one half full.
  std::vector<uint8_t> chunk(1 << 20);
  for (int64_t offset = 0; offset < size;) {
    const int64_t n =
        temp.ReadAt(offset, chunk.data(), std::min<int64_t>(chunk.size(), size - offset));
    // A read of 0 bytes before `size` is reached is a failure too; otherwise the loop would never
    // advance.
    if (n <= 0)
      Fail(ZEL_ERR_READ, "cannot read back " + tempName_ + "; the new content is kept there");
    if (!target->WriteAt(offset, chunk.data(), n))
      Fail(target->failureCode, target->failureText + "; the new content is kept in " + tempName_);
    offset += n;
  }
  if (!target->Close())
    Fail(ZEL_ERR_CLOSE, "cannot close " + name_ + "; the new content is kept in " + tempName_);
  // The temporary is closed before it is unlinked. `temp` refers to the object stream_ holds and
  // must not be used after the reset.
  temp.Close();
  stream_.reset();
  storage_.Unlink(tempName_);
  done_ = true;
}

}  // namespace

// The first test also keeps the subtraction from wrapping. With 10 bytes held, a read of 5 at
// offset 8 returns 2.
int64_t MemoryStream::ReadAt(uint64_t offset, void* buffer, size_t size) {
  if (offset >= bytes_.size()) return 0;
  const size_t n = std::min<size_t>(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  return static_cast<int64_t>(n);
}

bool MemoryStream::WriteAt(uint64_t offset, const void* buffer, size_t size) {
  if (offset + size > bytes_.size()) {
    // Growth stops at 16 GiB; a write ending exactly there is still accepted.
    if (offset + size > (uint64_t{1} << 34)) {
      Failed(ZEL_ERR_NOMEM, "memory stream too large");
      return false;
    }
    bytes_.resize(offset + size);
  }
  std::memcpy(bytes_.data() + offset, buffer, size);
  return true;
}

std::unique_ptr<Storage> MakeFileSystemStorage() {
  return std::make_unique<FileSystemStorage>();
}

std::unique_ptr<Storage> MakeCallerStorage(const ZelIOStruct& io, uint32_t fileType,
                                           int32_t attributes) {
  return std::make_unique<CallerStorage>(io, fileType, attributes);
}

// The limit is inclusive and checked before memory is allocated. The result is cut to the bytes
// that actually arrived.
std::vector<uint8_t> ReadAll(Stream& stream, uint64_t limit) {
  const int64_t size = stream.Size();
  if (size < 0) Fail(stream.failureCode ? stream.failureCode : ZEL_ERR_READ, stream.failureText);
  if (static_cast<uint64_t>(size) > limit) Fail(ZEL_ERR_NOMEM, "file too large to load");
  std::vector<uint8_t> bytes(size);
  const int64_t n = stream.ReadAt(0, bytes.data(), bytes.size());
  if (n < 0) Fail(stream.failureCode, stream.failureText);
  bytes.resize(n);
  return bytes;
}

}  // namespace Zelkit::Tiffn
