// Reads arbitrary bytes as the toolkit's environment file (ZELKIT_CONFIG), looks entries up
// and writes one back, so both the reader and the rewrite of what it read are exercised.
#include <cstdlib>
#include <string>

#include "fuzz/common/input_file.h"
#include "zeldfltn/zeldfltn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = zelfuzz::InputFile(data, size, ".ini");
  setenv("ZELKIT_CONFIG", path.c_str(), 1);
  // Section and entry names taken from the file's own text, as far as it has lines.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string section = "zelkit", entry = "driver";
  if (const auto open = text.find('['); open != std::string::npos) {
    const auto close = text.find(']', open);
    if (close != std::string::npos) section = text.substr(open + 1, close - open - 1);
  }
  if (const auto equals = text.rfind('='); equals != std::string::npos) {
    const auto start = text.rfind('\n', equals);
    entry = text.substr(start == std::string::npos ? 0 : start + 1,
                        equals - (start == std::string::npos ? 0 : start + 1));
  }
  char value[256];
  ZelEnvGet(nullptr, section.c_str(), entry.c_str(), value, sizeof value);
  ZelEnvGet(nullptr, "zelkit", "driver", value, 4);
  ZelEnvPut(nullptr, section.c_str(), "fuzz", "value");
  ZelEnvPut(nullptr, section.c_str(), entry.c_str(), nullptr);
  return 0;
}
