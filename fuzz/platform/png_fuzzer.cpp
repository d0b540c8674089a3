// Imports arbitrary bytes as a PNG image (Bitmap::FromPng) and reads every row it gives.
#include <stdexcept>
#include <system_error>

#include "fuzz/common/input_file.h"
#include "platform/imaging/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Zelkit::Platform::Bitmap bitmap =
        Zelkit::Platform::Bitmap::FromPng(zelfuzz::InputFile(data, size, ".png"));
    Zelkit::Platform::Bitmap copy = bitmap.Clone();
    (void)copy;
  } catch (const std::runtime_error&) {
  } catch (const std::system_error&) {
  }
  return 0;
}
