// Scanner selections: the installed drivers of a directory (one entry per driver and model)
// and the drivers that report connected scanners (one entry per connected scanner).
//
// A selection is opened with the number of drivers it may build, built one driver per call,
// iterated over what was built so far, and closed. Files that turn out not to be drivers of
// this toolkit are skipped while building, so fewer drivers than announced may be built.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/cabi/boundary.h"
#include "zeldfltn/src/handles.h"
#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {

namespace {

// Lists drivers and scanners through two kinds of selection that share one implementation. The
// exported entries pass a fixed connected flag to Open, Build, Done and the Iterate functions, and
// a handle used with the other family is refused with ZEL_ERR_HANDLE. Open stores the candidates,
// Build turns them into entries, and IterateInit copies the entries built so far, so later builds
// do not change a running iteration. The functions before the handle code find driver files and
// query drivers, and ConnectedSet gives the monitor a sorted list it can compare.
constexpr const char* kDriverSuffix = ".zdr";

// The cast keeps a negative char out of isalnum, where it would be undefined, and the 0x80 bound
// keeps the answer to ASCII whatever the locale says.
bool IsAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

// The first character decides the kind, and a letter or digit there belongs to the name and stays.
// So "Vega" gives {"Vega", 1}, "+Clean" gives {"Clean", 2}, "~Vega" gives {"Vega", 1}, "~(x" gives
// {"(x", 0} and "#Raw" gives {"Raw", 0}. A lone "~" gives an empty name of kind 0.
ModelDescription DescribeModel(const std::string& description) {
  if (description.empty()) return {};
  const char c = description[0];
  if (IsAlnum(c)) return {description, 1};
  std::string rest = description.substr(1);
  if (c == '+' || c == '|') return {rest, 2};
  if (c == '~') return {rest, !rest.empty() && IsAlnum(rest[0]) ? 1 : 0};
  return {rest, 0};
}

std::string DriverNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t suffix = std::strlen(kDriverSuffix);
  // The strict size test keeps a file named just ".zdr" from becoming an empty name; it is
  // returned unchanged.
  if (file.size() > suffix && file.compare(file.size() - suffix, suffix, kDriverSuffix) == 0)
    file.resize(file.size() - suffix);
  return file;
}

std::vector<std::string> DriverFilesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (directory.empty()) return files;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return files;
  const size_t suffix = std::strlen(kDriverSuffix);
  while (dirent* entry = ::readdir(dir)) {
    std::string file = entry->d_name;
    if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kDriverSuffix) != 0)
      continue;
    std::string name = file.substr(0, file.size() - suffix);
    // The check runs on the name without its suffix, because that is the form a driver is later
    // loaded by.
    if (!IsSafeDriverName(name.c_str())) continue;
    std::string path = directory + "/" + file;
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts as a driver file, while a
    // dangling link or a directory is passed over.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back(std::move(path));
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes builds and iterations of an unchanged directory come
  // out the same each time.
  std::sort(files.begin(), files.end());
  return files;
}

ZELRESULT ReadDriverModels(const std::string& path, std::vector<std::string>* descriptions) {
  descriptions->clear();
  // A file without the driver note has no models we could know without running it.
  if (std::optional<DriverMetadata> metadata = ReadDriverMetadata(path))
    *descriptions = std::move(metadata->models);
  return ZEL_SUCCESS;
}

// The configured directory is added first, so its drivers win over those of the same name in the
// default one. The result is sorted within a directory but not across the two.
std::vector<std::string> LoadableDriverNames() {
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto add = [&](const std::string& directory) {
    for (const std::string& path : DriverFilesIn(directory)) {
      std::string name = DriverNameOf(path);
      // Names are compared in lower case but kept as found: with "VScan" in the configured
      // directory and "vscan" in the default one, only "VScan" is listed.
      std::string key = name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (seen.insert(key).second) names.push_back(name);
    }
  };
  if (auto configured = ConfiguredDriverDirectory()) add(*configured);
  add(DefaultDriverDirectory());
  return names;
}

