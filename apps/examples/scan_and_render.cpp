// Scans three pages from the virtual scanner into a TIFF, reopens it, reads page 2's tags and
// saves page 2 rendered at half size as a PNG.   scan_and_render SCAN.tif PAGE2.png
#include <cstdio>

#include "zelkit/zelkit.h"

using namespace Zelkit::Api;

int main(int argc, char** argv) try {
  if (argc != 3) return std::fprintf(stderr, "usage: %s SCAN.tif PAGE2.png\n", argv[0]), 2;
  Scanner scanner("vscan");
  scanner.Set(Tags::Vscan::FeederSheets, 3);
  Document scan = Document::Create(argv[1]);
  scanner.ScanInto(scan);
  scan.Save();

  Page page = Document::Open(argv[1]).GetPage(1);
  std::printf("page 2: %d x %d, %s dpi, %zu tags\n", page.Width(), page.Height(),
              page.XResolution().ToString().c_str(), page.Tags().size());
  page.SavePng(argv[2], {.scale = Rational(1, 2), .smooth = true});
} catch (const Failure& failure) {
  return std::fprintf(stderr, "%s\n", failure.what()), 1;
}
