// An arbitrary file taken for a driver file: the driver note read as data (name, kind, models)
// and the structure check that comes before a driver is loaded, through the toolkit's own
// description call. Neither may ever run the file or crash on it.
#include <elf.h>

#include "fuzz/common/input_file.h"
#include "platform/system/elf_check.h"
#include "platform/system/file_version.h"
#include "zeldfltn/zeldfltn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = zelfuzz::InputFile(data, size, ".zdr");
  (void)Zelkit::Platform::ReadZelkitNote(path, 2);  // the driver note
  (void)Zelkit::Platform::CheckLoadableElf(path, EM_X86_64, "ZelMain");
  char model[256] = {};
  (void)ZelDrvGetInfo(path.c_str(), nullptr, nullptr, model, sizeof model, 0, nullptr, nullptr,
                      nullptr, nullptr, 0);
  return 0;
}
