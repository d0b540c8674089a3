// What the SANE driver tests share: SANE's test backend in a configuration of the test's own
// (never the machine's), scans through NativeDriver("sane") into TIFF files, and the same
// scans made by scanimage for comparison.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"

namespace Zelkit::Testing {

using Drivers::NativeDriver;
using Options = std::vector<std::pair<std::string, std::string>>;

// The private SANE configuration directory (dll.conf with only "test", and a test.conf);
// SANE_CONFIG_DIR names it for the whole test process and its children.
const std::string& SaneConfigDir();
// Empty when the test backend can be used, else why not (the test is skipped with it).
std::string MissingTestBackend();
bool HaveScanimage();

// One image: rows as in a binary PBM (1 = black), PGM or PPM.
struct Image {
  int32_t width = 0, height = 0, samples = 1, bits = 8;
  std::vector<uint8_t> rows;
};
Image ReadPnm(const std::string& path);
Image FromTiffPage(const Testing::TestPage& page);
// The leftmost `width` columns of an 8-bit image.
Image Cropped(const Image& image, int32_t width);

// scanimage -d test:0 with the options (SANE names) as --name=value.
Image Scanimage(const Options& options, const std::string& directory);

// The driver, opened on device test:0 with its options at the backend's defaults.
std::shared_ptr<NativeDriver> OpenSane(const std::string& device = "test:0");
// The number of the driver's tag that carries a name (its SANE option name); -1 for none.
int32_t TagNamed(NativeDriver& driver, const std::string& name);
// Sets the option called `name` from its text form ("Grid", "10", "1").
void SetOption(NativeDriver& driver, const std::string& name, const std::string& value);

// Scans one stack from `scanner` into a new TIFF file through ifwrite; the pages in the file.
std::vector<Image> ScanToTiff(const std::shared_ptr<NativeDriver>& scanner,
                              const std::string& path);

}  // namespace Zelkit::Testing
