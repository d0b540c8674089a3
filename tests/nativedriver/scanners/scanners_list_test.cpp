// The scanner lists: the merge rules, progress and cancellation over a scripted selection,
// ZelhomeDir handling, and the real installed and connected lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/scanners/scanners_list.h"
#include "nativedriver/scanners/sti_native_methods.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {
namespace {

namespace fs = std::filesystem;
using Native = ZelDflt::NativeMethods;

// Two revisions of one driver under the same file name in different directories. The second has
// the higher version, which the merge rules below depend on.
const std::string kRevision1 = std::string(ZELKIT_TEST_FIXTURE_DIR) + "/revision1/installable.zdr";
const std::string kRevision2 = std::string(ZELKIT_TEST_FIXTURE_DIR) + "/revision2/installable.zdr";

// Gives an empty directory of its own to each name, dropping what an earlier run left there.
// Calling it again with the same name deletes the files made since.
std::string TestDirectory(const std::string& name) {
  std::string directory = ::testing::TempDir() + "scanners_list_" + name;
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

// A file the version reader finds no version in.
std::string UnversionedFile() {
  // A static local, so the file is made once and later calls return the same path without clearing
  // the directory again.
  static const std::string path = [] {
    std::string file = TestDirectory("unversioned") + "/plain.zdr";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed out.
    std::ofstream(file) << "no version here";
    return file;
  }();
  return path;
}

// Another path of the first revision: same version, other file.
std::string Revision1Copy() {
  static const std::string path = [] {
    std::string file = TestDirectory("copy") + "/installable.zdr";
    fs::copy_file(kRevision1, file);
    return file;
  }();
  return path;
}

struct Entry {
  std::string path, model, name;
};

// A toolkit selection played from a script: each driver is one build with its entries.
// It stands in for the installed and the connected family alike.
class ScriptedSelection {
 public:
  // A negative `announced` stands for the real number of drivers. Another value lets the count
  // given by Init differ from what Build delivers, even down to 0.
  explicit ScriptedSelection(std::vector<std::vector<Entry>> drivers, int32_t announced = -1)
      : m_Drivers(std::move(drivers)),
        m_Announced(announced >= 0 ? announced : static_cast<int32_t>(m_Drivers.size())) {}

  std::vector<std::pair<int32_t, std::string>> inits;  // type, directory
  int dones = 0, iterateDones = 0;

  // Starts the script from the beginning each time, so one object can serve the selection that
  // counts and the one that builds. Its return value is the announced number of drivers.
  int32_t Init(ZELSELECTION* selection, int32_t type, const char* directory) {
    inits.emplace_back(type, directory != nullptr ? directory : "<none>");
    *selection = 7;
    m_Built = 0;
    m_Next = 0;
    m_Entries.clear();
    return m_Announced;
  }
  // Adds one driver per call and gives the path of its first entry, or an empty path if it has
  // none. After the last driver it answers ZEL_SUCCESS_DONE.
  int32_t Build(ZELSELECTION selection, char* buffer, int32_t) {
    EXPECT_EQ(selection, 7);
    if (m_Built >= m_Drivers.size()) return ZEL_SUCCESS_DONE;
    const auto& entries = m_Drivers[m_Built++];
    std::snprintf(buffer, 261, "%s", entries.empty() ? "" : entries[0].path.c_str());
    // Entries can be iterated only once their driver is built. A refresh cancelled halfway
    // therefore sees just the drivers built so far.
    m_Entries.insert(m_Entries.end(), entries.begin(), entries.end());
    return ZEL_SUCCESS;
  }
  int32_t Done(ZELSELECTION) {
    ++dones;
    return ZEL_SUCCESS;
  }
  // Serves both the start of the iteration and its continuation, so the first record already comes
  // from the start call.
  int32_t Next(ZELDRIVERINFO* info) {
    if (m_Next >= m_Entries.size()) return ZEL_SUCCESS_DONE;
    const Entry& e = m_Entries[m_Next++];
    // Zeroes the fields that the script has no value for, so the reader does not see leftovers of
    // the record before.
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->fullPath, sizeof info->fullPath, "%s", e.path.c_str());
    std::snprintf(info->modelName, sizeof info->modelName, "%s", e.model.c_str());
    std::snprintf(info->drvName, sizeof info->drvName, "%s", e.name.c_str());
    return ZEL_SUCCESS;
  }

 private:
  std::vector<std::vector<Entry>> m_Drivers;
  int32_t m_Announced;
  // Two separate positions: the next driver to build in m_Drivers and the next record to hand out
  // from m_Entries.
  size_t m_Built = 0, m_Next = 0;
  std::vector<Entry> m_Entries;
};

// Puts a scripted selection in place of the installed-driver family.
class FakeInstalled {
 public:
  // The fakes hold a reference to the selection, so it must be declared before this object and
  // outlive it.
  explicit FakeInstalled(ScriptedSelection& s)
      : m_Init([&s](ZELSELECTION* sel, int32_t type, const char* dir) {
          return s.Init(sel, type, dir);
        }),
        m_Build([&s](ZELSELECTION sel, char* b, int32_t n) { return s.Build(sel, b, n); }),
        m_Done([&s](ZELSELECTION sel) { return s.Done(sel); }),
        m_IterInit([&s](ZELSELECTION, ZELITERATION* it, ZELDRIVERINFO* info) {
          *it = 9;
          return s.Next(info);
        }),
        m_IterNext([&s](ZELITERATION, ZELDRIVERINFO* info) { return s.Next(info); }),
        m_IterDone([&s](ZELITERATION) {
          ++s.iterateDones;
          return ZEL_SUCCESS;
        }) {}

