// zelkit drivers (without names), scanners and watch: the installed scanner drivers, the
// connected scanners, and their changes as they happen.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <utility>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/tag_text.h"
#include "nativedriver/bridge/proxy.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/scanners/registry_monitor.h"
#include "nativedriver/scanners/scanners_list.h"
#include "zelcore/support.h"

namespace Zelkit::Cli {

using Drivers::AvailableScannersList;
using Drivers::ConnectedScannersList;
using Drivers::IOzixDriverInformation;

namespace {

using DriverList = std::vector<std::shared_ptr<IOzixDriverInformation>>;

// The name people type after -d: the driver file's name without ".zdr". The lists key their
// records by the upper-cased driver name, which is the fallback when the path says nothing.
std::string DisplayName(const IOzixDriverInformation& info) {
  std::string stem = std::filesystem::path(info.FullPath()).stem().string();
  return stem.empty() ? info.Name() : stem;
}

// A bar on standard error that redraws itself in place; only on a terminal, where it can be
// wiped when the list is complete.
class ProgressBar {
 public:
  ProgressBar() : m_Shown(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Enabled() const { return m_Shown; }

  void Show(const std::string& path, int32_t percent) {
    if (!m_Shown) return;
    constexpr int kWidth = 30;
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kWidth / 100;
    std::string name = std::filesystem::path(path).filename().string();
    if (name.size() > 30) name = name.substr(0, 27) + "...";
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kWidth - filled), ' ') + "] " +
                       std::to_string(percent) + "% " + name;
    const size_t length = line.size();
    if (length < m_Length) line += std::string(m_Length - length, ' ');
    m_Length = length;
    std::cerr << line << std::flush;
  }

  void Clear() {
    if (!m_Shown || m_Length == 0) return;
    std::cerr << "\r" << std::string(m_Length, ' ') << "\r" << std::flush;
    m_Length = 0;
  }

 private:
  bool m_Shown;
  size_t m_Length = 0;
};

// The driver files of the directories that the list leaves out although they may be scanner
// drivers: files without the driver note (their models cannot be read without running them,
// and listing never runs a file) and files the toolkit refuses. What can be read as data is
// shown, with the reason. Filter drivers (processor models only) are not scanner drivers and
// stay out.
void ListOtherDriverFiles(const DriverList& listed) {
  std::set<std::string> known;
  for (const auto& info : listed) {
    if (info) known.insert(std::filesystem::path(info->FullPath()).lexically_normal().string());
  }
  std::vector<std::string> directories;
  if (const char* configured = std::getenv("ZELKIT_DRIVER_DIR");
      configured != nullptr && configured[0] != '\0') {
    directories.emplace_back(configured);
  }
  char defaultDirectory[4096] = {};
  if (Drivers::ZelDflt::NativeMethods::ZelDrvGetDefaultDirectory(defaultDirectory,
                                                                 sizeof defaultDirectory) >= 0)
    directories.emplace_back(defaultDirectory);
  std::set<std::string> seen;
  for (const std::string& directory : directories) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".zdr" && entry.is_regular_file(error))
        files.push_back(entry.path().lexically_normal());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      const std::string path = file.string();
      if (known.count(path) != 0 ||
          !seen.insert(std::filesystem::weakly_canonical(file, error).string()).second)
        continue;
      char model[256] = {};
      const int32_t described = Drivers::ZelDflt::NativeMethods::ZelDrvGetInfo(
          path.c_str(), nullptr, nullptr, model, sizeof model, 0, nullptr, nullptr, nullptr,
          nullptr, 0);
      std::string reason;
      if (described < 0) {
        char text[256] = {};
        Drivers::ZelDflt::NativeMethods::ZelDrvGetError(nullptr, nullptr, described, text,
                                                        sizeof text);
        reason = "not a usable driver file: " + std::string(text);
      } else if (described == ZEL_SUCCESS_DONE) {
        reason =
            "no driver description in the file (built without the driver note); "
            "it is not run to find out";
      } else {
        continue;  // described, but not a scanner driver (a filter)
      }
      std::optional<Drivers::Version> version = Drivers::Proxy::GetFileVersion(path);
      std::cout << file.stem().string() << "  " << (version ? version->ToString() : "(no version)")
                << "  " << path << "\n    (" << reason << ")\n";
    }
  }
}

int RunInstalled(bool json) {
  // The tool's own driver directory (ZELKIT_DRIVER_DIR) is the application's choice of
  // installed drivers; the list then holds it and the default directory.
  if (const char* configured = std::getenv("ZELKIT_DRIVER_DIR");
      configured != nullptr && configured[0] != '\0') {
    Drivers::SetZelhomeDir(std::string(configured));
  }
  ProgressBar bar;
  Drivers::RefreshDriver progress;
  if (bar.Enabled()) {
    progress = [&bar](const std::string& path, int32_t percent) {
      bar.Show(path, percent);
      return true;
    };
  }
  DriverList drivers = AttemptValue<DriverList>("installed drivers", [&] {
    AvailableScannersList list(progress);
    return list.GetScannerDrivers();
  });
  bar.Clear();
  if (json) {
    std::cout << "[";
    bool first = true;
    for (const std::shared_ptr<IOzixDriverInformation>& info : drivers) {
      if (!info) continue;
      std::optional<Drivers::Version> version = info->DriverVersion();
      std::cout << (first ? "" : ", ") << "{\"driver\": " << JsonString(DisplayName(*info))
                << ", \"version\": " << (version ? JsonString(version->ToString()) : "null")
                << ", \"file\": " << JsonString(info->FullPath()) << ", \"models\": [";
      const std::vector<std::string> models = info->SupportedModels();
      for (size_t i = 0; i < models.size(); ++i)
        std::cout << (i == 0 ? "" : ", ") << JsonString(models[i]);
      std::cout << "]}";
      first = false;
    }
    std::cout << "]\n";
    return kExitSuccess;
  }
  if (drivers.empty()) std::cout << "no scanner drivers installed\n";
  for (const std::shared_ptr<IOzixDriverInformation>& info : drivers) {
    if (!info) continue;
    std::optional<Drivers::Version> version = info->DriverVersion();
    std::cout << DisplayName(*info) << "  " << (version ? version->ToString() : "(no version)")
              << "  " << info->FullPath() << "\n";
    for (const std::string& model : info->SupportedModels()) std::cout << "    " << model << "\n";
  }
  ListOtherDriverFiles(drivers);
  return kExitSuccess;
}