ZELRESULT ConnectedScannersOf(const std::string& name, std::vector<std::string>* scanners,
                              uint32_t typeMask) {
  // Cleared before any return, so the caller can reuse one vector for many drivers and finds it
  // empty after an early failure.
  scanners->clear();
  // Only the driver's code knows what is connected, so asking loads it: only a driver whose
  // note says it reports connected scanners is asked (loading checks its structure first).
  std::optional<std::string> path = FindDriverFile(name);
  if (!path) return ZEL_ERR_CANT_LOAD_DRIVER;
  std::optional<DriverMetadata> metadata = ReadDriverMetadata(*path);
  // A driver that does not report connected scanners is an empty answer, not an error, and it is
  // never loaded.
  if (!metadata || !metadata->ReportsConnected()) return ZEL_SUCCESS;
  ZelDrvHandle record{};
  ZELRESULT r = ZelDrvLoad(nullptr, name.c_str(), &record, 0);
  if (r < 0) return r;
  int32_t type = 0;
  if (ZelTagGetType(&record, ZEL_TAG_CONNECTED_SCANNERS, &type) >= 0 && type == ZELTAG_ASCII) {
    int32_t count = 0;
    // The types, when the driver reports them, follow the scanners one by one.
    std::vector<int32_t> types;
    int32_t typeCount = 0;
    // The test asks for all bits of ZEL_SCANNER_TYPE_ALL, so -1 passes as well as 65535. The types
    // are then not read at all, and no scanner is dropped for its type.
    const bool everyType = (typeMask & ZEL_SCANNER_TYPE_ALL) == ZEL_SCANNER_TYPE_ALL;
    if (!everyType &&
        ZelChoiceGetCount(&record, ZEL_TAG_CONNECTED_SCANNER_TYPES, &typeCount) >= 0) {
      for (int32_t i = 0; i < typeCount; ++i) {
        // Preset so that an item whose type cannot be read still takes its place in the list;
        // leaving it out would shift the types of the scanners after it.
        int32_t t = ZEL_SCANNER_TYPE_OTHER;
        ZelChoiceGetLong(&record, ZEL_TAG_CONNECTED_SCANNER_TYPES, i, &t);
        types.push_back(t);
      }
    }
    if ((r = ZelChoiceGetCount(&record, ZEL_TAG_CONNECTED_SCANNERS, &count)) >= 0) {
      for (int32_t i = 0; i < count; ++i) {
        // Types pair with scanners by index. With three scanners and types {1, 2}, the third is
        // taken as ZEL_SCANNER_TYPE_OTHER, and a mask of 2 keeps the second and keeps the third
        // only if that constant has bit 2 set.
        const uint32_t scannerType = static_cast<size_t>(i) < types.size()
                                         ? static_cast<uint32_t>(types[static_cast<size_t>(i)])
                                         : static_cast<uint32_t>(ZEL_SCANNER_TYPE_OTHER);
        if (!everyType && (scannerType & typeMask) == 0) continue;
        int32_t length = 0;
        if (ZelChoiceGetAsciiLen(&record, ZEL_TAG_CONNECTED_SCANNERS, i, &length) < 0 ||
            length <= 0) {
          continue;
        }
        std::string text(static_cast<size_t>(length), '\0');
        if (ZelChoiceGetAscii(&record, ZEL_TAG_CONNECTED_SCANNERS, i, text.data(), length) < 0)
          continue;
        // Cuts the text at its first zero byte, so it does not matter whether the reported length
        // included the terminator. c_str() ends with a zero even when the driver filled the whole
        // buffer.
        text.resize(std::strlen(text.c_str()));
        if (!text.empty()) scanners->push_back(std::move(text));
      }
    }
  }
  // Reached after failed tag and choice calls too, so a loaded driver is given back before the
  // error in r is returned.
  ZelDrvUnload(&record);
  return r < 0 ? r : ZEL_SUCCESS;
}

