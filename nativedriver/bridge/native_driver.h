// NativeDriver: a native driver of the toolkit as a framework driver. Tags, choices,
// commands, dialogs, saved settings and image data travel to and from the native driver, and
// whatever the native driver passes down its pipe reaches the framework drivers linked
// behind the adapter.
//
//   auto scanner = std::make_shared<NativeDriver>("vscan");
//   scanner->Initialize({});
//   scanner->Link(collector);
//   scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nativedriver/bridge/zeldflt.h"
#include "zelcore/driver.h"

namespace Zelkit::Drivers {

class Proxy;
class Stub;
class ZelDriverHandle;

class NativeDriver : public OzixDriver {
 public:
  // What a native driver says about itself. The connected scanners and the driver level are
  // asked of the driver (a second instance of it) on first request.
  class NativeDriverInformation : public IOzixDriverInformation {
   public:
    // A driverLevel of -1 means "not asked yet".
    NativeDriverInformation(std::string driverName, std::string fullPath,
                            std::vector<std::string> supportedModels,
                            std::optional<Version> driverVersion, Drivers::DriverType driverType,
                            bool nativeDriver, int32_t driverLevel);
    NativeDriverInformation(std::string driverName, std::string fullPath,
                            std::vector<std::string> supportedModels,
                            std::optional<Version> driverVersion, Drivers::DriverType driverType,
                            bool nativeDriver);

    std::string Name() const override { return m_DriverName; }
    std::string FullPath() const override { return m_FullPath; }
    std::vector<std::string> SupportedModels() const override { return m_SupportedModels; }
    std::optional<std::vector<std::string>> ConnectedScanners() const override;
    Drivers::DriverType DriverType() const override { return m_DrvType; }
    int32_t DriverLevel() const override;
    std::optional<Version> DriverVersion() const override { return m_AssemblyVersion; }
    bool IsNativeDriver() const override { return m_NativeDriver; }

    // The same information; a level not asked yet is asked by the clone itself, and the
    // connected scanners are not copied.
    std::shared_ptr<IOzixDriverInformation> Clone() const override;

   private:
    std::string m_DriverName;
    std::string m_FullPath;
    std::vector<std::string> m_SupportedModels;
    std::optional<Version> m_AssemblyVersion;
    Drivers::DriverType m_DrvType;
    bool m_NativeDriver;

    mutable std::mutex m_Mutex;
    mutable std::optional<std::vector<std::string>> m_ConnectedScanners;
    mutable bool m_ConnectedScannersInitialized = false;
    mutable int32_t m_DrvLevel = -1;
    mutable bool m_DriverLevelInitialized = false;
  };

  static constexpr const char* INI_APPNAME = "Scanner";
  static constexpr const char* INI_DRIVER = "Driver";
  static constexpr const char* INI_MODEL = "Model";
  static constexpr const char* CONFIGURED = "Setup";

  // A driver from its entry function; its information is BaseDriverInformation("MiniDriver").
  explicit NativeDriver(ZelDrvEntry funct);
  // A driver by name; its information comes from the driver file. Both start the toolkit and
  // load the driver without initialising it; a failure releases what was made and is raised.
  explicit NativeDriver(const std::string& str);
  ~NativeDriver() override;

  // Releases the native driver, then the stub, then the framework part. Once only.
  using OzixDriver::Dispose;

  // Makes driverName the current scanner with modelName, and runs the driver's configuration
  // dialog once for a model that was not set up yet.
  static void SetScannerModel(const std::string& driverName, const std::string& modelName);

  // The native driver's handle (library-internal: the automatic pipe, the document driver).
  const std::shared_ptr<ZelDriverHandle>& Handle() const;
  int32_t GetDriverLevel();
  std::optional<std::vector<std::string>> GetConnectedScanners();

 protected:
  std::any OnZelMain(CommandId commandID, const std::any& obj) override;
  bool OnPutData(const std::shared_ptr<IData>& data) override;
  void OnSetTag(const std::shared_ptr<ITag>& tag) override;
  std::shared_ptr<ITag> OnGetTag(Drivers::TagId tagID) override;
  std::shared_ptr<ITag> OnGetDefaultTag(Drivers::TagId tagID) override;
  StackPage OnCheckPage(FeederType feederType) override;
  std::string OnGetDriverString(int32_t stringId) override;
  void OnTagSaveFileEx(const SaveTagParameters& saveParams) override;
  void OnTagRestoreFileEx(const LoadTagParameters& loadParams) override;
  bool OnTagExists(Drivers::TagId tagId) override;
  void OnLink(const std::shared_ptr<IOzixDriver>& drv) override;
  void OnUnlink(const std::shared_ptr<IOzixDriver>& drv) override;
  void OnInitialize(const std::any& settings) override;
  std::shared_ptr<IChoice> OnGetTagChoiceConfiguration(Drivers::TagId tagID) override;
  std::shared_ptr<IChoiceItem> OnGetTagChoice(Drivers::TagId tagID) override;
  Platform::DialogResult OnShowSettingsDialog(
      const ConfigurationDialogParameter& parameter) override;
  std::optional<TagList> OnGetTagList() override;
  void OnForwardTags() override;
  void OnTagSaveValue(Drivers::TagId tagId) override;
  void OnTagRestoreValue(Drivers::TagId tagId) override;
  void OnTagFlashValue(Drivers::TagId tagId) override;
  void OnCustomCommand(const Drivers::CustomCommand& command) override;
  void Dispose(bool disposing) override;

 private:
  friend class Stub;
  // The stub's way out: what the native driver passed on goes to the linked drivers.
  std::any SendToNextForStub(CommandId commandID, const std::any& obj);
  Proxy& ProxyDrv() const;

  std::unique_ptr<Proxy> m_ProxyDrv;
  std::unique_ptr<Stub> m_StubDrv;
};

}  // namespace Zelkit::Drivers
