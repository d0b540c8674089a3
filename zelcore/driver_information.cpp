/*
 * Builds and copies the plain description of a driver, and turns its version into text. All values
 * are fixed at construction, so the getters never have to ask a driver.
 */
#include "zelcore/driver_information.h"

#include <ostream>

namespace Zelkit::Drivers {

std::string Version::ToString() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build) + "." +
         std::to_string(Revision);
}

std::ostream& operator<<(std::ostream& out, const Version& version) {
  return out << version.ToString();
}

// The other members keep the defaults from their declarations.
BaseDriverInformation::BaseDriverInformation(std::string name) : m_Name(std::move(name)) {}

BaseDriverInformation::BaseDriverInformation(
    std::string name, std::string fullPath, std::vector<std::string> supportedModels,
    std::optional<Version> driverVersion, Drivers::DriverType driverType, int32_t driverLevel,
    bool isNativeDriver, std::optional<std::vector<std::string>> connectedScanners)
    : m_Name(std::move(name)),
      m_FullPath(std::move(fullPath)),
      m_SupportedModels(std::move(supportedModels)),
      m_DriverVersion(driverVersion),
      m_DriverType(driverType),
      m_DriverLevel(driverLevel),
      m_IsNativeDriver(isNativeDriver),
      m_ConnectedScanners(std::move(connectedScanners)) {}

// Copies every member, so the clone shares no strings or lists with its source.
std::shared_ptr<IOzixDriverInformation> BaseDriverInformation::Clone() const {
  return std::make_shared<BaseDriverInformation>(*this);
}

}  // namespace Zelkit::Drivers
