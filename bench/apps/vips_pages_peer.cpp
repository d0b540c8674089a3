// The libvips side of pages_bench.sh: every page of a TIFF file loaded, turned by 90 degrees,
// reduced by 3 (averaging: bi-level pages become grey) and saved as PNG, one page after the
// other, each with THREADS threads of libvips.
//   vips_pages_peer THREADS FILE PAGES OUTDIR
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 || VIPS_INIT(argv[0]) != 0) {
    std::fprintf(stderr, "usage: vips_pages_peer THREADS FILE PAGES OUTDIR\n");
    return 2;
  }
  vips_concurrency_set(std::atoi(argv[1]));
  const int pages = std::atoi(argv[3]);
  for (int page = 0; page < pages; ++page) {
    VipsImage* in = nullptr;
    VipsImage* turned = nullptr;
    VipsImage* reduced = nullptr;
    const std::string out = std::string(argv[4]) + "/v" + std::to_string(page + 1) + ".png";
    const bool ok = vips_tiffload(argv[2], &in, "page", page, nullptr) == 0 &&
                    vips_rot(in, &turned, VIPS_ANGLE_D90, nullptr) == 0 &&
                    vips_shrink(turned, &reduced, 3, 3, nullptr) == 0 &&
                    vips_pngsave(reduced, out.c_str(), nullptr) == 0;
    for (VipsImage* image : {reduced, turned, in})
      if (image) g_object_unref(image);
    if (!ok) {
      std::fprintf(stderr, "vips_pages_peer: page %d: %s\n", page + 1, vips_error_buffer());
      return 1;
    }
  }
  vips_shutdown();
  return 0;
}
