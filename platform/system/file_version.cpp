#include "platform/system/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/system/last_error.h"

namespace Zelkit::Platform {
namespace {

// Bounds for what the reader is willing to load from a file it does not trust.
constexpr uint64_t kMaxTableBytes = 4u << 20;  // a section or program header table
constexpr uint64_t kMaxNoteBytes = 1u << 20;   // one note section or segment

constexpr uint32_t kElfNote = 7;   // SHT_NOTE
constexpr uint32_t kLoadNote = 4;  // PT_NOTE
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kBlockMagic = 0x315A5654;  // "TVZ1": our version information block

// What GetFileVersionInfo fills and VerQueryValue reads.
struct VersionBlock {
  uint32_t length;
  uint32_t magic;
  FixedFileInfo fixed;
  ZelVersionNoteDesc note;
};

enum class ReadResult { kFound, kNoNote, kMalformed };

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads an ELF file through pread, refusing any range outside the file.
class ElfReader {
 public:
  ElfReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  ReadResult Find(uint32_t type, std::vector<uint8_t>* desc) {
    type_ = type;
    uint8_t ident[16];
    if (!Read(0, ident, sizeof ident)) return ReadResult::kMalformed;
    if (std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0)
      return ReadResult::kMalformed;
    if (ident[4] != 1 && ident[4] != 2) return ReadResult::kMalformed;
    if (ident[5] != 1 && ident[5] != 2) return ReadResult::kMalformed;
    if (ident[6] != 1) return ReadResult::kMalformed;
    is64_ = ident[4] == 2;
    bigEndian_ = ident[5] == 2;

    uint8_t header[64];
    if (!Read(0, header, is64_ ? 64 : 52)) return ReadResult::kMalformed;
    Header h;
    if (is64_) {
      h.phoff = U64(header + 32);
      h.shoff = U64(header + 40);
      h.phentsize = U16(header + 54);
      h.phnum = U16(header + 56);
      h.shentsize = U16(header + 58);
      h.shnum = U16(header + 60);
    } else {
      h.phoff = U32(header + 28);
      h.shoff = U32(header + 32);
      h.phentsize = U16(header + 42);
      h.phnum = U16(header + 44);
      h.shentsize = U16(header + 46);
      h.shnum = U16(header + 48);
    }

    bool malformed = false;
    const ReadResult sections = FindInSections(h, desc);
    if (sections == ReadResult::kFound) return sections;
    malformed |= sections == ReadResult::kMalformed;
    const ReadResult segments = FindInSegments(h, desc);
    if (segments == ReadResult::kFound) return segments;
    malformed |= segments == ReadResult::kMalformed;
    return malformed ? ReadResult::kMalformed : ReadResult::kNoNote;
  }

 private:
  struct Header {
    uint64_t phoff = 0, shoff = 0;
    uint64_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
  };

