/*
 * Collects scanner drivers in two passes over a toolkit selection: the build pass finds driver
 * files and reports progress, then the iteration pass reads records and merges them by driver name
 * into m_Drivers. The base class holds this sequence, and the two derived lists supply the native
 * calls for installed and for connected scanners. GetScannerDrivers holds ZelDflt::m_Lock
 * throughout, since a refresh may change ZelhomeDir for a while. A refresh callback that returns
 * false cancels by an exception, which RunCancellable absorbs, so the drivers read so far are
 * still returned.
 */
#include "nativedriver/scanners/scanners_list.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/proxy.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;
using Platform::Text::FromAnsi;
using Platform::Text::ToAnsi;

// The path buffer of the build calls: 260 bytes of text and the terminator.
constexpr int32_t kPathLength = 260;

// Only a to z change, so the result does not depend on the locale and the bytes of multi-byte
// characters stay as they are.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Upper);
  return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return UpperCase(a) == UpperCase(b);
}

// A field of ZELDRIVERINFO: 8-bit text up to its first zero byte, never past the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FromAnsi(std::string(field, ::strnlen(field, N)));
}

// Restores ZelhomeDir on every way out of a refresh.
class ZelhomeDirRestorer {
 public:
  ZelhomeDirRestorer() : m_Saved(ZelhomeDir()) {}
  ~ZelhomeDirRestorer() { SetZelhomeDir(m_Saved); }
  ZelhomeDirRestorer(const ZelhomeDirRestorer&) = delete;
  ZelhomeDirRestorer& operator=(const ZelhomeDirRestorer&) = delete;
  const std::optional<std::string>& Saved() const { return m_Saved; }

 private:
  std::optional<std::string> m_Saved;
};

// A negative count from the toolkit (a failure) counts no drivers.
int32_t CountOf(int32_t result) {
  return result > 0 ? result : 0;
}

}  // namespace

const char* BaseScannersList::ZelRefreshCanceledException::TypeName() const noexcept {
  return "Zelkit::Drivers::BaseScannersList::ZelRefreshCanceledException";
}
// A throw copies the static type of its operand, so the same line written in a base class would
// lose the derived type.
void BaseScannersList::ZelRefreshCanceledException::Rethrow() const {
  throw *this;
}

// The version is read from the member fullPath, because path has been moved from; fullPath must
// therefore be declared before version in the class.
BaseScannersList::DriverInfo::DriverInfo(std::string path)
    : fullPath(std::move(path)), version(Proxy::GetFileVersion(fullPath)) {}

BaseScannersList::BaseScannersList(RefreshDriver refreshCallback)
    : m_RefreshCallback(std::move(refreshCallback)) {}

// m_DriverInformations is cleared only after the refresh, so an exception that leaves
// GetDriverDictionary keeps the previous result there, while m_Drivers has already been emptied.
std::vector<std::shared_ptr<IOzixDriverInformation>> BaseScannersList::GetScannerDrivers() {
  std::lock_guard lock(ZelDflt::m_Lock);
  m_Drivers.clear();
  GetDriverDictionary();
  m_DriverInformations.clear();
  for (const auto& [name, info] : m_Drivers) {
    m_DriverInformations.push_back(std::make_shared<NativeDriver::NativeDriverInformation>(
        name, info.fullPath, info.models, Proxy::GetFileVersion(info.fullPath), DriverType::Scanner,
        true));
  }
  return m_DriverInformations;
}

int32_t BaseScannersList::InitSelection() {
  ZELSELECTION selection = 0;
  // The result doubles as the number of drivers: the connected list takes its total from it, while
  // the installed list counts beforehand and ignores it here.
  int32_t result = SelectionInit(&selection);
  m_Selection = selection;
  return result;
}

void BaseScannersList::BuildSelection() {
  const ZELSELECTION selection = m_Selection;
  char buffer[kPathLength + 1] = {};
  bool cancelled = false;
  try {
    while (SelectionBuild(selection, buffer, kPathLength) == ZEL_SUCCESS) {
      buffer[kPathLength] = '\0';
      try {
        // Reported before the count goes up, so the callback gets the number of drivers finished
        // before this one.
        SendNotifyIfNeeded(FromAnsi(buffer), m_DriversCount);
      } catch (const ZelRefreshCanceledException&) {
        // The cancel is only remembered here, so that loading and SelectionDone still run; it is
        // raised again at the end, once the selection is closed.
        cancelled = true;
        break;
      }
      ++m_DriversCount;
    }
    // What was built before a cancel is read all the same.
    LoadDrivers();
  } catch (...) {
    SelectionDone(selection);
    throw;
  }
  SelectionDone(selection);
  if (cancelled) throw ZelRefreshCanceledException();
}

