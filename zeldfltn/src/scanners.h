// Internal pieces shared by the scanner services: driver files on disk, their model tables,
// and the scanners drivers report as connected.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/version_note.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Toolkit {

// What a model description says: the name without its form character, and its kind
// (0 other, 1 scanner, 2 processor), read as the model table's comment in zeldfltn.h says.
struct ModelDescription {
  std::string name;
  int kind = 0;
};
ModelDescription DescribeModel(const std::string& description);

// Paths of the driver files ("<safe name>.zdr", regular files) in a directory, sorted by
// name. A missing or unreadable directory has none.
std::vector<std::string> DriverFilesIn(const std::string& directory);
// "/dir/vscan.zdr" -> "vscan".
std::string DriverNameOf(const std::string& path);

// What the driver kit writes into a driver file's driver note, read as data: the file is
// never loaded to find out.
inline constexpr uint32_t kMaxDriverModels = 1024;
struct DriverMetadata {
  std::string name;
  uint32_t flags = 0;               // ZELKIT_DRIVER_REPORTS_CONNECTED, ...
  uint32_t kind = 0;                // 0 other, 1 scanner, 2 processor
  std::vector<std::string> models;  // descriptions, form character first
  bool ReportsConnected() const { return (flags & ZELKIT_DRIVER_REPORTS_CONNECTED) != 0; }
};
// The model descriptions from the driver note (none for a file without it).
ZELRESULT ReadDriverModels(const std::string& path, std::vector<std::string>* descriptions);
// nullopt for a file without the note (built before the kit wrote it) or with a broken one.
std::optional<DriverMetadata> ReadDriverMetadata(const std::string& path);

// Names of the drivers a driver loaded by name can be: those of the configured directory,
// then those of the default directory not already found (as loading by name resolves them).
std::vector<std::string> LoadableDriverNames();

// The scanners a driver (loaded by name) reports as connected through the text choices of
// ZEL_TAG_CONNECTED_SCANNERS, only those of the scanner types `typeMask`; none for a driver
// without the tag, and none (without loading it) for a driver whose note does not say that it
// reports connected scanners.
ZELRESULT ConnectedScannersOf(const std::string& name, std::vector<std::string>* scanners,
                              uint32_t typeMask = ZEL_SCANNER_TYPE_ALL);

// The connected set over every loadable driver, as "driver\nscanner" lines, sorted.
std::vector<std::string> ConnectedSet(uint32_t typeMask = ZEL_SCANNER_TYPE_ALL);

// The environment file (ZELKIT_CONFIG, ...), or none when no place for it is known.
std::optional<std::string> EnvironmentFilePath();

}  // namespace Zelkit::Toolkit
