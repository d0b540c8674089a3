// Where a document's bytes live: the file system, the caller's I/O callbacks, or memory.
// Streams are positional (read and write at an offset), so several readers of one file (a
// libtiff handle per open page) never disturb each other's position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Tiffn {

class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read (less at the end of the stream), -1 on failure.
  virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
  virtual bool WriteAt(uint64_t offset, const void* buffer, size_t size) = 0;
  virtual int64_t Size() = 0;
  // Makes written data durable.
  virtual bool Sync() { return true; }
  // Cuts the stream to `size` bytes; false where the storage cannot.
  virtual bool Truncate(uint64_t size) {
    (void)size;
    return false;
  }
  // A read-only view of the whole stream when the stream can give one safely (in memory).
  virtual const uint8_t* Map(uint64_t* size) {
    (void)size;
    return nullptr;
  }
  // Whether another writer has put a new file under the stream's name since it was opened.
  virtual bool Replaced() { return false; }
  // Releases the stream; false when the release failed. A second call does nothing.
  virtual bool Close() = 0;

  // The result code and text of the last failure.
  int32_t failureCode = 0;
  std::string failureText;

 protected:
  void Failed(int32_t code, std::string text) {
    failureCode = code;
    failureText = std::move(text);
  }
};

class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override;
  bool WriteAt(uint64_t offset, const void* buffer, size_t size) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  const uint8_t* Map(uint64_t* size) override {
    *size = bytes_.size();
    return bytes_.data();
  }
  bool Close() override { return true; }
  bool Truncate(uint64_t size) override {
    if (size < bytes_.size()) bytes_.resize(size);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Replaces a file as one step: the new content goes into stream(); Commit puts it in place of
// the file. Destroyed without Commit, it removes what it wrote and leaves the file alone.
class Replacement {
 public:
  virtual ~Replacement() = default;
  Stream& stream() { return *stream_; }
  // The stream, for readers that may outlive the replacement (reads then fail).
  const std::shared_ptr<Stream>& sharedStream() const { return stream_; }
  // Whether `current`, a stream opened on the file earlier, reads the file now under the name:
  // false when another writer replaced the file since.
  virtual bool Reads(const Stream& current) const {
    (void)current;
    return true;
  }
  virtual void Commit() = 0;  // throws Error
  // Whether the stream writes the file itself, for storage that cannot rename.
  virtual bool InPlace() const { return false; }

 protected:
  std::shared_ptr<Stream> stream_;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // An existing file; throws Error (ZEL_ERR_OPEN) when it cannot be opened.
  virtual std::unique_ptr<Stream> Open(const std::string& name, bool write) = 0;
  // A new file that takes the name at Commit; until then a file of that name stays as it was
  // (where the storage can rename). New files get mode 0644 less the umask, replaced files keep
  // theirs; the content and the folder are synced before and after the rename.
  // Throws Error (ZEL_ERR_CREAT).
  virtual std::unique_ptr<Replacement> BeginCreate(const std::string& name) = 0;
  // New content for an existing file, written without reading the old one.
  virtual std::unique_ptr<Replacement> BeginReplace(const std::string& name) = 0;
  // New content made from the file's current content: the file stays locked against other
  // rewrites until the replacement goes. Check Reads() before reading a stream opened earlier.
  virtual std::unique_ptr<Replacement> BeginRewrite(const std::string& name) = 0;
  virtual bool Exists(const std::string& name) = 0;
};

// Names are UTF-8 paths.
std::unique_ptr<Storage> MakeFileSystemStorage();
// Names are UTF-8 and cross to the callbacks as UTF-16. fileType and attributes are what the
// callbacks' create and open receive.
std::unique_ptr<Storage> MakeCallerStorage(const ZelIOStruct& io, uint32_t fileType,
                                           int32_t attributes);

// Reads a whole stream into memory, at most `limit` bytes (ZEL_ERR_NOMEM beyond).
std::vector<uint8_t> ReadAll(Stream& stream, uint64_t limit);

}  // namespace Zelkit::Tiffn
