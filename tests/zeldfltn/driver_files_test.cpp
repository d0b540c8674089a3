// Driver files are data until they are loaded: listing, describing and installing read the
// file without running it, and a damaged file is refused before the loader maps it.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

namespace fs = std::filesystem;

// The same driver, once with a note saying that it reports connected scanners, once without.
const std::string kMarkedDriver =
    std::string(ZELKIT_TEST_FIXTURE_DIR) + "/runsonload1/runsonload.zdr";
const std::string kQuietMarkedDriver =
    std::string(ZELKIT_TEST_FIXTURE_DIR) + "/runsonload0/runsonload.zdr";
// The driver that the damaged copies are made from, and the undamaged control.
const std::string kVscan = std::string(ZELKIT_TEST_DRIVER_DIR) + "/vscan.zdr";

// The models and paths an installed-driver selection over `directory` lists.
std::vector<std::string> ListedModels(const std::string& directory) {
  std::vector<std::string> models;
  ZELSELECTION selection = 0;
  // A selection that cannot be opened gives an empty list, the same answer as a directory without
  // listable drivers.
  if (ZelSelectionInit(&selection, ZEL_SELECTION_CUSTOM_DIR, directory.c_str()) < 0) return models;
  char path[4096];
  // The selection is built in steps, and the calls go on while they answer ZEL_SUCCESS. The work
  // is in the condition, so the body is empty, and the entries are read only once building has
  // ended.
  while (ZelSelectionBuild(selection, path, sizeof path - 1) == ZEL_SUCCESS) {
  }
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info;
  // Starting the iteration already fills info with the first entry, so each pass stores before it
  // asks for the next one.
  for (ZELRESULT r = ZelSelectionIterateInit(selection, &iteration, &info); r == ZEL_SUCCESS;
       r = ZelSelectionIterateNext(iteration, &info)) {
    models.push_back(info.modelName);
  }
  // The iteration walks the selection, so it is closed first.
  ZelSelectionIterateDone(iteration);
  ZelSelectionDone(selection);
  return models;
}

// The connected scanners of every driver (the configured directory's included).
std::vector<std::string> ConnectedScanners() {
  std::vector<std::string> scanners;
  ZELSELECTION selection = 0;
  if (ZelSelectionConnectedInit(&selection, -1) < 0) return scanners;
  char path[4096];
  while (ZelSelectionConnectedBuild(selection, path, sizeof path - 1) == ZEL_SUCCESS) {
  }
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info;
  for (ZELRESULT r = ZelSelectionIterateConnectedInit(selection, &iteration, &info);
       r == ZEL_SUCCESS; r = ZelSelectionIterateConnectedNext(iteration, &info)) {
    // Joined as "driver: model". The tests here drop the list and call this only to see whether
    // asking makes a driver run.
    scanners.push_back(std::string(info.drvName) + ": " + info.modelName);
  }
  ZelSelectionIterateConnectedDone(iteration);
  ZelSelectionConnectedDone(selection);
  return scanners;
}

// Gives each test an emptied directory and names a mark file in the environment. The tests take
// the appearance of that file as proof that the code of a fixture driver ran, so a test of "not
// run" has to check it before anything loads the driver on purpose.
class DriverFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = TempDirectory() + "/driverfiles";
    // Also removes the mark an earlier test left behind, which would otherwise make Ran() true
    // from the start.
    fs::remove_all(directory);
    fs::create_directories(directory + "/installed");
    mark = directory + "/ran";
    setenv("ZELKIT_TEST_LOAD_MARK", mark.c_str(), 1);
  }
  void TearDown() override {
    // The variable and the driver directory belong to the process, not to the fixture object, so
    // they would carry over into later tests.
    unsetenv("ZELKIT_TEST_LOAD_MARK");
    ZelDrvSetDirectory(nullptr);
  }
  bool Ran() const { return fs::exists(mark); }

  std::string directory, mark;
};