 private:
  ScopedImport<&Native::ZelSelectionInit> m_Init;
  ScopedImport<&Native::ZelSelectionBuild> m_Build;
  ScopedImport<&Native::ZelSelectionDone> m_Done;
  ScopedImport<&Native::ZelSelectionIterateInit> m_IterInit;
  ScopedImport<&Native::ZelSelectionIterateNext> m_IterNext;
  ScopedImport<&Native::ZelSelectionIterateDone> m_IterDone;
};

// Keeps ZelhomeDir as it was around a test.
class ZelhomeDirScope {
 public:
  // The old value is saved in the initializer list, before the body sets the new one. The
  // destructor puts it back however the test ends, and nested scopes unwind in reverse order.
  explicit ZelhomeDirScope(std::optional<std::string> value) : m_Saved(ZelhomeDir()) {
    SetZelhomeDir(std::move(value));
  }
  ~ZelhomeDirScope() { SetZelhomeDir(m_Saved); }

 private:
  std::optional<std::string> m_Saved;
};

// A driver record reduced to plain values, so that expected and found lists can be compared and
// printed.
struct Merged {
  std::string name, path;
  std::vector<std::string> models;
  bool operator==(const Merged&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Merged& m) {
  out << m.name << " @ " << m.path << " [";
  for (const auto& model : m.models) out << model << ";";
  return out << "]";
}

// Runs one complete refresh and keeps the order of the list. It takes the base type, so it works
// for the installed and the connected list.
std::vector<Merged> Refresh(BaseScannersList& list) {
  std::vector<Merged> merged;
  for (const auto& info : list.GetScannerDrivers())
    merged.push_back({info->Name(), info->FullPath(), info->SupportedModels()});
  return merged;
}

TEST(ScannersList, MergeRules) {
  const std::string v1 = kRevision1, v2 = kRevision2, copy = Revision1Copy(),
                    plain = UnversionedFile();
  // Each entry is built as a driver of its own. The path chooses the version: v1 and `copy` are
  // equal, v2 is higher and `plain` has none. At an equal version the model is added only if the
  // path is the same too: v1 twice gives A and B, v1 and then `copy` keeps just A.
  struct Case {
    const char* what;
    std::vector<Entry> entries;  // one build each
    std::vector<Merged> expected;
  } cases[] = {
      {"names in any letter case merge under the upper-cased name",
       {{v1, "A", "installable"}, {v1, "B", "INSTALLABLE"}},
       {{"INSTALLABLE", v1, {"A", "B"}}}},
      {"the same model twice is listed once",
       {{v1, "A", "x"}, {v1, "A", "x"}, {v1, "B", "x"}},
       {{"X", v1, {"A", "B"}}}},
      {"a higher version replaces the record with only its own models",
       {{v1, "A", "x"}, {v1, "B", "x"}, {v2, "C", "x"}, {v2, "D", "x"}},
       {{"X", v2, {"C", "D"}}}},
      {"an equal version is ignored", {{v1, "A", "x"}, {copy, "B", "x"}}, {{"X", v1, {"A"}}}},
      {"a lower version is ignored", {{v2, "A", "x"}, {v1, "B", "x"}}, {{"X", v2, {"A"}}}},
      {"an absent version is ignored", {{v1, "A", "x"}, {plain, "B", "x"}}, {{"X", v1, {"A"}}}},
      {"no version known: nothing replaces",
       {{plain, "A", "x"}, {v2, "B", "x"}},
       {{"X", plain, {"A"}}}},
      {"drivers stay in the order found",
       {{v1, "A", "b"}, {v1, "A", "a"}},
       {{"B", v1, {"A"}}, {"A", v1, {"A"}}}},
  };
  // Without ZelhomeDir only the default directory is searched, so the script is played for one
  // directory and not for two.
  ZelhomeDirScope home(std::nullopt);
  for (const Case& c : cases) {
    std::vector<std::vector<Entry>> drivers;
    for (const Entry& e : c.entries) drivers.push_back({e});
    // A fresh selection, fake and list for each case, so no record of an earlier case can take
    // part in the merge.
    ScriptedSelection selection(drivers);
    FakeInstalled fake(selection);
    AvailableScannersList list(nullptr);
    EXPECT_EQ(Refresh(list), c.expected) << c.what;
  }
}

TEST(ScannersList, ProgressCountsBuiltDriversAndEndsAtOneHundred) {
  ZelhomeDirScope home(std::nullopt);
  std::vector<std::pair<std::string, int32_t>> calls;
  AvailableScannersList list([&](const std::string& path, int32_t percent) {
    calls.emplace_back(path, percent);
    return true;
  });
  {
    // Four drivers are announced but two are built. The percentage counts the drivers before the
    // current one: 0 of 4 is 0 and 1 of 4 is 25. The last call has an empty path and 100, whatever
    // was reached.
    ScriptedSelection selection({{{kRevision1, "A", "a"}}, {{kRevision2, "B", "b"}}}, 4);
    FakeInstalled fake(selection);
    EXPECT_EQ(Refresh(list).size(), 2u);
  }
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, int32_t>>{
                       {kRevision1, 0}, {kRevision2, 25}, {"", 100}}));
  // A toolkit that announced no drivers but built some: no division by zero.
  ScriptedSelection none({{{kRevision1, "A", "a"}}, {{kRevision2, "B", "b"}}}, 0);
  FakeInstalled fakeNone(none);
  // The same list is refreshed again, so the calls of the first run are dropped first.
  calls.clear();
  EXPECT_EQ(Refresh(list).size(), 2u);
  // With 0 announced the first driver still reports 0 and the second already 100, the same as if
  // one had been announced.
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, int32_t>>{
                       {kRevision1, 0}, {kRevision2, 100}, {"", 100}}));
}

