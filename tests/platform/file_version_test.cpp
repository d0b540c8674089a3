/*
 * Checks the reading of version numbers from a note inside ELF files, both directly through
 * ReadVersionNote and through the calls shaped like the Windows version API. Real modules show
 * that the note survives linking, while ElfBuilder makes small images for the classes, byte orders
 * and layouts that the build machine does not produce. Tests write the bytes to a temporary file
 * and pass its path to the reader. Failures are told apart by LastError: 0 means a sound file
 * without a version, ENOEXEC a file whose structure cannot be used.
 */
#include "platform/system/file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace Zelkit::Platform {
namespace {

using Bytes = std::vector<uint8_t>;

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "zelkit-fv-" + std::to_string(::getpid()) + "-" + name;
}

// Truncation matters because tests write one path repeatedly, and a shorter image must not keep
// the tail of a longer one. The stream closes on return, so the bytes are in the file before the
// reader opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little builder of ELF images: a header, one note container (section or segment), and the
// header table that points at it.
class ElfBuilder {
 public:
  ElfBuilder(bool is64, bool bigEndian) : is64_(is64), big_(bigEndian) {}

  // Appends the low `size` bytes of value in the byte order of the image. With size 2, the value
  // 62 becomes 00 3E in big-endian order and 3E 00 in little-endian order.
  void Put(Bytes& out, uint64_t value, int size) const {
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(value >> shift));
    }
  }

  // Appends one note: three 4-byte fields, the name with its terminating zero, then the
  // description words. The stored sizes leave out the padding. For "Zelkit" namesz is 7, so the
  // name ends at byte 12 + 7 = 19 and the description starts at 20. Padding is measured from the
  // start of all notes, so every note in one image should use the same pad.
  void AddNote(const std::string& name, uint32_t type, const std::vector<uint32_t>& words,
               int pad = 4) {
    const uint32_t namesz = static_cast<uint32_t>(name.size() + 1);
    Put(notes_, namesz, 4);
    Put(notes_, words.size() * 4, 4);
    Put(notes_, type, 4);
    notes_.insert(notes_.end(), name.begin(), name.end());
    notes_.push_back(0);
    while (notes_.size() % pad != 0) notes_.push_back(0);
    for (uint32_t w : words) Put(notes_, w, 4);
    while (notes_.size() % pad != 0) notes_.push_back(0);
  }

  // `asSection` false: the notes are found through a PT_NOTE program header only.
  Bytes Build(bool asSection, uint64_t align = 4) const {
    const int word = is64_ ? 8 : 4;
    const uint64_t headerSize = is64_ ? 64 : 52;
    const uint64_t notesAt = headerSize;
    // Rounds up to a multiple of 8, which suits the table entries of both classes. With 28 bytes
    // of notes after a 64-byte header, (92 + 7) / 8 * 8 gives 96.
    const uint64_t tableAt = (notesAt + notes_.size() + 7) / 8 * 8;
    Bytes out = {0x7f, 'E', 'L', 'F', uint8_t(is64_ ? 2 : 1), uint8_t(big_ ? 2 : 1), 1};
    out.resize(16, 0);
    Put(out, 3, 2);                           // e_type: shared object
    Put(out, 62, 2);                          // e_machine
    Put(out, 1, 4);                           // e_version
    Put(out, 0, word);                        // e_entry
    // Only one of the two tables gets an offset and a count, so the reader cannot reach the notes
    // by the other route and hide a failure.
    Put(out, asSection ? 0 : tableAt, word);  // e_phoff
    Put(out, asSection ? tableAt : 0, word);  // e_shoff
    Put(out, 0, 4);                           // e_flags
    Put(out, headerSize, 2);                  // e_ehsize
    Put(out, is64_ ? 56 : 32, 2);             // e_phentsize
    Put(out, asSection ? 0 : 1, 2);           // e_phnum
    Put(out, is64_ ? 64 : 40, 2);             // e_shentsize
    // Two entries, because ELF reserves section index 0 for the null section and the notes
    // therefore sit at index 1.
    Put(out, asSection ? 2 : 0, 2);           // e_shnum
    Put(out, 0, 2);                           // e_shstrndx
    out.insert(out.end(), notes_.begin(), notes_.end());
    // Fills the gap after the notes, so that the table really starts at the offset already written
    // in the header.
    out.resize(tableAt, 0);
    if (asSection) {
      out.resize(out.size() + (is64_ ? 64 : 40), 0);  // the null section
      Put(out, 0, 4);                                 // sh_name
      Put(out, 7, 4);                                 // sh_type: SHT_NOTE
      Put(out, 2, word);                              // sh_flags: alloc
      Put(out, 0, word);                              // sh_addr
      // File offset and size of the notes, in the bytes of this image.
      Put(out, notesAt, word);
      Put(out, notes_.size(), word);
      Put(out, 0, 4);  // sh_link
      Put(out, 0, 4);  // sh_info
      Put(out, align, word);
      Put(out, 0, word);  // sh_entsize
    } else if (is64_) {
      Put(out, 4, 4);  // p_type: PT_NOTE
      Put(out, 4, 4);  // p_flags
      // File offset, two unused addresses, then the size in the file and in memory.
      Put(out, notesAt, 8);
      Put(out, 0, 8);
      Put(out, 0, 8);
      Put(out, notes_.size(), 8);
      Put(out, notes_.size(), 8);
      Put(out, align, 8);
    } else {
      // The 32-bit program header has the same fields in another order: p_flags comes after the
      // sizes instead of right after p_type.
      Put(out, 4, 4);
      Put(out, notesAt, 4);
      Put(out, 0, 4);
      Put(out, 0, 4);
      Put(out, notes_.size(), 4);
      Put(out, notes_.size(), 4);
      Put(out, 4, 4);
      Put(out, align, 4);
    }
    return out;
  }

 private:
  bool is64_, big_;
  Bytes notes_;
};

