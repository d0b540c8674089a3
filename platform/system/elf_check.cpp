#include "platform/system/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace Zelkit::Platform {
namespace {

constexpr uint64_t kMaxFileBytes = 512ull << 20;  // a larger image is no driver file
constexpr uint16_t kMaxSegments = 256;
constexpr uint64_t kMaxSymbols = 1u << 22;
constexpr uint64_t kMaxVersionEntries = 1u << 16;

bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // shrunk underneath: not a file to load
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads what the loader reads of the file: from its start to the end of the program header
// table and of every load and dynamic segment (not the symbols and debugging information
// that follow). *size is the size of the whole file.
bool ReadImage(const std::string& path, std::vector<uint8_t>* bytes, uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  *size = ok ? static_cast<uint64_t>(info.st_size) : 0;
  uint64_t end = std::min<uint64_t>(*size, sizeof(Elf64_Ehdr));
  Elf64_Ehdr header{};
  if (ok && end == sizeof header && ReadAt(fd, 0, &header, sizeof header) &&
      header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum <= kMaxSegments &&
      Fits(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), *size)) {
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    ok = ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr));
    end = std::max<uint64_t>(end, header.e_phoff + segments.size() * sizeof(Elf64_Phdr));
    for (const Elf64_Phdr& p : segments) {
      if ((p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) && Fits(p.p_offset, p.p_filesz, *size))
        end = std::max(end, p.p_offset + p.p_filesz);
    }
  }
  ok = ok && end <= kMaxFileBytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(end));
    ok = ReadAt(fd, 0, bytes->data(), bytes->size());
  }
  ::close(fd);
  return ok;
}

class Checker {
 public:
  // `file` holds the start of the file (ReadImage), `fileSize` the size of all of it.
  Checker(const std::vector<uint8_t>& file, uint64_t fileSize, uint16_t machine,
          std::string_view entry)
      : file_(file), fileSize_(fileSize), machine_(machine), entry_(entry) {}

  ElfCheck Run() {
    if (!Header()) return ElfCheck::kNotLoadable;
    if (!Segments()) return ElfCheck::kBadSegments;
    if (!Dynamic() || !Strings() || !Symbols() || !Versions() || !Relocations() ||
        !Initializers()) {
      return ElfCheck::kBadDynamic;
    }
    return hasEntry_ ? ElfCheck::kSound : ElfCheck::kNoEntry;
  }

 private:
  struct Load {
    uint64_t vaddr, memsz, offset, filesz;
    uint32_t flags;
  };

  template <class T>
  bool At(uint64_t offset, T* out) const {
    if (!Fits(offset, sizeof(T), file_.size())) return false;
    std::memcpy(out, file_.data() + offset, sizeof(T));
    return true;
  }

  // The file offset of `length` bytes at `vaddr`, when they lie in one segment's file image
  // (what the loader reads there is then what this check reads).
  std::optional<uint64_t> FileOffset(uint64_t vaddr, uint64_t length) const {
    for (const Load& l : loads_) {
      if (vaddr >= l.vaddr && Fits(vaddr - l.vaddr, length, l.filesz))
        return l.offset + (vaddr - l.vaddr);
    }
    return std::nullopt;
  }
  // Whether `length` bytes at `vaddr` lie in one segment's memory with all `flags`.
  bool InMemory(uint64_t vaddr, uint64_t length, uint32_t flags) const {
    for (const Load& l : loads_) {
      if (vaddr >= l.vaddr && Fits(vaddr - l.vaddr, length, l.memsz))
        return (l.flags & flags) == flags;
    }
    return false;
  }
  bool Writable(uint64_t vaddr, uint64_t length) const {
    return InMemory(vaddr, length, textRelocations_ ? 0 : PF_W);
  }
  bool Executable(uint64_t vaddr) const { return InMemory(vaddr, 1, PF_X); }

  bool Header() {
    if (!At(0, &header_)) return false;
    const unsigned char* id = header_.e_ident;
    return std::memcmp(id, ELFMAG, SELFMAG) == 0 && id[EI_CLASS] == ELFCLASS64 &&
           id[EI_DATA] == ELFDATA2LSB && id[EI_VERSION] == EV_CURRENT && header_.e_type == ET_DYN &&
           header_.e_machine == machine_ && header_.e_version == EV_CURRENT &&
           header_.e_ehsize >= sizeof(Elf64_Ehdr);
  }

