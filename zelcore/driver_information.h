// What a driver says about itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/ids.h"
#include "zelcore/version.h"

namespace Zelkit::Drivers {

class IOzixDriverInformation {
 public:
  virtual ~IOzixDriverInformation() = default;

  virtual std::string Name() const = 0;
  // Path of the driver file; empty for a driver that has none.
  virtual std::string FullPath() const = 0;
  virtual std::vector<std::string> SupportedModels() const = 0;
  // Names of the connected scanners the driver reports; none when it reports none. May ask the
  // driver (and fail) the first time.
  virtual std::optional<std::vector<std::string>> ConnectedScanners() const = 0;
  virtual Drivers::DriverType DriverType() const = 0;
  // May ask the driver (and fail) the first time.
  virtual int32_t DriverLevel() const = 0;
  // Version of the driver file; none when the file carries none.
  virtual std::optional<Version> DriverVersion() const = 0;
  virtual bool IsNativeDriver() const = 0;

  virtual std::shared_ptr<IOzixDriverInformation> Clone() const = 0;
};

// Information given in full when it is made. BaseDriverInformation(name) describes a driver
// that has only a name: no file, no models, no version, type Other, level 0, not native.
class BaseDriverInformation : public IOzixDriverInformation {
 public:
  explicit BaseDriverInformation(std::string name);
  BaseDriverInformation(std::string name, std::string fullPath,
                        std::vector<std::string> supportedModels,
                        std::optional<Version> driverVersion, Drivers::DriverType driverType,
                        int32_t driverLevel, bool isNativeDriver,
                        std::optional<std::vector<std::string>> connectedScanners = std::nullopt);

  std::string Name() const override { return m_Name; }
  std::string FullPath() const override { return m_FullPath; }
  std::vector<std::string> SupportedModels() const override { return m_SupportedModels; }
  std::optional<std::vector<std::string>> ConnectedScanners() const override {
    return m_ConnectedScanners;
  }
  Drivers::DriverType DriverType() const override { return m_DriverType; }
  int32_t DriverLevel() const override { return m_DriverLevel; }
  std::optional<Version> DriverVersion() const override { return m_DriverVersion; }
  bool IsNativeDriver() const override { return m_IsNativeDriver; }

  std::shared_ptr<IOzixDriverInformation> Clone() const override;

 private:
  std::string m_Name;
  std::string m_FullPath;
  std::vector<std::string> m_SupportedModels;
  std::optional<Version> m_DriverVersion;
  Drivers::DriverType m_DriverType = Drivers::DriverType::Other;
  int32_t m_DriverLevel = 0;
  bool m_IsNativeDriver = false;
  std::optional<std::vector<std::string>> m_ConnectedScanners;
};

}  // namespace Zelkit::Drivers