// Five different values, so that swapped or shifted fields show up in ExpectDesc.
const std::vector<uint32_t> kDesc = {9, 0x00020003, 0x00040005, 0x00060007, 0x00080009};

void ExpectDesc(const std::optional<ZelVersionNoteDesc>& note, const std::vector<uint32_t>& w) {
  // Leaves this helper before an empty optional would be dereferenced; the calling test goes on.
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->abiVersion, w[0]);
  EXPECT_EQ(note->fileVersionMS, w[1]);
  EXPECT_EQ(note->fileVersionLS, w[2]);
  EXPECT_EQ(note->productVersionMS, w[3]);
  EXPECT_EQ(note->productVersionLS, w[4]);
}

TEST(VersionNoteTest, ModulesBuiltWithTheMacroCarryTheirNote) {
  // The C++ module is linked with section garbage collection and stripped.
  ExpectDesc(ReadVersionNote(VERSIONED_MODULE),
             {3, 1u << 16 | 2, 40u << 16 | 7, 1u << 16 | 2, 40u << 16 | 7});
  // Each word packs two 16-bit parts, the higher one first. Version 10.20.300.4000 gives 10 *
  // 65536 + 20 = 655380 and 300 * 65536 + 4000 = 19664800.
  ExpectDesc(ReadVersionNote(VERSIONED_MODULE_CXX),
             {5, 10u << 16 | 20, 300u << 16 | 4000, 10u << 16 | 20, 300u << 16 | 4000});
}

TEST(VersionNoteTest, WindowsShapedCallsGiveTheFixedFileInfo) {
  // Starts nonzero so that the check below proves the call stored 0.
  uint32_t handle = 99;
  const uint32_t size = GetFileVersionInfoSize(VERSIONED_MODULE_CXX, &handle);
  ASSERT_GT(size, sizeof(FixedFileInfo));
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfo(VERSIONED_MODULE_CXX, handle, size, block.data()));
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(FixedFileInfo));
  FixedFileInfo info;
  // Copied out because the pointer leads into a byte buffer, which promises no alignment for the
  // structure.
  std::memcpy(&info, value, sizeof info);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS >> 16, 10u);
  EXPECT_EQ(info.dwFileVersionMS & 0xFFFF, 20u);
  EXPECT_EQ(info.dwFileVersionLS >> 16, 300u);
  EXPECT_EQ(info.dwFileVersionLS & 0xFFFF, 4000u);

  EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo", &value, &length));
  // A block that GetFileVersionInfo never filled must be recognised by its contents.
  const std::vector<uint8_t> zeros(size);
  EXPECT_FALSE(VerQueryValue(zeros.data(), "\\", &value, &length));
  // One byte less than the reported size is refused as a whole, with ERANGE, instead of being
  // filled in part.
  EXPECT_FALSE(GetFileVersionInfo(VERSIONED_MODULE_CXX, 0, size - 1, block.data()));
  EXPECT_EQ(LastError(), ERANGE);
}

