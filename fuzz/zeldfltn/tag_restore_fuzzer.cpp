// Restores a scanner driver's settings from an arbitrary settings file (one value per line,
// handed out in the order the toolkit asks for them), then saves them again: the driver must
// take what its settings accept, skip the rest, and save values it can restore.
#include <cstring>
#include <string>
#include <vector>

#include "zeldfltn/zeldfltn.h"

namespace {

struct Values {
  std::vector<std::string> lines;
  size_t next = 0;
};

int32_t ZELAPI Load(const char*, const char*, const char*, char* value, int32_t size,
                    intptr_t context) {
  auto* values = reinterpret_cast<Values*>(context);
  if (values->next >= values->lines.size()) return -1;  // ends the walk
  const std::string& line = values->lines[values->next++];
  if (size <= 0) return 0;
  const size_t n = std::min(line.size(), static_cast<size_t>(size - 1));
  std::memcpy(value, line.data(), n);
  value[n] = 0;
  return static_cast<int32_t>(n);
}

int32_t ZELAPI Save(const char*, const char*, const char* value, intptr_t) {
  return value ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZelDrvHandle driver = [] {
    ZelDrvHandle d{};
    if (ZelDrvLoad(nullptr, "vscan", &d, 0) < 0 || ZelDrvInitialize(&d, "vscan", 0) < 0)
      std::abort();
    return d;
  }();
  Values values;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      values.lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  values.lines.push_back(line);
  ZelTagRestoreFileEx(&driver, Load, reinterpret_cast<intptr_t>(&values));
  ZelTagSaveFileEx(&driver, Save, 0);
  // Back to the defaults, so that every input starts from the same driver state.
  ZelDrvSend(&driver, ZEL_TAG_SET_DEFAULT, 0, 0);
  return 0;
}