TEST_F(DriverFilesTest, ListingDescribingAndARefusedInstallNeverRunTheFile) {
  const std::string candidate = directory + "/runsonload.zdr";
  fs::copy_file(kMarkedDriver, candidate);

  // The installed-driver selection lists every model from the file's driver note.
  EXPECT_EQ(ListedModels(directory), (std::vector<std::string>{"Marker Flatbed", "Marker Filter"}));

  char description[256];
  uint32_t ms = 0, ls = 0;
  EXPECT_EQ(ZelDrvGetInfo(candidate.c_str(), nullptr, nullptr, description, sizeof description, 1,
                          &ms, &ls, nullptr, nullptr, 0),
            ZEL_SUCCESS);
  EXPECT_STREQ(description, "+Marker Filter");
  // Two 16-bit halves packed into one number: 2 above 1 is 0x00020001.
  EXPECT_EQ(ms, (2u << 16) | 1u);
  EXPECT_EQ(ls, 3u);
  // The file holds two models, counted from 0, so index 2 is the first one past the end.
  EXPECT_EQ(ZelDrvGetInfo(candidate.c_str(), nullptr, nullptr, description, sizeof description, 2,
                          nullptr, nullptr, nullptr, nullptr, 0),
            ZEL_SUCCESS_DONE);

  // The installer asks, is told no, and changes nothing.
  ZelDrvSetDirectory((directory + "/installed").c_str());
  uint32_t install = 0;
  ASSERT_EQ(ZelInstallDriverInit(&install, candidate.c_str()), ZEL_SUCCESS);
  ASSERT_EQ(ZelInstallDriverStep(install), 1);
  // This is the "no". It has to be given between the step that asks and the step that acts on the
  // answer.
  ZelInstallDriverSetLong(install, 299, 0);
  EXPECT_EQ(ZelInstallDriverStep(install), 1);  // "nothing was changed"
  EXPECT_EQ(Code(ZelInstallDriverStep(install)), Code(ZEL_ERR_CANCEL));
  EXPECT_EQ(ZelInstallDriverDone(install), ZEL_SUCCESS);
  // Checked on disk as well, since a cancel result alone would not show that no copy was made.
  EXPECT_FALSE(fs::exists(directory + "/installed/runsonload.zdr"));

  // Has to come before the load below, which creates the mark.
  EXPECT_FALSE(Ran()) << "the driver's code ran before anyone loaded it";

  // Loading it is what runs it (so the mark above means what it says).
  ZelDrvSetDirectory(directory.c_str());
  {
    LoadedDriver driver("runsonload");
    EXPECT_GE(driver.result(), 0);
  }
  EXPECT_TRUE(Ran());
}

TEST_F(DriverFilesTest, OnlyDriversThatReportConnectedScannersAreLoadedToAskForThem) {
  ZelDrvSetDirectory(directory.c_str());
  // Both fixture drivers are copied to the same file name in turn, so only their notes decide the
  // different outcomes.
  fs::copy_file(kQuietMarkedDriver, directory + "/runsonload.zdr");
  ConnectedScanners();
  EXPECT_FALSE(Ran()) << "a driver that reports no connected scanners was loaded to ask";

  // Only its code knows what is connected: a driver whose note says it reports them is asked.
  fs::copy_file(kMarkedDriver, directory + "/runsonload.zdr", fs::copy_options::overwrite_existing);
  // No mark existed after the first call, so one found now can only come from this one.
  ConnectedScanners();
  EXPECT_TRUE(Ran());
}

TEST_F(DriverFilesTest, AFileWithoutTheDriverNoteIsNeverRunToDescribeIt) {
  const std::string old = directory + "/olddriver.zdr";
  // Renamed on copying, so the load by name further down has to ask for "olddriver".
  fs::copy_file(std::string(ZELKIT_TEST_FIXTURE_DIR) + "/no_driver_note.zdr", old);
  ZelDrvSetDirectory(directory.c_str());

  // No models can be read without running it: the selection leaves it out, the description
  // has no model, the installer finds no scanner, and the connected set does not ask it.
  EXPECT_TRUE(ListedModels(directory).empty());
  char description[64];
  EXPECT_EQ(ZelDrvGetInfo(old.c_str(), nullptr, nullptr, description, sizeof description, 0,
                          nullptr, nullptr, nullptr, nullptr, 0),
            ZEL_SUCCESS_DONE);
  uint32_t install = 0;
  ASSERT_EQ(ZelInstallDriverInit(&install, old.c_str()), ZEL_SUCCESS);
  // With no model to offer, the installer's first step already fails instead of asking a question
  // as it does for a file with a note.
  EXPECT_EQ(Code(ZelInstallDriverStep(install)), Code(ZEL_ERR_NOTFOUND));
  ZelInstallDriverDone(install);
  ConnectedScanners();
  EXPECT_FALSE(Ran());

  // A user may still load it by name.
  {
    LoadedDriver driver("olddriver");
    EXPECT_GE(driver.result(), 0);
  }
  EXPECT_TRUE(Ran());
}