TEST(VersionNoteTest, FilesWithoutAVersionSayWhy) {
  const std::string garbage = TempPath("garbage");
  WriteFile(garbage, Bytes(300, 0x5A));
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {PLAIN_MODULE, 0},  // a sound ELF file without the note
      {TempPath("missing"), ENOENT},
      {::testing::TempDir(), EISDIR},
      {garbage, ENOEXEC},
  };
  for (const auto& c : cases) {
    uint32_t handle = 1;
    // A leftover 0 would pass for the answer expected of the plain module, so the error starts at
    // a value that no case expects.
    SetLastError(-1);
    EXPECT_EQ(GetFileVersionInfoSize(c.path, &handle), 0u) << c.path;
    EXPECT_EQ(LastError(), c.error) << c.path;
    EXPECT_FALSE(ReadVersionNote(c.path).has_value());
  }
  ::unlink(garbage.c_str());
}

TEST(VersionNoteTest, ReadsEveryElfClassAndByteOrder) {
  const std::string path = TempPath("synthetic");
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      for (bool asSection : {false, true}) {
        ElfBuilder elf(is64, big);
        elf.AddNote("GNU", 3, {0x11111111, 0x22222222});  // a build id first
        // A reader that matched the name alone would stop here and return 1, 2, 3, 4, 5.
        elf.AddNote("Zelkit", 2, {1, 2, 3, 4, 5});        // our name, another type
        elf.AddNote("Zelkit", 1, kDesc);
        WriteFile(path, elf.Build(asSection));
        SCOPED_TRACE(testing::Message() << "64=" << is64 << " big=" << big << " sec=" << asSection);
        ExpectDesc(ReadVersionNote(path), kDesc);
      }
    }
  }
  ElfBuilder aligned(true, false);
  // The first note ends at 12 + 4 + 12 = 28 bytes and is padded to 32. A reader that rounds to 4
  // would look for the next note at 28 and miss it.
  aligned.AddNote("GNU", 5, {1, 2, 3}, 8);  // an 8-aligned property note
  aligned.AddNote("Zelkit", 1, kDesc, 8);
  WriteFile(path, aligned.Build(true, 8));
  ExpectDesc(ReadVersionNote(path), kDesc);
  ::unlink(path.c_str());
}

TEST(VersionNoteTest, MalformedNotesAreRefused) {
  const std::string path = TempPath("malformed");
  ElfBuilder elf(true, false);
  elf.AddNote("Zelkit", 1, {1, 2});  // our note with a description too short
  const Bytes shortDesc = elf.Build(true);
  // Damages a fresh copy each time, so each patch is tested alone. The offsets fit the 64-bit
  // layout, where the notes follow the header at byte 64.
  const auto patched = [&](size_t at, size_t count, uint8_t value) {
    Bytes bytes = shortDesc;
    std::memset(bytes.data() + at, value, count);
    return bytes;
  };
  const Bytes cases[] = {
      shortDesc,
      patched(64, 4, 0xFF),  // namesz 0xFFFFFFFF
      patched(68, 1, 0xF0),  // descsz beyond the section
      patched(40, 8, 0x7F),  // section table far beyond the end of the file
      patched(58, 2, 0x00),  // section entry size 0
  };
  for (const Bytes& bytes : cases) {
    WriteFile(path, bytes);
    EXPECT_EQ(GetFileVersionInfoSize(path, nullptr), 0u);
    // ENOEXEC, not 0: a note that is present but broken must not look like a file without a
    // version.
    EXPECT_EQ(LastError(), ENOEXEC);
  }
  ::unlink(path.c_str());
}

TEST(VersionNoteTest, TruncatedAndCorruptedFilesNeverCrash) {
  const Bytes original = ReadFile(VERSIONED_MODULE);
  ASSERT_GT(original.size(), 1000u);
  const auto expected = ReadVersionNote(VERSIONED_MODULE);
  const std::string path = TempPath("damaged");
  const auto check = [&](const Bytes& bytes) {
    WriteFile(path, bytes);
    const auto note = ReadVersionNote(path);
    // Either no version, or the true one: never a made-up value.
    if (note) {
      EXPECT_EQ(note->fileVersionMS, expected->fileVersionMS);
    }
  };
  // Cuts at every length below 128, which covers the whole 64-byte header, then every 61 bytes.
  // The odd step makes the later cuts fall at varying alignments.
  for (size_t length = 0; length < original.size(); length += length < 128 ? 1 : 61) {
    check(Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(length)));
  }
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Aim most damage at the headers and the section table, where the reader looks.
      const size_t at = random() % 2 ? random() % 64 : bytes.size() - 1 - random() % 1024;
      bytes[at] = static_cast<uint8_t>(random());
    }
    check(bytes);
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace Zelkit::Platform
