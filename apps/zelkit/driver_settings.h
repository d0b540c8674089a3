// The driver settings zelkit keeps between runs: what `zelkit set` stored, restored into every
// driver the tool loads. One INI file (ZELKIT_SETTINGS, else
// $XDG_CONFIG_HOME/zelkit/driver-settings.ini), one section per driver settings section,
// filled and read through the drivers' own settings save and restore.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace Zelkit::Drivers {
class NativeDriver;
}

namespace Zelkit::Cli {

class DriverSettings {
 public:
  // Empty when neither ZELKIT_SETTINGS, XDG_CONFIG_HOME nor HOME gives a place.
  static std::string DefaultPath();

  // Reads the file at `path`; a file that does not exist yet holds nothing. std::system_error
  // when it exists and cannot be read.
  static DriverSettings Load(const std::string& path);

  std::optional<std::string> Get(const std::string& section, const std::string& name) const;
  // std::invalid_argument for texts that would break the file's lines.
  void Set(const std::string& section, const std::string& name, const std::string& value);

  // Writes the file atomically (temporary file beside it, flushed, renamed over it).
  void Save() const;

  // Restores the stored values of the driver's settings section into `driver`.
  void RestoreInto(Drivers::NativeDriver& driver) const;
  // Stores every value the driver saves (its settings section is replaced) and writes the
  // file, under a lock so that two tools writing at once do not lose each other's sections.
  static void SaveFrom(Drivers::NativeDriver& driver, const std::string& path);

 private:
  explicit DriverSettings(std::string path) : m_Path(std::move(path)) {}
  std::string m_Path;
  std::map<std::string, std::map<std::string, std::string>> m_Sections;
};

}  // namespace Zelkit::Cli