// ---- Damaged copies of a real driver file ----

class ElfImage {
 public:
  // A file that cannot be read leaves bytes empty; the caller checks the size before it touches
  // the header.
  explicit ElfImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Points into bytes, as do the other accessors, so a resize makes earlier pointers invalid.
  Elf64_Ehdr* Header() { return reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
  // Returns the first segment of the type in table order, or null when there is none.
  Elf64_Phdr* Segment(uint32_t type) {
    for (int i = 0; i < Header()->e_phnum; ++i) {
      auto* p = reinterpret_cast<Elf64_Phdr*>(bytes.data() + Header()->e_phoff) + i;
      if (p->p_type == type) return p;
    }
    return nullptr;
  }
  // Turns an address in the loaded image into a position in the file. With a segment at address
  // 0x2000 and file offset 0x1000, address 0x2010 is at 0x1010. The test uses p_filesz and not
  // p_memsz, because the zero-filled tail of a segment has no bytes in the file.
  uint64_t Offset(uint64_t vaddr) {
    for (int i = 0; i < Header()->e_phnum; ++i) {
      auto* p = reinterpret_cast<Elf64_Phdr*>(bytes.data() + Header()->e_phoff) + i;
      if (p->p_type == PT_LOAD && vaddr >= p->p_vaddr && vaddr < p->p_vaddr + p->p_filesz)
        return p->p_offset + (vaddr - p->p_vaddr);
    }
    ADD_FAILURE() << "no segment holds " << vaddr;
    return 0;
  }
  // Walks the entries up to DT_NULL. A missing tag marks the test as failed and returns the
  // terminating entry, so the caller still gets a pointer into the image.
  Elf64_Dyn* Dynamic(int64_t tag) {
    auto* d = reinterpret_cast<Elf64_Dyn*>(bytes.data() + Segment(PT_DYNAMIC)->p_offset);
    for (; d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == tag) return d;
    }
    ADD_FAILURE() << "no dynamic entry " << tag;
    return d;
  }
  // Views the file bytes behind a loaded address as T, so that a mutation can change a table in
  // place.
  template <class T>
  T* At(uint64_t vaddr) {
    return reinterpret_cast<T*>(bytes.data() + Offset(vaddr));
  }
  void Write(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<char> bytes;
};

// One damage: the name for the failure trace, the edit made to a fresh image, and the code the
// load must answer with.
struct Mutation {
  const char* name;
  std::function<void(ElfImage&)> apply;
  ZELRESULT refusal;
};

// Lists the directory, asks for connected scanners and loads the damaged driver, in a child
// process: it ends with 0 when the load was refused with `refusal` and nothing crashed.
[[noreturn]] void ListAndLoad(const std::string& directory, ZELRESULT refusal) {
  // The copy is stored as damaged.zdr in this directory, which is how the load by the name
  // "damaged" finds it.
  ZelDrvSetDirectory(directory.c_str());
  const bool listed = !ListedModels(directory).empty();
  ConnectedScanners();
  ZelDrvHandle record{};
  const ZELRESULT r = ZelDrvLoad(nullptr, "damaged", &record, 0);
  // An accepted load is still unloaded in order, but it ends in exit status 1, because its result
  // does not match the refusal.
  if (r >= 0) ZelDrvUnload(&record);
  if (listed || Code(r) != Code(refusal)) {
    std::fprintf(stderr, "listed %d, load answered %d\n", listed, r);
    // _exit does not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    _exit(1);
  }
  _exit(0);
}

// A table of damages, one row each, and the one loop that applies them: it reads best whole.
TEST_F(DriverFilesTest, DamagedCopiesOfADriverAreListedAndRefusedWithoutACrash) {
  // Most rows damage a structure the dynamic loader would follow, and expect ZEL_ERR_EXEHDR_BAD.
  // Two differ: the renamed entry symbol leaves a well-formed file without its function, and the
  // file cut to 64 bytes has nothing after its header.
  const std::vector<Mutation> mutations = {
      {"relocation table moved by 0x100000",
       [](ElfImage& f) { f.Dynamic(DT_RELA)->d_un.d_ptr += 0x100000; }, ZEL_ERR_EXEHDR_BAD},
      {"string table moved far away",
       [](ElfImage& f) { f.Dynamic(DT_STRTAB)->d_un.d_ptr += 0x10000000; }, ZEL_ERR_EXEHDR_BAD},
      {"string table size past the image",
       [](ElfImage& f) { f.Dynamic(DT_STRSZ)->d_un.d_val = 0x7FFFFFFF; }, ZEL_ERR_EXEHDR_BAD},
      {"symbol table moved far away",
       [](ElfImage& f) { f.Dynamic(DT_SYMTAB)->d_un.d_ptr = 0x7FFFFFFF0000; }, ZEL_ERR_EXEHDR_BAD},
      {"relocation aimed outside the image",
       [](ElfImage& f) { f.At<Elf64_Rela>(f.Dynamic(DT_RELA)->d_un.d_ptr)->r_offset = 0x7FFF0000; },
       ZEL_ERR_EXEHDR_BAD},
      {"relocation aimed at the code",
       [](ElfImage& f) {
         f.At<Elf64_Rela>(f.Dynamic(DT_RELA)->d_un.d_ptr)->r_offset = f.Header()->e_entry;
       },
       ZEL_ERR_EXEHDR_BAD},
      {"hash bucket beyond the symbols",
       [](ElfImage& f) {
         auto* words = f.At<uint32_t>(f.Dynamic(DT_GNU_HASH)->d_un.d_ptr);
         // A GNU hash table starts with four 32-bit words, the third being the number of 64-bit
         // bloom words. The buckets follow those, so with 2 bloom words the first bucket is word 4
         // + 2 * 2 = 8.
         words[4 + words[2] * 2] = 0xFFFFFFF0;
       },
       ZEL_ERR_EXEHDR_BAD},
      {"symbol version out of range",
       [](ElfImage& f) { f.At<uint16_t>(f.Dynamic(DT_VERSYM)->d_un.d_ptr)[1] = 0x7FF0; },
       ZEL_ERR_EXEHDR_BAD},
      {"dynamic segment outside the image",
       [](ElfImage& f) { f.Segment(PT_DYNAMIC)->p_vaddr += 0x40000000; }, ZEL_ERR_EXEHDR_BAD},
      {"load segment past the end of the file",
       [](ElfImage& f) { f.Segment(PT_LOAD)->p_filesz += f.bytes.size(); }, ZEL_ERR_EXEHDR_BAD},
      {"program headers past the end of the file",
       [](ElfImage& f) { f.Header()->e_phoff = f.bytes.size() - 8; }, ZEL_ERR_EXEHDR_BAD},
      {"program header count absurd", [](ElfImage& f) { f.Header()->e_phnum = 0xFFFF; },
       ZEL_ERR_EXEHDR_BAD},
      {"program header entry size wrong", [](ElfImage& f) { f.Header()->e_phentsize = 40; },
       ZEL_ERR_EXEHDR_BAD},
      {"init array pointing into data",
       [](ElfImage& f) { f.Dynamic(DT_INIT_ARRAY)->d_un.d_ptr = f.Dynamic(DT_STRTAB)->d_un.d_ptr; },
       ZEL_ERR_EXEHDR_BAD},
      // Without its relocations the initializer array holds link-time values the loader
      // would call as they stand.
      {"relocation table tag damaged",
       [](ElfImage& f) { f.Dynamic(DT_RELA)->d_tag |= int64_t{1} << 40; }, ZEL_ERR_EXEHDR_BAD},
      {"initializer slot no longer relocated",
       [](ElfImage& f) {
         // Address of the first initializer pointer. The loop finds the relocation that fills it
         // and aims it elsewhere, so the slot keeps the value stored in the file.
         const uint64_t slot = f.Dynamic(DT_INIT_ARRAY)->d_un.d_ptr;
         auto* rela = f.At<Elf64_Rela>(f.Dynamic(DT_RELA)->d_un.d_ptr);
         // DT_RELASZ is in bytes and an entry takes 24, so 240 bytes would be 10 entries.
         const uint64_t count = f.Dynamic(DT_RELASZ)->d_un.d_val / sizeof(Elf64_Rela);
         for (uint64_t i = 0; i < count; ++i) {
           if (rela[i].r_offset == slot) rela[i].r_offset += 0xD8;  // another writable slot
         }
       },
       ZEL_ERR_EXEHDR_BAD},
      {"entry symbol renamed",
       [](ElfImage& f) {
         const uint64_t at = f.Offset(f.Dynamic(DT_STRTAB)->d_un.d_ptr);
         const std::string_view table(f.bytes.data() + at, f.Dynamic(DT_STRSZ)->d_un.d_val);
         // The zero bytes on both sides make only the whole name match, not the end of a longer
         // one. The length 9 is given because the literal starts with a zero byte and would
         // otherwise count as empty.
         const size_t found = table.find(std::string_view("\0ZelMain\0", 9));
         ASSERT_NE(found, std::string_view::npos);
         // Index 0 is the leading zero byte, so index 7 is the final n and the name becomes
         // "ZelMaiX". The table keeps its length.
         f.bytes[at + found + 7] = 'X';
       },
       ZEL_ERR_NOFUNC},
      {"truncated inside its last segment",
       [](ElfImage& f) {
         uint64_t end = 0;
         for (int i = 0; i < f.Header()->e_phnum; ++i) {
           auto* p = reinterpret_cast<Elf64_Phdr*>(f.bytes.data() + f.Header()->e_phoff) + i;
           // The last load segment in the table wins. With offset 0x3000 and 0x400 bytes in the
           // file, the cut is at 0x3200, halfway through its data.
           if (p->p_type == PT_LOAD) end = p->p_offset + p->p_filesz / 2;
         }
         f.bytes.resize(end);
       },
       ZEL_ERR_EXEHDR_BAD},
      {"truncated to its header", [](ElfImage& f) { f.bytes.resize(64); }, ZEL_ERR_UNSAFE_DRIVER},
      {"another machine", [](ElfImage& f) { f.Header()->e_machine = EM_PPC64; },
       ZEL_ERR_EXEHDR_BAD},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    // The row's index names its directory, so each child lists and loads a single damaged file.
    // The loop variable must stay a reference, or the subtraction would not give the index.
    const std::string dir = directory + "/" + std::to_string(&m - mutations.data());
    fs::create_directories(dir);
    // Read anew for each row, so that damages do not add up.
    ElfImage image(kVscan);
    ASSERT_GT(image.bytes.size(), 4096u);
    m.apply(image);
    image.Write(dir + "/damaged.zdr");
    // Runs in a child process, so a crash while listing or loading fails only this row, and the
    // driver directory set there does not reach the parent.
    EXPECT_EXIT(ListAndLoad(dir, m.refusal), ::testing::ExitedWithCode(0), "");
  }
}

// The control for the table above: the same driver under the same file name lists and loads, so
// the refusals come from the damage and not from the name or the directory.
TEST_F(DriverFilesTest, TheUndamagedDriverPassesTheSameWay) {
  const std::string dir = directory + "/sound";
  fs::create_directories(dir);
  fs::copy_file(kVscan, dir + "/damaged.zdr");
  ZelDrvSetDirectory(dir.c_str());
  EXPECT_FALSE(ListedModels(dir).empty());
  LoadedDriver driver("damaged");
  EXPECT_GE(driver.result(), 0);
}

}  // namespace
}  // namespace Zelkit::Testing
