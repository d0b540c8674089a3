// Scans one page from a scanner driver (the virtual scanner by default) at 150 dpi and saves
// it, rendered at half size and smoothed into grey, as a PNG.
//
//   scan_to_png OUT.png [DRIVER]
#include <cstdio>
#include <string>

#include "zelkit/zelkit.h"

using namespace Zelkit::Api;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [DRIVER]\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string driver = argc > 2 ? argv[2] : "vscan";
  try {
    Scanner scanner(driver);
    scanner.Set(Tags::Tiff::XResolution, 150);
    scanner.Set(Tags::Tiff::YResolution, 150);
    // Pages come one by one as the scanner delivers them; the first is enough here.
    scanner.Scan(
        [&](Page& page) {
          Bitmap bitmap = page.Render({.scale = Rational(1, 2), .smooth = true});
          bitmap.SavePng(output);
          std::printf("%s: %d x %d pixels from %s\n", output.c_str(), bitmap.Width(),
                      bitmap.Height(), driver.c_str());
        },
        1);
    return 0;
  } catch (const Failure& failure) {
    // Failures name the driver or file, and carry the toolkit's result code.
    std::fprintf(stderr, "%s: %s (code %d)\n", failure.Subject().c_str(), failure.Message().c_str(),
                 failure.Code().value_or(0));
  }
  return 1;
}
