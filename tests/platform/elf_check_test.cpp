// The structure check before loading refuses no sound shared object: every object this test
// process has loaded (the C and C++ runtimes, libpng, our own libraries) and the modules built
// for the tests pass it; a damaged one does not.
#include "platform/system/elf_check.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Zelkit::Platform {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
constexpr uint16_t kMachine = EM_RISCV;
#endif

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (!path.empty() && path.find("linux-vdso") == std::string::npos)
          static_cast<std::vector<std::string>*>(data)->push_back(path);
        return 0;
      },
      &paths);
  return paths;
}

TEST(ElfCheck, EverySharedObjectOfThisProcessPasses) {
  const std::vector<std::string> loaded = LoadedObjects();
  ASSERT_GE(loaded.size(), 3u);
  for (const std::string& path : loaded) {
    SCOPED_TRACE(path);
    const ElfCheck result = CheckLoadableElf(path, kMachine, "");
    EXPECT_TRUE(result == ElfCheck::kSound || result == ElfCheck::kNoEntry)
        << static_cast<int>(result);
  }
}

TEST(ElfCheck, FindsTheEntryAndRefusesWhatIsNoSharedObject) {
  EXPECT_EQ(CheckLoadableElf(VERSIONED_MODULE, kMachine, "versioned_module_answer"),
            ElfCheck::kSound);
  EXPECT_EQ(CheckLoadableElf(VERSIONED_MODULE, kMachine, "NoSuchFunction"), ElfCheck::kNoEntry);
  EXPECT_EQ(CheckLoadableElf(VERSIONED_MODULE, kMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64,
                             "versioned_module_answer"),
            ElfCheck::kNotLoadable);
  EXPECT_EQ(CheckLoadableElf("/nonexistent/module.so", kMachine, ""), ElfCheck::kUnreadable);
  EXPECT_EQ(CheckLoadableElf("/dev/null", kMachine, ""), ElfCheck::kUnreadable);

  // Cut inside its segments, the module is refused before the loader would map past the end.
  std::ifstream in(VERSIONED_MODULE, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  const auto* segments = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + header->e_phoff);
  uint64_t end = 0;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD) end = segments[i].p_offset + segments[i].p_filesz;
  }
  const std::string cut = std::filesystem::temp_directory_path() / "zelkit-elf-check-cut.so";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(end - 1));
  EXPECT_EQ(CheckLoadableElf(cut, kMachine, ""), ElfCheck::kBadSegments);
  std::filesystem::remove(cut);
}

}  // namespace
}  // namespace Zelkit::Platform
