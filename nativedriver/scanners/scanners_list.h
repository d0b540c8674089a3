// The installed and the connected scanner drivers, from the toolkit's selections: one
// framework driver information per driver, with its models in the order found.
//
//   AvailableScannersList installed([](const std::string& path, int32_t percent) {
//     std::cout << percent << "% " << path << "\n";
//     return true;  // false cancels; the drivers found so far are returned
//   });
//   for (const auto& driver : installed.GetScannerDrivers()) std::cout << driver->Name();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/driver_information.h"
#include "zelcore/exceptions.h"
#include "zelcore/version.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

// Progress of a refresh: the driver file just built and the percentage done. False cancels.
using RefreshDriver =
    std::function<bool(const std::string& driverPath, int32_t progressPercentage)>;

class BaseScannersList {
 public:
  // Ends a refresh the callback cancelled; never reaches the caller of GetScannerDrivers.
  class ZelRefreshCanceledException : public ZelException {
   public:
    ZelRefreshCanceledException() : ZelException("Refreshing of the scanner list was canceled.") {}
    const char* TypeName() const noexcept override;
    [[noreturn]] void Rethrow() const override;
  };

  static constexpr const char* INI_APPNAME = "Scanner";
  static constexpr const char* INI_DRIVER = "Driver";
  static constexpr const char* INI_MODEL = "Model";
  static constexpr const char* CONFIGURED = "Setup";

  virtual ~BaseScannersList() = default;
  BaseScannersList(const BaseScannersList&) = delete;
  BaseScannersList& operator=(const BaseScannersList&) = delete;

  // Runs a refresh under the toolkit lock: one information per driver (upper-cased name),
  // its models, the version of its file. A cancel by the callback returns what was found.
  std::vector<std::shared_ptr<IOzixDriverInformation>> GetScannerDrivers();

 protected:
  struct DriverInfo {
    explicit DriverInfo(std::string path);  // reads the file's version
    std::string fullPath;
    std::vector<std::string> models;
    std::optional<Version> version;
  };

  explicit BaseScannersList(RefreshDriver refreshCallback);

  virtual void LoadDrivers();
  virtual int32_t InitSelection();
  virtual void BuildSelection();
  virtual int32_t SelectionInit(ZELSELECTION* selection) = 0;
  virtual int32_t SelectionBuild(ZELSELECTION selection, char* buffer, int32_t length) = 0;
  virtual int32_t SelectionDone(ZELSELECTION selection) = 0;
  virtual int32_t IterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                              ZELDRIVERINFO* info) = 0;
  virtual int32_t IterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) = 0;
  virtual int32_t IterateDone(ZELITERATION iteration) = 0;
  virtual void GetDriverDictionary() = 0;

  // Reports progress when a callback is set; a false answer raises ZelRefreshCanceledException.
  void SendNotifyIfNeeded(const std::string& driverPath, int32_t count);
  // Merges one selection entry into m_Drivers.
  void LoadSingleDriver(const std::string& fullPath, const std::string& modelName,
                        const std::string& drvName);
  // The final ("", 100) report, when a callback is set.
  void NotifyFinished();
  // Runs a dictionary step; a cancel ends it quietly with a trace line.
  template <class F>
  void RunCancellable(F&& step);

  ZELSELECTION m_Selection = 0;
  int32_t m_TotalDriversCount = 0;
  int32_t m_DriversCount = 0;
  RefreshDriver m_RefreshCallback;
  // Upper-cased driver name -> record, kept in insertion order.
  std::vector<std::pair<std::string, DriverInfo>> m_Drivers;
  std::vector<std::shared_ptr<IOzixDriverInformation>> m_DriverInformations;

 private:
  DriverInfo* FindDriver(const std::string& key);
};

class AvailableScannersList : public BaseScannersList {
 public:
  explicit AvailableScannersList(RefreshDriver refreshCallback = nullptr);

  // Whether ZelhomeDir names the toolkit's default driver directory. Absent or empty counts
  // as the default: there is no other directory to list.
  static bool IsDefaultZelhomeDir();

 protected:
  int32_t SelectionInit(ZELSELECTION* selection) override;
  int32_t SelectionBuild(ZELSELECTION selection, char* buffer, int32_t length) override;
  int32_t SelectionDone(ZELSELECTION selection) override;
  int32_t IterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                      ZELDRIVERINFO* info) override;
  int32_t IterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) override;
  int32_t IterateDone(ZELITERATION iteration) override;
  void GetDriverDictionary() override;

 private:
  int32_t ScannerDriversCount();
  void InitAndBuildAvailableScannersList(int32_t dirId, const std::optional<std::string>& dir);

  int32_t m_dirId = ZEL_SELECTION_DEFAULT_DIR;
  std::optional<std::string> m_CustomDirectory;
};

class ConnectedScannersList : public BaseScannersList {
 public:
  explicit ConnectedScannersList(RefreshDriver refreshCallback = nullptr);

 protected:
  int32_t SelectionInit(ZELSELECTION* selection) override;
  int32_t SelectionBuild(ZELSELECTION selection, char* buffer, int32_t length) override;
  int32_t SelectionDone(ZELSELECTION selection) override;
  int32_t IterateInit(ZELSELECTION selection, ZELITERATION* iteration,
                      ZELDRIVERINFO* info) override;
  int32_t IterateNext(ZELITERATION iteration, ZELDRIVERINFO* info) override;
  int32_t IterateDone(ZELITERATION iteration) override;
  void GetDriverDictionary() override;
};

}  // namespace Zelkit::Drivers