std::vector<std::string> ConnectedSet(uint32_t typeMask) {
  std::vector<std::string> set;
  std::vector<std::string> scanners;
  for (const std::string& name : LoadableDriverNames()) {
    // A driver that cannot be loaded or asked adds nothing, and the others are still listed.
    if (ConnectedScannersOf(name, &scanners, typeMask) < 0) continue;
    for (const std::string& scanner : scanners) set.push_back(name + "\n" + scanner);
  }
  // The monitor compares two of these lists with !=, so sorting keeps a mere change in the order
  // of reports from looking like a change of scanners.
  std::sort(set.begin(), set.end());
  return set;
}

namespace {

// One row of an iteration. In a connected selection modelName holds the scanner's text and drvName
// the name the driver is loaded by; in an installed one drvName comes from the file name.
struct Entry {
  std::string fullPath, modelName, drvName;
};

// The flag, the mask and the candidates are set before the handle exists and only read afterwards.
// The mutex guards next and entries, which Build changes.
struct Selection {
  bool connected = false;
  uint32_t typeMask = ZEL_SCANNER_TYPE_ALL;
  std::vector<std::string> candidates;  // paths (installed) or driver names (connected)
  // Index of the first candidate not yet tried. It only grows, so no candidate is tried twice.
  size_t next = 0;
  std::vector<Entry> entries;
  std::mutex mutex;
};

// Holds its own copy of the entries, so it stays usable after its selection is closed and needs
// its own Done call.
struct Iteration {
  bool connected = false;
  std::vector<Entry> entries;
  size_t next = 0;
  std::mutex mutex;
};

// The table is made on first use, and C++ makes that initialization thread-safe.
HandleTable<Selection, HandleKind::Selection>& Selections() {
  static HandleTable<Selection, HandleKind::Selection> table;
  return table;
}
HandleTable<Iteration, HandleKind::Iteration>& Iterations() {
  static HandleTable<Iteration, HandleKind::Iteration> table;
  return table;
}

void Fill(const Entry& entry, ZELDRIVERINFO* info) {
  // Zeroing the whole record keeps data from an earlier entry from remaining behind a shorter
  // text.
  std::memset(info, 0, sizeof *info);
  // Texts longer than their field are cut; the field always ends with a zero byte.
  CopyText(entry.fullPath, info->fullPath, sizeof info->fullPath);
  CopyText(entry.modelName, info->modelName, sizeof info->modelName);
  CopyText(entry.drvName, info->drvName, sizeof info->drvName);
}

ZELRESULT Open(ZELSELECTION* selection, bool connected, std::vector<std::string> candidates,
               uint32_t typeMask = ZEL_SCANNER_TYPE_ALL) {
  auto made = std::make_shared<Selection>();
  made->connected = connected;
  made->typeMask = typeMask;
  made->candidates = std::move(candidates);
  // Counted before the pointer is moved into the table, since made is empty after that. A count of
  // 0 still comes with an open handle that has to be closed.
  const auto count = static_cast<ZELRESULT>(made->candidates.size());
  *selection = Selections().Add(std::move(made));
  return *selection != 0 ? count : ZEL_ERR_TOOMANY;
}

// Builds the next candidate that is a driver (installed: it has at least one model that is
// not a processor; connected: it reports at least one connected scanner).
ZELRESULT Build(ZELSELECTION handle, bool connected, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return ZEL_ERR_PARAM;
  buffer[0] = '\0';
  std::shared_ptr<Selection> selection = Selections().Find(handle);
  // Holding the shared pointer keeps the selection alive if another thread closes the handle
  // during this build.
  if (selection == nullptr || selection->connected != connected) return ZEL_ERR_HANDLE;
  // Held through the file checks and driver calls below, so two builds on one selection run one
  // after the other, and an IterateInit on it waits.
  std::lock_guard lock(selection->mutex);
  // `length` counts the text; the terminator comes on top of it.
  const int32_t room = length < INT32_MAX ? length + 1 : length;
  while (selection->next < selection->candidates.size()) {
    // The index moves on before the candidate is examined, so one that is skipped or fails is not
    // met again by the next call.
    const std::string candidate = selection->candidates[selection->next++];
    std::vector<Entry> built;
    std::string path;
    if (!connected) {
      path = candidate;
      std::vector<std::string> descriptions;
      if (CheckDriverFile(path) < 0 || ReadDriverModels(path, &descriptions) < 0) continue;
      bool scanner = false;
      // Kind 0 counts as well as kind 1, so only a driver made up entirely of processors, or one
      // without models, is skipped. Once a driver passes, its processors become entries too:
      // "+Clean" and "Vega" give two, while "+Clean" alone gives none.
      for (const std::string& d : descriptions) scanner = scanner || DescribeModel(d).kind != 2;
      if (!scanner) continue;
      for (const std::string& d : descriptions)
        built.push_back({path, DescribeModel(d).name, DriverNameOf(path)});
    } else {
      // The candidate is only a name here; the path is looked up at build time, so a driver
      // removed since the selection was opened is skipped.
      std::optional<std::string> found = FindDriverFile(candidate);
      std::vector<std::string> scanners;
      if (!found || ConnectedScannersOf(candidate, &scanners, selection->typeMask) < 0 ||
          scanners.empty()) {
        continue;
      }
      path = *found;
      for (const std::string& s : scanners) built.push_back({path, s, candidate});
    }
    // Rows are added only once the candidate is accepted, so entries holds nothing from skipped
    // drivers.
    selection->entries.insert(selection->entries.end(), built.begin(), built.end());
    CopyText(path, buffer, room);
    return ZEL_SUCCESS;
  }
  // No candidate is left, and the buffer holds the empty string set at the start.
  return ZEL_SUCCESS_DONE;
}

ZELRESULT Done(ZELSELECTION handle, bool connected) {
  std::shared_ptr<Selection> selection = Selections().Find(handle);
  if (selection == nullptr || selection->connected != connected) return ZEL_ERR_HANDLE;
  // Only the table's reference goes away here; a build still running on another thread keeps the
  // selection until it returns.
  Selections().Remove(handle);
  return ZEL_SUCCESS;
}

ZELRESULT IterateInit(ZELSELECTION handle, bool connected, ZELITERATION* iteration,
                      ZELDRIVERINFO* info) {
  if (iteration == nullptr || info == nullptr) return ZEL_ERR_PARAM;
  *iteration = 0;
  std::shared_ptr<Selection> selection = Selections().Find(handle);
  if (selection == nullptr || selection->connected != connected) return ZEL_ERR_HANDLE;
  auto made = std::make_shared<Iteration>();
  made->connected = connected;
  {
    // The copy is made under the selection's lock, so it never catches a build halfway through
    // adding its rows.
    std::lock_guard lock(selection->mutex);
    made->entries = selection->entries;
  }
  // A second reference, because made is moved into the table and the first entry still has to be
  // read.
  std::shared_ptr<Iteration> kept = made;
  *iteration = Iterations().Add(std::move(made));
  if (*iteration == 0) return ZEL_ERR_TOOMANY;
  // Info is not filled in this case, but the iteration is open and its handle has to be closed
  // like any other.
  if (kept->entries.empty()) return ZEL_SUCCESS_DONE;
  Fill(kept->entries[0], info);
  // Entry 0 was handed out here, so the first IterateNext continues with entry 1.
  kept->next = 1;
  return ZEL_SUCCESS;
}

ZELRESULT IterateNext(ZELITERATION handle, bool connected, ZELDRIVERINFO* info) {
  if (info == nullptr) return ZEL_ERR_PARAM;
  std::shared_ptr<Iteration> iteration = Iterations().Find(handle);
  if (iteration == nullptr || iteration->connected != connected) return ZEL_ERR_HANDLE;
  std::lock_guard lock(iteration->mutex);
  // The index stays at the end, so further calls keep answering ZEL_SUCCESS_DONE and leave info
  // alone.
  if (iteration->next >= iteration->entries.size()) return ZEL_SUCCESS_DONE;
  Fill(iteration->entries[iteration->next++], info);
  return ZEL_SUCCESS;
}

ZELRESULT IterateDone(ZELITERATION handle, bool connected) {
  std::shared_ptr<Iteration> iteration = Iterations().Find(handle);
  if (iteration == nullptr || iteration->connected != connected) return ZEL_ERR_HANDLE;
  Iterations().Remove(handle);
  return ZEL_SUCCESS;
}

}  // namespace
}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;
using Zelkit::CAbi::Guard;