TEST(ScannersList, ACancelOnTheFirstCallKeepsWhatWasBuiltAndSkipsTheFinalCall) {
  ZelhomeDirScope home(std::nullopt);
  // The first driver has two models under one name, so the result shows that its entries are kept
  // together. The second must not appear.
  ScriptedSelection selection(
      {{{kRevision1, "A", "a"}, {kRevision1, "B", "a"}}, {{kRevision2, "C", "b"}}});
  FakeInstalled fake(selection);
  int calls = 0;
  AvailableScannersList list([&](const std::string&, int32_t) {
    ++calls;
    return false;
  });
  // The first driver was in the selection when the callback cancelled.
  EXPECT_EQ(Refresh(list), (std::vector<Merged>{{"A", kRevision1, {"A", "B"}}}));
  // The cancel ends the building at once: no call for the second driver, and none with 100.
  EXPECT_EQ(calls, 1);
  // The iteration over what was built is still closed after a cancel.
  EXPECT_EQ(selection.iterateDones, 1);
  EXPECT_EQ(selection.dones, 2);  // the counting selection and the built one
}

TEST(ScannersList, ZelhomeDirDecidesHowManySelectionsAreBuiltAndIsRestored) {
  char buffer[4096] = {};
  ASSERT_GE(ZelDrvGetDefaultDirectory(buffer, sizeof buffer), 0);
  // Normalized like this, with the separator added below, the path has the form that is recognised
  // as the default directory.
  const std::string defaultDirectory = fs::path(buffer).lexically_normal().string();
  {
    ZelhomeDirScope home(defaultDirectory + "/");
    EXPECT_TRUE(AvailableScannersList::IsDefaultZelhomeDir());
    ScriptedSelection selection({{{kRevision1, "A", "a"}}});
    FakeInstalled fake(selection);
    AvailableScannersList list(nullptr);
    Refresh(list);
    // One selection to count, one to build, both of the default directory.
    EXPECT_EQ(selection.inits,
              (std::vector<std::pair<int32_t, std::string>>{{0, "<none>"}, {0, "<none>"}}));
    EXPECT_EQ(ZelhomeDir(), defaultDirectory + "/");
  }
  {
    const std::string other = TestDirectory("home");
    ZelhomeDirScope home(other);
    EXPECT_FALSE(AvailableScannersList::IsDefaultZelhomeDir());
    ScriptedSelection selection({{{kRevision1, "A", "a"}}});
    FakeInstalled fake(selection);
    AvailableScannersList list(nullptr);
    Refresh(list);
    // Type 1 goes with the named directory and type 0 with the default one. Both are counted
    // before either is built, so that the percentages can refer to the total.
    EXPECT_EQ(selection.inits, (std::vector<std::pair<int32_t, std::string>>{
                                   {1, other}, {0, "<none>"}, {1, other}, {0, "<none>"}}));
    // The refresh changes the setting while it works on the default directory and must put back
    // the caller's value.
    EXPECT_EQ(ZelhomeDir(), other);
  }
  // The trailing separator takes part: the default directory without it is another one.
  ZelhomeDirScope home(defaultDirectory);
  EXPECT_FALSE(AvailableScannersList::IsDefaultZelhomeDir());
  // An absent setting also means the default directory. This scope ends first and restores the
  // value set just above it, and that one then restores the original.
  ZelhomeDirScope absent(std::nullopt);
  EXPECT_TRUE(AvailableScannersList::IsDefaultZelhomeDir());
}

