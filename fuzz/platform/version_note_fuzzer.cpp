// Reads the version note of an arbitrary file taken for a driver file (an ELF file with the
// version note section), and looks the fixed version information up in the block it gives.
#include <vector>

#include "fuzz/common/input_file.h"
#include "platform/system/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Zelkit::Platform;
  const std::string& path = zelfuzz::InputFile(data, size, ".zdr");
  (void)ReadVersionNote(path);
  uint32_t handle = 0;
  const uint32_t blockSize = GetFileVersionInfoSize(path, &handle);
  if (blockSize == 0 || blockSize > (1u << 20)) return 0;
  std::vector<uint8_t> block(blockSize);
  if (!GetFileVersionInfo(path, handle, blockSize, block.data())) return 0;
  const void* value = nullptr;
  uint32_t length = 0;
  VerQueryValue(block.data(), "\\", &value, &length);
  return 0;
}