// One connected scanner: the driver that serves it and the scanner's name.
using Scanner = std::pair<std::string, std::string>;

std::set<Scanner> ConnectedScanners() {
  DriverList drivers = AttemptValue<DriverList>("connected scanners", [] {
    ConnectedScannersList list(nullptr);
    return list.GetScannerDrivers();
  });
  std::set<Scanner> scanners;
  for (const std::shared_ptr<IOzixDriverInformation>& info : drivers) {
    if (!info) continue;
    for (const std::string& model : info->SupportedModels())
      scanners.emplace(DisplayName(*info), model);
  }
  return scanners;
}

int RunScanners(const ParsedArgs& args) {
  const std::set<Scanner> scanners = ConnectedScanners();
  if (args.Has("json")) {
    std::cout << "[";
    bool first = true;
    for (const auto& [driver, scanner] : scanners) {
      std::cout << (first ? "" : ", ") << "{\"driver\": " << JsonString(driver)
                << ", \"scanner\": " << JsonString(scanner) << "}";
      first = false;
    }
    std::cout << "]\n";
    return kExitSuccess;
  }
  if (scanners.empty()) std::cout << "no scanners connected\n";
  for (const auto& [driver, scanner] : scanners) std::cout << driver << "  " << scanner << "\n";
  return kExitSuccess;
}

std::string ClockNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The differences between what was connected and what is, one line each, as they are seen.
class ScannerWatch {
 public:
  // Prints the scanners connected now; the caller holds the lock.
  void Start() {
    m_Known = ConnectedScanners();
    for (const auto& [driver, scanner] : m_Known)
      std::cout << ClockNow() << "  present    " << driver << "  " << scanner << "\n";
    std::cout << "watching for scanners; Ctrl-C ends" << std::endl;
  }

  // Runs on the monitor's thread. A failed refresh prints nothing: the next change retries.
  void Changed() {
    std::lock_guard lock(m_Mutex);
    std::set<Scanner> now;
    try {
      now = ConnectedScanners();
    } catch (...) {
      return;
    }
    for (const Scanner& s : m_Known) {
      if (now.count(s) == 0)
        std::cout << ClockNow() << "  removed    " << s.first << "  " << s.second << "\n";
    }
    for (const Scanner& s : now) {
      if (m_Known.count(s) == 0)
        std::cout << ClockNow() << "  connected  " << s.first << "  " << s.second << "\n";
    }
    std::cout.flush();
    m_Known = std::move(now);
  }

  std::mutex& Mutex() { return m_Mutex; }

 private:
  std::mutex m_Mutex;
  std::set<Scanner> m_Known;
};

int RunWatch(const ParsedArgs&) {
  InterruptScope interrupt;
  ScannerWatch watch;
  std::unique_ptr<Drivers::RegistryMonitor> monitor;
  {
    // The monitor starts before the first list is taken, so no change falls between them; a
    // change it reports meanwhile waits for the lock and is compared with that list.
    std::unique_lock lock(watch.Mutex());
    Attempt("scanner monitor", [&] {
      monitor = std::make_unique<Drivers::RegistryMonitor>([&watch](intptr_t) { watch.Changed(); });
    });
    if (!monitor->IsInisialized()) {
      throw ToolFailure("scanner monitor", "the toolkit could not start watching the scanners");
    }
    watch.Start();
  }
  InterruptScope::Wait();
  // After Dispose no change is reported any more, so nothing prints past this point.
  monitor->Dispose();
  return kExitSuccess;
}

}  // namespace

int RunInstalledDrivers(bool json) {
  return RunInstalled(json);
}

CommandSpec ScannersCommand() {
  return {
      .name = "scanners",
      .summary = "the connected scanners and the drivers that serve them",
      .arguments = "",
      .description = "One line per connected scanner: the driver (for -d) and the scanner's name.",
      .options = {{"json", 0, "", "print one JSON array of {driver, scanner}"}},
      .minPositional = 0,
      .maxPositional = 0,
      .run = RunScanners,
  };
}

CommandSpec WatchCommand() {
  return {
      .name = "watch",
      .summary = "print a line whenever a scanner is connected or removed, until Ctrl-C",
      .arguments = "",
      .description =
          "First lists the scanners present, then prints 'connected' or 'removed' with the time,\n"
          "the driver and the scanner whenever the set of connected scanners changes. Ctrl-C\n"
          "ends the watch (exit status 0).",
      .options = {},
      .minPositional = 0,
      .maxPositional = 0,
      .run = RunWatch,
  };
}

}  // namespace Zelkit::Cli
