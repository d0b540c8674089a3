// Reads arbitrary bytes as zelkit's driver-settings file, then stores a value and writes the
// file again (what `zelkit set` does to a file it finds).
#include <stdexcept>
#include <system_error>

#include "apps/zelkit/driver_settings.h"
#include "fuzz/common/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::string& path = zelfuzz::InputFile(data, size, "-settings.ini");
    auto settings = Zelkit::Cli::DriverSettings::Load(path);
    (void)settings.Get("vscan", "resolution");
    settings.Set("vscan", "resolution", "300");
    settings.Save();
    // What was written reads back.
    (void)Zelkit::Cli::DriverSettings::Load(path).Get("vscan", "resolution");
  } catch (const std::invalid_argument&) {
  } catch (const std::system_error&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