extern "C" {

// The handle is zeroed before anything can fail, so after an error the caller holds 0. The
// directory argument is read only for ZEL_SELECTION_CUSTOM_DIR and may be null otherwise.
ZELRESULT ZELAPI ZelSelectionInit(ZELSELECTION* selection, int32_t type, const char* directory) {
  if (selection == nullptr) return ZEL_ERR_PARAM;
  *selection = 0;
  return Guard([&]() -> ZELRESULT {
    std::string from;
    if (type == ZEL_SELECTION_DEFAULT_DIR) {
      from = DefaultDriverDirectory();
    } else if (type == ZEL_SELECTION_CUSTOM_DIR) {
      // strnlen stops after PATH_MAX bytes, so an overlong string is refused without being read to
      // its end. PATH_MAX counts the terminator, so the longest accepted path has PATH_MAX - 1
      // characters.
      if (directory == nullptr || directory[0] == '\0' ||
          ::strnlen(directory, PATH_MAX) >= PATH_MAX) {
        return ZEL_ERR_PARAM;
      }
      from = directory;
    } else {
      return ZEL_ERR_PARAM;
    }
    return Open(selection, false, DriverFilesIn(from));
  });
}

ZELRESULT ZELAPI ZelSelectionBuild(ZELSELECTION selection, char* buffer, int32_t length) {
  return Guard([&] { return Build(selection, false, buffer, length); });
}
ZELRESULT ZELAPI ZelSelectionDone(ZELSELECTION selection) {
  return Guard([&] { return Done(selection, false); });
}
ZELRESULT ZELAPI ZelSelectionIterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                                         ZELDRIVERINFO* info) {
  return Guard([&] { return IterateInit(selection, false, iteration, info); });
}
ZELRESULT ZELAPI ZelSelectionIterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) {
  return Guard([&] { return IterateNext(iteration, false, info); });
}
ZELRESULT ZELAPI ZelSelectionIterateDone(ZELITERATION iteration) {
  return Guard([&] { return IterateDone(iteration, false); });
}