  bool Read(uint64_t offset, void* buffer, uint64_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

  bool ReadTable(uint64_t offset, uint64_t entrySize, uint64_t count,
                 std::vector<uint8_t>* table) const {
    if (count == 0) return true;
    if (entrySize == 0 || count > kMaxTableBytes / entrySize) return false;
    table->resize(entrySize * count);
    return Read(offset, table->data(), table->size());
  }

  uint16_t U16(const uint8_t* p) const {
    return bigEndian_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
                      : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(const uint8_t* p) const {
    return bigEndian_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                      : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  uint64_t U64(const uint8_t* p) const {
    const uint64_t first = U32(p), second = U32(p + 4);
    return bigEndian_ ? first << 32 | second : second << 32 | first;
  }

  ReadResult FindInSections(const Header& h, std::vector<uint8_t>* desc) {
    if (h.shoff == 0) return ReadResult::kNoNote;
    const uint64_t minEntry = is64_ ? 64 : 40;
    if (h.shentsize < minEntry) return ReadResult::kMalformed;
    uint64_t count = h.shnum;
    if (count == 0) {
      // Extended numbering: the real count is the size field of section 0.
      std::vector<uint8_t> first;
      if (!ReadTable(h.shoff, h.shentsize, 1, &first)) return ReadResult::kMalformed;
      count = is64_ ? U64(first.data() + 32) : U32(first.data() + 20);
    }
    return FindInTable({h.shoff, h.shentsize, count, kElfNote, 4,
                        is64_ ? FieldOffsets{24, 32, 48} : FieldOffsets{16, 20, 32}},
                       desc);
  }

  ReadResult FindInSegments(const Header& h, std::vector<uint8_t>* desc) {
    if (h.phoff == 0 || h.phnum == 0) return ReadResult::kNoNote;
    if (h.phentsize < (is64_ ? 56u : 32u)) return ReadResult::kMalformed;
    return FindInTable({h.phoff, h.phentsize, h.phnum, kLoadNote, 0,
                        is64_ ? FieldOffsets{8, 32, 48} : FieldOffsets{4, 16, 28}},
                       desc);
  }

  // Where a section or program header keeps the offset, size and alignment of its contents.
  struct FieldOffsets {
    uint64_t offset, size, align;
  };
  // One header table: its entries, the type that marks a note container and where the type is.
  struct NoteTable {
    uint64_t start, entrySize, count;
    uint32_t noteType;
    uint64_t typeAt;
    FieldOffsets fields;
  };

  // Walks every note container of a section or program header table; a malformed container
  // does not hide a good note in a later one.
  ReadResult FindInTable(const NoteTable& t, std::vector<uint8_t>* desc) {
    std::vector<uint8_t> table;
    if (!ReadTable(t.start, t.entrySize, t.count, &table)) return ReadResult::kMalformed;
    const auto field = [this](const uint8_t* p) { return is64_ ? U64(p) : U32(p); };
    bool malformed = false;
    for (uint64_t i = 0; i < t.count; ++i) {
      const uint8_t* e = table.data() + i * t.entrySize;
      if (U32(e + t.typeAt) != t.noteType) continue;
      const ReadResult r = FindInNotes(field(e + t.fields.offset), field(e + t.fields.size),
                                       field(e + t.fields.align), desc);
      if (r == ReadResult::kFound) return r;
      malformed |= r == ReadResult::kMalformed;
    }
    return malformed ? ReadResult::kMalformed : ReadResult::kNoNote;
  }

  // Walks the notes of one section or segment. Name and descriptor are padded to 4 bytes, or
  // to 8 in an 8-aligned container (GNU property notes).
  ReadResult FindInNotes(uint64_t offset, uint64_t size, uint64_t align,
                         std::vector<uint8_t>* desc) {
    if (size == 0) return ReadResult::kNoNote;
    if (size > kMaxNoteBytes) return ReadResult::kMalformed;
    std::vector<uint8_t> notes(size);
    if (!Read(offset, notes.data(), size)) return ReadResult::kMalformed;
    const uint64_t pad = align == 8 ? 8 : 4;
    const auto padded = [pad](uint64_t n) { return (n + pad - 1) / pad * pad; };
    uint64_t pos = 0;
    while (size - pos >= 12) {
      const uint8_t* n = notes.data() + pos;
      const uint64_t namesz = U32(n), descsz = U32(n + 4);
      const uint32_t type = U32(n + 8);
      const uint64_t nameAt = pos + 12;
      if (namesz > size - nameAt) return ReadResult::kMalformed;
      // The descriptor starts at the next aligned offset after the name (as the loader
      // computes it); the last note may lack its tail padding.
      const uint64_t descAt = padded(nameAt + namesz);
      if (descAt > size || descsz > size - descAt) return ReadResult::kMalformed;
      if (namesz == sizeof ZELKIT_NOTE_NAME && type == type_ &&
          std::memcmp(notes.data() + nameAt, ZELKIT_NOTE_NAME, namesz) == 0) {
        desc->assign(notes.data() + descAt, notes.data() + descAt + descsz);
        return ReadResult::kFound;
      }
      const uint64_t next = descAt + padded(descsz);
      if (next >= size) break;
      pos = next;
    }
    return ReadResult::kNoNote;
  }

  int fd_;
  uint64_t size_;
  uint32_t type_ = 0;
  bool is64_ = false;
  bool bigEndian_ = false;

 public:
  bool BigEndian() const { return bigEndian_; }
};

// Reads the descriptor of our note of `type`; on failure LastError() is set (0 when the file
// is a sound ELF file without the note) and false is returned.
bool ReadNoteBytes(const std::string& path, uint32_t type, std::vector<uint8_t>* desc,
                   bool* bigEndian) {
  // O_NONBLOCK so that a FIFO given as a driver path cannot block the caller.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    SetLastError(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    SetLastError(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(S_ISDIR(st.st_mode) ? EISDIR : ENOEXEC);
    return false;
  }
  ElfReader reader(fd.get(), static_cast<uint64_t>(st.st_size));
  switch (reader.Find(type, desc)) {
    case ReadResult::kFound:
      *bigEndian = reader.BigEndian();
      return true;
    case ReadResult::kNoNote:
      SetLastError(0);
      return false;
    case ReadResult::kMalformed:
      break;
  }
  SetLastError(ENOEXEC);
  return false;
}

uint32_t Word(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool ReadNote(const std::string& path, ZelVersionNoteDesc* desc) {
  std::vector<uint8_t> bytes;
  bool bigEndian = false;
  if (!ReadNoteBytes(path, ZELKIT_NOTE_TYPE_VERSION, &bytes, &bigEndian)) return false;
  // Later versions may append fields; the first five are always these.
  if (bytes.size() < 20) {
    SetLastError(ENOEXEC);
    return false;
  }
  const uint8_t* d = bytes.data();
  desc->abiVersion = Word(d, bigEndian);
  desc->fileVersionMS = Word(d + 4, bigEndian);
  desc->fileVersionLS = Word(d + 8, bigEndian);
  desc->productVersionMS = Word(d + 12, bigEndian);
  desc->productVersionLS = Word(d + 16, bigEndian);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadZelkitNote(const std::string& path, uint32_t type) {
  std::vector<uint8_t> bytes;
  bool bigEndian = false;
  if (!ReadNoteBytes(path, type, &bytes, &bigEndian)) return std::nullopt;
  // Our notes other than the version are only read in the byte order of this machine.
  if (bigEndian != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)) {
    SetLastError(ENOEXEC);
    return std::nullopt;
  }
  return bytes;
}

std::optional<ZelVersionNoteDesc> ReadVersionNote(const std::string& path) {
  ZelVersionNoteDesc desc{};
  if (!ReadNote(path, &desc)) return std::nullopt;
  return desc;
}

uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  ZelVersionNoteDesc desc{};
  if (!ReadNote(path, &desc)) return 0;
  return sizeof(VersionBlock);
}

bool GetFileVersionInfo(const std::string& path, uint32_t /*handle*/, uint32_t size, void* data) {
  if (data == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  if (size < sizeof(VersionBlock)) {
    SetLastError(ERANGE);
    return false;
  }
  ZelVersionNoteDesc desc{};
  if (!ReadNote(path, &desc)) {
    // The file lost its note since the size was asked for: report it as unreadable.
    if (LastError() == 0) SetLastError(ENOEXEC);
    return false;
  }
  VersionBlock block{};
  block.length = sizeof(VersionBlock);
  block.magic = kBlockMagic;
  block.fixed.dwSignature = kFixedSignature;
  block.fixed.dwStrucVersion = 0x00010000;
  block.fixed.dwFileVersionMS = desc.fileVersionMS;
  block.fixed.dwFileVersionLS = desc.fileVersionLS;
  block.fixed.dwProductVersionMS = desc.productVersionMS;
  block.fixed.dwProductVersionLS = desc.productVersionLS;
  block.note = desc;
  std::memcpy(data, &block, sizeof block);
  return true;
}

bool VerQueryValue(const void* block, std::string_view subBlock, const void** value,
                   uint32_t* length) {
  if (block == nullptr || value == nullptr) return false;
  VersionBlock header;
  std::memcpy(&header, block, 2 * sizeof(uint32_t));
  if (header.magic != kBlockMagic || header.length < sizeof(VersionBlock)) return false;
  if (subBlock != "\\") return false;
  *value = static_cast<const uint8_t*>(block) + offsetof(VersionBlock, fixed);
  if (length != nullptr) *length = sizeof(FixedFileInfo);
  return true;
}

}  // namespace Zelkit::Platform