  bool Segments() {
    const Elf64_Ehdr& h = header_;
    if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0 || h.e_phnum > kMaxSegments)
      return false;
    if (!Fits(h.e_phoff, uint64_t{h.e_phnum} * sizeof(Elf64_Phdr), file_.size())) return false;
    int dynamics = 0;
    for (uint16_t i = 0; i < h.e_phnum; ++i) {
      Elf64_Phdr p{};
      At(h.e_phoff + uint64_t{i} * sizeof p, &p);
      const bool inFile = Fits(p.p_offset, p.p_filesz, fileSize_);
      switch (p.p_type) {
        case PT_LOAD: {
          if (!inFile || p.p_filesz > p.p_memsz) return false;
          if (p.p_vaddr > UINT64_MAX - p.p_memsz) return false;
          if (p.p_align > 1) {
            if ((p.p_align & (p.p_align - 1)) != 0) return false;
            if ((p.p_vaddr - p.p_offset) % p.p_align != 0) return false;
          }
          // The loader maps segments in address order from the first one's base. Linkers leave
          // no more room between two than page rounding and the alignment need (two
          // alignments); a wider hole means a segment is missing, and code that addresses it
          // faults in its constructors.
          if (!loads_.empty()) {
            const uint64_t end = loads_.back().vaddr + loads_.back().memsz;
            const uint64_t room = 2 * std::max<uint64_t>(p.p_align, 0x1000);
            if (p.p_vaddr < end || p.p_vaddr - end > room) return false;
          }
          loads_.push_back({p.p_vaddr, p.p_memsz, p.p_offset, p.p_filesz, p.p_flags});
          break;
        }
        case PT_DYNAMIC:
          ++dynamics;
          dynamic_ = p;
          break;
        case PT_TLS:
          if (!inFile || p.p_filesz > p.p_memsz) return false;
          break;
        case PT_INTERP:
        case PT_NOTE:
        case PT_GNU_PROPERTY:
          if (!inFile) return false;
          break;
        default:
          break;
      }
    }
    if (loads_.empty() || dynamics != 1) return false;
    if (dynamic_.p_filesz == 0 || dynamic_.p_filesz % sizeof(Elf64_Dyn) != 0) return false;
    // Relocation-read-only and the dynamic section must lie in what is mapped.
    for (uint16_t i = 0; i < h.e_phnum; ++i) {
      Elf64_Phdr p{};
      At(h.e_phoff + uint64_t{i} * sizeof p, &p);
      if (p.p_type == PT_GNU_RELRO && p.p_memsz != 0 && !InMemory(p.p_vaddr, p.p_memsz, 0))
        return false;
    }
    return FileOffset(dynamic_.p_vaddr, dynamic_.p_filesz).has_value();
  }

  bool Dynamic() {
    const uint64_t at = *FileOffset(dynamic_.p_vaddr, dynamic_.p_filesz);
    const uint64_t count = dynamic_.p_filesz / sizeof(Elf64_Dyn);
    bool ended = false;
    for (uint64_t i = 0; i < count && !ended; ++i) {
      Elf64_Dyn d{};
      At(at + i * sizeof d, &d);
      if (d.d_tag == DT_NULL) {
        ended = true;
        break;
      }
      if (d.d_tag == DT_NEEDED || d.d_tag == DT_SONAME || d.d_tag == DT_RPATH ||
          d.d_tag == DT_RUNPATH) {
        names_.push_back(d.d_un.d_val);
      } else if (d.d_tag >= 0 && d.d_tag < DT_NUM) {
        values_[d.d_tag] = d.d_un.d_val;
      } else if (d.d_tag == DT_GNU_HASH || d.d_tag == DT_VERSYM || d.d_tag == DT_VERNEED ||
                 d.d_tag == DT_VERNEEDNUM || d.d_tag == DT_VERDEF || d.d_tag == DT_VERDEFNUM ||
                 d.d_tag == DT_FLAGS_1) {
        values_[d.d_tag] = d.d_un.d_val;
      }
    }
    if (!ended) return false;
    if (Has(DT_TEXTREL) || (Value(DT_FLAGS) & DF_TEXTREL) != 0) textRelocations_ = true;
    if (!Has(DT_STRTAB) || !Has(DT_SYMTAB) || (!Has(DT_HASH) && !Has(DT_GNU_HASH))) return false;
    if (Has(DT_SYMENT) && Value(DT_SYMENT) != sizeof(Elf64_Sym)) return false;
    if (Has(DT_RELAENT) && Value(DT_RELAENT) != sizeof(Elf64_Rela)) return false;
    if (Has(DT_RELENT) && Value(DT_RELENT) != sizeof(Elf64_Rel)) return false;
    if (Has(DT_RELRENT) && Value(DT_RELRENT) != sizeof(uint64_t)) return false;
    if (Has(DT_JMPREL) && Value(DT_PLTREL) != DT_RELA && Value(DT_PLTREL) != DT_REL) return false;
    // The loader reads the procedure linkage relocations whenever DT_PLTREL is there.
    if ((Has(DT_PLTREL) || Has(DT_PLTRELSZ)) && !Has(DT_JMPREL)) return false;
    // Every table the loader reads must lie in the mapped file image.
    const std::pair<int64_t, int64_t> tables[] = {{DT_STRTAB, DT_STRSZ},
                                                  {DT_RELA, DT_RELASZ},
                                                  {DT_REL, DT_RELSZ},
                                                  {DT_JMPREL, DT_PLTRELSZ},
                                                  {DT_RELR, DT_RELRSZ},
                                                  {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                                  {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                                                  {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}};
    for (const auto& [address, size] : tables) {
      if (Has(address) && (!Has(size) || !FileOffset(Value(address), Value(size)))) return false;
    }
    if (!Has(DT_STRSZ) || Value(DT_STRSZ) == 0) return false;
    for (int64_t code : {DT_INIT, DT_FINI}) {
      if (Has(code) && !Executable(Value(code))) return false;
    }
    // Lazy binding writes the first entries of the global offset table.
    if (Has(DT_JMPREL) && (!Has(DT_PLTGOT) || !Writable(Value(DT_PLTGOT), 3 * sizeof(uint64_t))))
      return false;
    return true;
  }

  bool Has(int64_t tag) const { return values_.count(tag) != 0; }
  uint64_t Value(int64_t tag) const {
    auto it = values_.find(tag);
    return it == values_.end() ? 0 : it->second;
  }

  // A NUL-terminated name at `offset` in the string table.
  bool Name(uint64_t offset, std::string_view* name = nullptr) const {
    if (offset >= strSize_) return false;
    const auto* begin = reinterpret_cast<const char*>(file_.data() + strAt_ + offset);
    const void* end = std::memchr(begin, '\0', strSize_ - offset);
    if (end == nullptr) return false;
    if (name != nullptr) *name = std::string_view(begin, static_cast<const char*>(end) - begin);
    return true;
  }

  bool Strings() {
    strSize_ = Value(DT_STRSZ);
    strAt_ = *FileOffset(Value(DT_STRTAB), strSize_);
    for (uint64_t n : names_) {
      if (!Name(n)) return false;
    }
    return true;
  }

  // The number of symbols, from the hash table the loader looks symbols up in.
  bool SymbolCount() {
    if (Has(DT_GNU_HASH)) {
      const uint64_t address = Value(DT_GNU_HASH);
      auto header = FileOffset(address, 16);
      if (!header) return false;
      uint32_t words[4]{};
      At(*header, &words);
      const uint64_t buckets = words[0], offset = words[1], bloom = words[2];
      if (buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) != 0 || words[3] >= 64) return false;
      const uint64_t tableBytes = 16 + bloom * 8 + buckets * 4;
      auto table = FileOffset(address, tableBytes);
      if (bloom > kMaxSymbols || buckets > kMaxSymbols || !table) return false;
      uint64_t last = 0;
      for (uint64_t i = 0; i < buckets; ++i) {
        uint32_t b{};
        At(*table + 16 + bloom * 8 + i * 4, &b);
        if (b != 0 && b < offset) return false;
        last = std::max<uint64_t>(last, b);
      }
      uint64_t count = offset;
      if (last != 0) {
        const uint64_t chains = address + tableBytes;
        for (uint64_t i = last;; ++i) {
          if (i - offset > kMaxSymbols) return false;
          auto slot = FileOffset(chains + (i - offset) * 4, 4);
          if (!slot) return false;
          uint32_t hash{};
          At(*slot, &hash);
          if ((hash & 1) != 0) {
            count = i + 1;
            break;
          }
        }
      }
      symbols_ = count;
    }
    if (Has(DT_HASH)) {
      auto header = FileOffset(Value(DT_HASH), 8);
      if (!header) return false;
      uint32_t words[2]{};
      At(*header, &words);
      if (words[0] == 0 || words[0] > kMaxSymbols || words[1] > kMaxSymbols) return false;
      if (!FileOffset(Value(DT_HASH), 8 + (uint64_t{words[0]} + words[1]) * 4)) return false;
      for (uint64_t i = 0; i < uint64_t{words[0]} + words[1]; ++i) {
        uint32_t index{};
        At(*header + 8 + i * 4, &index);
        if (index >= words[1]) return false;
      }
      if (!Has(DT_GNU_HASH))
        symbols_ = words[1];
      else if (symbols_ > words[1])
        return false;
    }
    return symbols_ <= kMaxSymbols;
  }

  // The hash table covers the symbols that can be looked up; undefined ones may lie past it,
  // and relocations name them by index. The table checked is as long as either needs.
  uint64_t RelocatedSymbols() const {
    uint64_t count = 0;
    for (auto [address, size, entry] :
         {std::tuple{DT_RELA, DT_RELASZ, sizeof(Elf64_Rela)},
          std::tuple{DT_REL, DT_RELSZ, sizeof(Elf64_Rel)},
          std::tuple{DT_JMPREL, DT_PLTRELSZ,
                     Value(DT_PLTREL) == DT_RELA ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel)}}) {
      if (!Has(address)) continue;
      const uint64_t at = *FileOffset(Value(address), Value(size));
      for (uint64_t i = 0; i < Value(size) / entry; ++i) {
        uint64_t info{};
        At(at + i * entry + 8, &info);
        count = std::max<uint64_t>(count, ELF64_R_SYM(info) + 1);
      }
    }
    return count;
  }

  bool Symbols() {
    if (!SymbolCount()) return false;
    symbols_ = std::max(symbols_, RelocatedSymbols());
    if (symbols_ > kMaxSymbols) return false;
    auto table = FileOffset(Value(DT_SYMTAB), symbols_ * sizeof(Elf64_Sym));
    if (!table) return false;
    symAt_ = *table;
    for (uint64_t i = 0; i < symbols_; ++i) {
      Elf64_Sym s{};
      At(symAt_ + i * sizeof s, &s);
      std::string_view name;
      if (!Name(s.st_name, &name)) return false;
      const bool defined = s.st_shndx != SHN_UNDEF && s.st_shndx != SHN_ABS;
      const int type = ELF64_ST_TYPE(s.st_info);
      if (defined && type != STT_TLS && s.st_value != 0 && !InImage(s.st_value)) return false;
      if (defined && name == entry_ && type == STT_FUNC && ELF64_ST_BIND(s.st_info) != STB_LOCAL &&
          Executable(s.st_value)) {
        hasEntry_ = true;
      }
    }
    return true;
  }

  // The loader walks the version chains by their `next` offsets until one is 0 (the counts
  // in the dynamic section are not consulted), so they are walked the same way here.
  bool Versions() {
    if ((Has(DT_VERNEED) || Has(DT_VERDEF)) && !Has(DT_VERSYM)) return false;
    uint64_t highest = 1;  // indices 0 (local) and 1 (global) always exist
    uint64_t steps = 0;
    if (Has(DT_VERDEF)) {
      for (uint64_t address = Value(DT_VERDEF);;) {
        auto at = FileOffset(address, sizeof(Elf64_Verdef));
        Elf64_Verdef d{};
        if (++steps > kMaxVersionEntries || !at || !At(*at, &d)) return false;
        highest = std::max<uint64_t>(highest, d.vd_ndx & 0x7FFF);
        auto auxAt = FileOffset(address + d.vd_aux, sizeof(Elf64_Verdaux));
        Elf64_Verdaux a{};
        if (!auxAt || !At(*auxAt, &a) || !Name(a.vda_name)) return false;
        if (d.vd_next == 0) break;
        address += d.vd_next;
      }
    }
    if (Has(DT_VERNEED)) {
      for (uint64_t address = Value(DT_VERNEED);;) {
        auto at = FileOffset(address, sizeof(Elf64_Verneed));
        Elf64_Verneed n{};
        if (++steps > kMaxVersionEntries || !at || !At(*at, &n) || !Name(n.vn_file)) return false;
        for (uint64_t aux = address + n.vn_aux;;) {
          auto auxAt = FileOffset(aux, sizeof(Elf64_Vernaux));
          Elf64_Vernaux a{};
          if (++steps > kMaxVersionEntries || !auxAt || !At(*auxAt, &a) || !Name(a.vna_name))
            return false;
          highest = std::max<uint64_t>(highest, a.vna_other & 0x7FFF);
          if (a.vna_next == 0) break;
          aux += a.vna_next;
        }
        if (n.vn_next == 0) break;
        address += n.vn_next;
      }
    }
    if (Has(DT_VERSYM)) {
      auto table = FileOffset(Value(DT_VERSYM), symbols_ * sizeof(Elf64_Half));
      if (!table) return false;
      for (uint64_t i = 0; i < symbols_; ++i) {
        Elf64_Half v{};
        At(*table + i * sizeof v, &v);
        if ((v & 0x7FFF) > highest) return false;
      }
    }
    return true;
  }

  // Relocation types the loader applies for a shared object of this machine; another type
  // makes it give up half-way, with constructors and destructors unrelocated.
  static bool KnownType(uint32_t type) {
#if defined(__x86_64__)
    switch (type) {
      case R_X86_64_NONE:
      case R_X86_64_64:
      case R_X86_64_PC32:
      case R_X86_64_COPY:
      case R_X86_64_GLOB_DAT:
      case R_X86_64_JUMP_SLOT:
      case R_X86_64_RELATIVE:
      case R_X86_64_32:
      case R_X86_64_32S:
      case R_X86_64_DTPMOD64:
      case R_X86_64_DTPOFF64:
      case R_X86_64_TPOFF64:
      case R_X86_64_SIZE32:
      case R_X86_64_SIZE64:
      case R_X86_64_TLSDESC:
      case R_X86_64_IRELATIVE:
        return true;
      default:
        return false;
    }
#elif defined(__aarch64__)
    return type == R_AARCH64_NONE || type == R_AARCH64_ABS64 ||
           (type >= R_AARCH64_COPY && type <= R_AARCH64_IRELATIVE);
#else
    (void)type;
    return true;
#endif
  }

  bool Relocation(uint64_t target, uint64_t symbol, uint32_t type, int64_t addend, bool plt) {
    if (symbol >= symbols_ || !KnownType(type)) return false;
    if (!Writable(target, sizeof(uint64_t)) || target % 4 != 0) return false;
    // Linkers write one dynamic relocation per place; two on one place (or overlapping ones)
    // mean an offset was damaged, and the place it should have set keeps a link-time value.
    const auto after = targets_.lower_bound(target);
    if (after != targets_.end() && *after - target < 8) return false;
    if (after != targets_.begin() && target - *std::prev(after) < 8) return false;
    targets_.insert(after, target);
    // The procedure linkage slots are the words after the three reserved ones of DT_PLTGOT.
    if (plt && (target < Value(DT_PLTGOT) + 24 || (target - Value(DT_PLTGOT)) % 8 != 0))
      return false;
    const auto value = static_cast<uint64_t>(addend);
#if defined(__x86_64__)
    if (type == R_X86_64_IRELATIVE && !Executable(value)) return false;
    if (type == R_X86_64_RELATIVE) {
      if (!InImage(value)) return false;
      relative_[target] = value;
    } else if (symbol != 0) {
      symbolic_.insert(target);
    }
#elif defined(__aarch64__)
    if (type == R_AARCH64_IRELATIVE && !Executable(value)) return false;
    if (type == R_AARCH64_RELATIVE) {
      if (!InImage(value)) return false;
      relative_[target] = value;
    } else if (symbol != 0) {
      symbolic_.insert(target);
    }
#else
    // Other machines: every relocated slot counts as set by the loader.
    (void)value;
    symbolic_.insert(target);
#endif
    return true;
  }

  // Whether an address lies in the mapped image (its end included: a pointer one past an
  // array is a valid value).
  bool InImage(uint64_t vaddr) const {
    return vaddr >= loads_.front().vaddr && vaddr <= loads_.back().vaddr + loads_.back().memsz;
  }

  bool RelocationTable(uint64_t address, uint64_t size, bool withAddend, bool plt) {
    const uint64_t entry = withAddend ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel);
    if (size % entry != 0) return false;
    const uint64_t at = *FileOffset(address, size);
    for (uint64_t i = 0; i < size / entry; ++i) {
      Elf64_Rela r{};
      if (withAddend) {
        At(at + i * entry, &r);
      } else {
        Elf64_Rel plain{};
        At(at + i * entry, &plain);
        r.r_offset = plain.r_offset;
        r.r_info = plain.r_info;
      }
      if (!Relocation(r.r_offset, ELF64_R_SYM(r.r_info),
                      static_cast<uint32_t>(ELF64_R_TYPE(r.r_info)), r.r_addend, plt))
        return false;
    }
    return true;
  }

  bool Relocations() {
    if (Has(DT_RELA) && !RelocationTable(Value(DT_RELA), Value(DT_RELASZ), true, false))
      return false;
    if (Has(DT_REL) && !RelocationTable(Value(DT_REL), Value(DT_RELSZ), false, false)) return false;
    if (Has(DT_JMPREL) &&
        !RelocationTable(Value(DT_JMPREL), Value(DT_PLTRELSZ), Value(DT_PLTREL) == DT_RELA, true))
      return false;
    if (Has(DT_RELR)) {
      const uint64_t size = Value(DT_RELRSZ);
      if (size % 8 != 0) return false;
      const uint64_t at = *FileOffset(Value(DT_RELR), size);
      uint64_t base = 0;
      bool haveBase = false;
      for (uint64_t i = 0; i < size / 8; ++i) {
        uint64_t word{};
        At(at + i * 8, &word);
        if ((word & 1) == 0) {
          if (!Writable(word, 8)) return false;
          relr_.insert(word);
          base = word + 8;
          haveBase = true;
        } else {
          if (!haveBase) return false;
          for (uint64_t bits = word >> 1, j = 0; bits != 0; bits >>= 1, ++j) {
            if ((bits & 1) == 0) continue;
            if (!Writable(base + j * 8, 8)) return false;
            relr_.insert(base + j * 8);
          }
          base += 63 * 8;
        }
      }
    }
    return true;
  }

  // The functions the loader calls while loading: each slot of the initializer arrays must
  // point into executable code once relocated. A slot no relocation sets holds a link-time
  // value the loader would call as it stands (in a shared object, never a function).
  bool Initializers() {
    for (auto [array, size] : {std::pair{DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                               std::pair{DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
                               std::pair{DT_FINI_ARRAY, DT_FINI_ARRAYSZ}}) {
      if (!Has(array)) continue;
      if (Value(size) % 8 != 0) return false;
      const uint64_t at = *FileOffset(Value(array), Value(size));
      for (uint64_t i = 0; i < Value(size) / 8; ++i) {
        const uint64_t slot = Value(array) + i * 8;
        uint64_t target{};
        At(at + i * 8, &target);
        if (auto relocated = relative_.find(slot); relocated != relative_.end()) {
          target = relocated->second;
        } else if (symbolic_.count(slot) != 0) {
          continue;  // set to a symbol the loader resolves
        } else if (relr_.count(slot) == 0) {
          return false;
        }
        if (!Executable(target)) return false;
      }
    }
    return true;
  }

  const std::vector<uint8_t>& file_;
  const uint64_t fileSize_;
  const uint16_t machine_;
  const std::string_view entry_;
  Elf64_Ehdr header_{};
  std::vector<Load> loads_;
  Elf64_Phdr dynamic_{};
  std::map<int64_t, uint64_t> values_;
  std::vector<uint64_t> names_;
  std::map<uint64_t, uint64_t> relative_;  // RELATIVE relocations: slot -> value
  std::set<uint64_t> symbolic_;            // slots set to a symbol's address
  std::set<uint64_t> relr_;                // slots the packed relative relocations adjust
  std::set<uint64_t> targets_;             // every place a relocation writes
  bool textRelocations_ = false;
  uint64_t strAt_ = 0, strSize_ = 0, symAt_ = 0, symbols_ = 0;
  bool hasEntry_ = false;
};

}  // namespace

ElfCheck CheckLoadableElf(const std::string& path, uint16_t machine, std::string_view entry) {
  try {
    std::vector<uint8_t> file;
    uint64_t size = 0;
    if (!ReadImage(path, &file, &size)) return ElfCheck::kUnreadable;
    return Checker(file, size, machine, entry).Run();
  } catch (const std::bad_alloc&) {
    return ElfCheck::kUnreadable;
  }
}

}  // namespace Zelkit::Platform