// The scanner type is a set of ZelScannerType bits; 65535 (or -1) selects every scanner.
ZELRESULT ZELAPI ZelSelectionConnectedInit(ZELSELECTION* selection, int32_t scannerType) {
  if (selection == nullptr) return ZEL_ERR_PARAM;
  *selection = 0;
  return Guard([&] {
    // The candidates are all loadable drivers, whether or not they report scanners, so the
    // returned number is an upper limit for the builds that succeed. The mask is applied only when
    // a driver is built.
    return Open(selection, true, LoadableDriverNames(), static_cast<uint32_t>(scannerType));
  });
}
ZELRESULT ZELAPI ZelSelectionConnectedBuild(ZELSELECTION selection, char* buffer, int32_t length) {
  return Guard([&] { return Build(selection, true, buffer, length); });
}
ZELRESULT ZELAPI ZelSelectionConnectedDone(ZELSELECTION selection) {
  return Guard([&] { return Done(selection, true); });
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedInit(ZELSELECTION selection, ZELITERATION* iteration,
                                                  ZELDRIVERINFO* info) {
  return Guard([&] { return IterateInit(selection, true, iteration, info); });
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedNext(ZELITERATION iteration, ZELDRIVERINFO* info) {
  return Guard([&] { return IterateNext(iteration, true, info); });
}
ZELRESULT ZELAPI ZelSelectionIterateConnectedDone(ZELITERATION iteration) {
  return Guard([&] { return IterateDone(iteration, true); });
}

}  // extern "C"