void BaseScannersList::SendNotifyIfNeeded(const std::string& driverPath, int32_t count) {
  if (!m_RefreshCallback) return;
  // With a total of 4, the drivers report 0, 25, 50 and 75 percent. If more turn up than were
  // announced, the total grows with them: count 5 makes it 5 and reports 100, so the value never
  // passes 100.
  if (m_TotalDriversCount < count) m_TotalDriversCount = count;
  // A toolkit that announced no drivers and then built some: the first is at 0 % like any.
  const int32_t percent = m_TotalDriversCount > 0 ? count * 100 / m_TotalDriversCount : 0;
  if (!m_RefreshCallback(driverPath, percent)) throw ZelRefreshCanceledException();
}

void BaseScannersList::NotifyFinished() {
  if (m_RefreshCallback) m_RefreshCallback("", 100);
}

template <class F>
void BaseScannersList::RunCancellable(F&& step) {
  // Only the cancel stops here; other exceptions go on to the caller. The rest of the step is
  // skipped, including a second directory and the final 100 percent notice.
  try {
    step();
  } catch (const ZelRefreshCanceledException&) {
    ZelkitTracer& tracer = NativeTracer::Tracer();
    if (tracer.Enabled()) tracer.Info("Refreshing of the scanner list was canceled.");
  }
}

void BaseScannersList::LoadDrivers() {
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info{};
  try {
    // The init call already fills info with the first record, hence the loop that loads before it
    // asks for the next one.
    if (IterateInit(m_Selection, &iteration, &info) == ZEL_SUCCESS) {
      do {
        LoadSingleDriver(FieldText(info.fullPath), FieldText(info.modelName),
                         FieldText(info.drvName));
      } while (IterateNext(iteration, &info) == ZEL_SUCCESS);
    }
  } catch (...) {
    IterateDone(iteration);
    throw;
  }
  IterateDone(iteration);
}

BaseScannersList::DriverInfo* BaseScannersList::FindDriver(const std::string& key) {
  // Compares exactly, so the key must already be in upper case. The pointer leads into m_Drivers
  // and must not be kept across an insertion.
  for (auto& [name, info] : m_Drivers) {
    if (name == key) return &info;
  }
  return nullptr;
}

void BaseScannersList::LoadSingleDriver(const std::string& fullPath, const std::string& modelName,
                                        const std::string& drvName) {
  const std::string key = UpperCase(drvName);
  DriverInfo* known = FindDriver(key);
  if (known == nullptr) {
    DriverInfo info(fullPath);
    info.models.push_back(modelName);
    m_Drivers.emplace_back(key, std::move(info));
    return;
  }
  DriverInfo candidate(fullPath);
  // The same file listed again only adds a model. Another file with the same driver name replaces
  // the known one only if both versions are known and the new one is higher; the models gathered
  // for the old file go with it. Otherwise the first one found stays.
  if (EqualIgnoringCase(candidate.fullPath, known->fullPath)) {
    if (std::find(known->models.begin(), known->models.end(), modelName) == known->models.end())
      known->models.push_back(modelName);
    return;
  }
  if (known->version && candidate.version && *candidate.version > *known->version) {
    candidate.models.push_back(modelName);
    *known = std::move(candidate);
  }
}

// ---- Installed drivers -------------------------------------------------------------------

AvailableScannersList::AvailableScannersList(RefreshDriver refreshCallback)
    : BaseScannersList(std::move(refreshCallback)) {}

bool AvailableScannersList::IsDefaultZelhomeDir() {
  // An unset or empty ZelhomeDir counts as the default. Otherwise the paths are compared as text,
  // without resolving symbolic links, and a failure to get the default directory counts as a
  // custom one.
  std::optional<std::string> home = ZelhomeDir();
  if (!home || home->empty()) return true;
  char buffer[4096] = {};
  if (Native::ZelDrvGetDefaultDirectory(buffer, sizeof buffer) < 0) return false;
  // Full paths, the default one with a trailing separator: "/x/drivers" is not "/x/drivers/".
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path homePath = fs::absolute(fs::path(*home), error).lexically_normal();
  fs::path defaultPath = (fs::absolute(fs::path(FromAnsi(buffer)), error) / "").lexically_normal();
  return EqualIgnoringCase(homePath.string(), defaultPath.string());
}

int32_t AvailableScannersList::SelectionInit(ZELSELECTION* selection) {
  // The local string keeps the pointer from c_str() valid during the call; without a custom
  // directory the toolkit gets null, not an empty text.
  std::string directory = m_CustomDirectory ? ToAnsi(*m_CustomDirectory) : std::string();
  return Native::ZelSelectionInit(selection, m_dirId,
                                  m_CustomDirectory ? directory.c_str() : nullptr);
}
int32_t AvailableScannersList::SelectionBuild(ZELSELECTION selection, char* buffer,
                                              int32_t length) {
  return Native::ZelSelectionBuild(selection, buffer, length);
}
int32_t AvailableScannersList::SelectionDone(ZELSELECTION selection) {
  return Native::ZelSelectionDone(selection);
}
int32_t AvailableScannersList::IterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                                           ZELDRIVERINFO* info) {
  return Native::ZelSelectionIterateInit(selection, iteration, info);
}
int32_t AvailableScannersList::IterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) {
  return Native::ZelSelectionIterateNext(iteration, info);
}
int32_t AvailableScannersList::IterateDone(ZELITERATION iteration) {
  return Native::ZelSelectionIterateDone(iteration);
}