TEST(ScannersList, AFailureInTheRefreshRestoresZelhomeDirAndFreesTheLock) {
  const std::string other = TestDirectory("failing");
  ZelhomeDirScope home(other);
  ScriptedSelection selection({{{kRevision1, "A", "a"}}});
  FakeInstalled fake(selection);
  // The return type has to be written out, since a body that only throws would be deduced as void.
  AvailableScannersList list([&](const std::string&, int32_t) -> bool {
    // Inside the refresh the setting is cleared for the default directory.
    throw std::runtime_error("progress display failed");
  });
  EXPECT_THROW(list.GetScannerDrivers(), std::runtime_error);
  EXPECT_EQ(ZelhomeDir(), other);
  EXPECT_EQ(selection.dones, 3);  // two counted, and the one being built
  // The lock is tried from another thread because the refresh ran on this one. A thread that still
  // held the lock could not tell by trying it again.
  std::thread other_thread([] {
    std::unique_lock lock(ZelDflt::m_Lock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
  });
  other_thread.join();
}

TEST(ScannersList, InstalledDriversOfZelhomeDirAndTheDefaultDirectory) {
  const std::string directory = TestDirectory("installed");
  fs::copy_file(kRevision2, directory + "/installable.zdr");
  ZelhomeDirScope home(directory);
  AvailableScannersList list(nullptr);
  const auto drivers = list.GetScannerDrivers();
  std::shared_ptr<IOzixDriverInformation> installable, vscan;
  // Found by name and not by position, because the default directory may add further drivers. The
  // names are in the upper case that the merge gives them.
  for (const auto& d : drivers) {
    if (d->Name() == "INSTALLABLE") installable = d;
    if (d->Name() == "VSCAN") vscan = d;
  }
  ASSERT_NE(installable, nullptr);
  EXPECT_EQ(installable->FullPath(), directory + "/installable.zdr");
  EXPECT_EQ(installable->SupportedModels(), (std::vector<std::string>{"Model One", "Model Two"}));
  ASSERT_TRUE(installable->DriverVersion().has_value());
  EXPECT_EQ(*installable->DriverVersion(), (Version{1, 0, 0, 2}));
  EXPECT_EQ(installable->DriverType(), DriverType::Scanner);
  EXPECT_TRUE(installable->IsNativeDriver());
  // This driver was not copied into ZelhomeDir, so finding it shows that the default directory was
  // searched as well.
  ASSERT_NE(vscan, nullptr);
  EXPECT_EQ(vscan->SupportedModels().size(), 5u);
  EXPECT_EQ(ZelhomeDir(), directory);
}

TEST(ScannersList, ConnectedScannersAreTheModelsOfTheirDriver) {
  // The semicolon separates two connected models. They belong to one driver and so must end up in
  // one record.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Alpha;Beta"), ZEL_SUCCESS);
  std::vector<int32_t> percentages;
  ConnectedScannersList list([&](const std::string&, int32_t percent) {
    percentages.push_back(percent);
    return true;
  });
  std::vector<Merged> merged = Refresh(list);
  // Reset before the first ASSERT, which would leave the test on failure and let the connected
  // scanners leak into later tests.
  ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].name, "VSCAN");
  EXPECT_EQ(merged[0].models, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(percentages.back(), 100);
}

TEST(STINativeMethods, EveryCallGivesANewEmptyList) {
  std::vector<std::string> first = STINativeMethods::GetOzixDriverNames();
  // Changes the caller's copy only. The second call must still be empty, so no list is shared
  // between calls.
  first.push_back("changed");
  EXPECT_TRUE(STINativeMethods::GetOzixDriverNames().empty());
}

}  // namespace
}  // namespace Zelkit::Drivers