int32_t AvailableScannersList::ScannerDriversCount() {
  // GetDriverDictionary calls this while GetScannerDrivers already holds the lock, so m_Lock has
  // to be recursive.
  std::lock_guard lock(ZelDflt::m_Lock);
  ZelhomeDirRestorer restorer;
  auto count = [](int32_t type, const char* directory) {
    // Opens a selection just for its count and closes it without building.
    ZELSELECTION selection = 0;
    int32_t n = CountOf(Native::ZelSelectionInit(&selection, type, directory));
    Native::ZelSelectionDone(selection);
    return n;
  };
  if (IsDefaultZelhomeDir()) return count(ZEL_SELECTION_DEFAULT_DIR, nullptr);
  // Saved() has a value here, because an unset ZelhomeDir has already returned above as the
  // default.
  const std::string directory = ToAnsi(*restorer.Saved());
  int32_t total = count(ZEL_SELECTION_CUSTOM_DIR, directory.c_str());
  SetZelhomeDir(std::nullopt);
  return total + count(ZEL_SELECTION_DEFAULT_DIR, nullptr);
}

void AvailableScannersList::InitAndBuildAvailableScannersList(
    int32_t dirId, const std::optional<std::string>& dir) {
  // Both fields must be set before InitSelection, whose SelectionInit reads them.
  m_dirId = dirId;
  m_CustomDirectory = dir;
  InitSelection();
  BuildSelection();
}

void AvailableScannersList::GetDriverDictionary() {
  ZelhomeDirRestorer restorer;
  RunCancellable([&] {
    // The total covers both directories and m_DriversCount is not reset between them, so progress
    // runs through once: with 3 custom and 5 default drivers, the first default one reports 3 *
    // 100 / 8 = 37 percent.
    m_TotalDriversCount = ScannerDriversCount();
    m_DriversCount = 0;
    if (IsDefaultZelhomeDir()) {
      InitAndBuildAvailableScannersList(ZEL_SELECTION_DEFAULT_DIR, std::nullopt);
    } else {
      // The custom directory goes first, so its driver wins over one of the same name and version
      // in the default directory.
      InitAndBuildAvailableScannersList(ZEL_SELECTION_CUSTOM_DIR, restorer.Saved());
      SetZelhomeDir(std::nullopt);
      InitAndBuildAvailableScannersList(ZEL_SELECTION_DEFAULT_DIR, std::nullopt);
    }
    NotifyFinished();
  });
}

// ---- Connected scanners ------------------------------------------------------------------

namespace {
// All scanner types.
constexpr int32_t kAllScannerTypes = 65535;
}  // namespace

ConnectedScannersList::ConnectedScannersList(RefreshDriver refreshCallback)
    : BaseScannersList(std::move(refreshCallback)) {}

int32_t ConnectedScannersList::SelectionInit(ZELSELECTION* selection) {
  // Handles from this call go only to the other Connected functions below, which keeps the two
  // families of selections apart.
  return Native::ZelSelectionConnectedInit(selection, kAllScannerTypes);
}
int32_t ConnectedScannersList::SelectionBuild(ZELSELECTION selection, char* buffer,
                                              int32_t length) {
  return Native::ZelSelectionConnectedBuild(selection, buffer, length);
}
int32_t ConnectedScannersList::SelectionDone(ZELSELECTION selection) {
  return Native::ZelSelectionConnectedDone(selection);
}
int32_t ConnectedScannersList::IterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                                           ZELDRIVERINFO* info) {
  return Native::ZelSelectionIterateConnectedInit(selection, iteration, info);
}
int32_t ConnectedScannersList::IterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) {
  return Native::ZelSelectionIterateConnectedNext(iteration, info);
}
int32_t ConnectedScannersList::IterateDone(ZELITERATION iteration) {
  return Native::ZelSelectionIterateConnectedDone(iteration);
}

void ConnectedScannersList::GetDriverDictionary() {
  ZelhomeDirRestorer restorer;
  RunCancellable([&] {
    // The count comes from the very selection that is built next, so no separate counting pass is
    // needed; a failed start counts as 0.
    m_TotalDriversCount = CountOf(InitSelection());
    m_DriversCount = 0;
    BuildSelection();
    NotifyFinished();
  });
}

}  // namespace Zelkit::Drivers
