/*
 * Lists the PNG files of a folder and decodes one at a time into RGB in memory. Listing goes by
 * name alone, so a listed file can still fail to decode. Decoding reads the header first and
 * allocates pixels only once the size is accepted.
 */
#include "drivers/vscan/image_folder.h"

#include <dirent.h>
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Vscan {
namespace {

// Larger images are refused rather than decoded into gigabytes.
constexpr uint32_t kMaxSide = 30000;
// Needed beside the side limit: 30000 x 30000 passes that, yet is 900 million pixels.
constexpr uint64_t kMaxPixels = 200ull * 1000 * 1000;

bool HasPngSuffix(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ListImages(const std::string& folder, std::vector<std::string>* files) {
  files->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] != '.' && HasPngSuffix(name)) files->push_back(folder + "/" + name);
  }
  closedir(dir);
  // readdir promises no order; this one compares bytes, so p10.png precedes p2.png.
  std::sort(files->begin(), files->end());
  return true;
}

bool ReadRgbPng(const std::string& path, RgbImage* image, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file.get())) {
    *error = path + ": " + png.message;
    return false;
  }
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide ||
      static_cast<uint64_t>(png.width) * png.height > kMaxPixels) {
    // The header read left libpng state allocated, which leaving before the finishing read must
    // free.
    png_image_free(&png);
    *error = path + ": the image is too large";
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
  png_color white{255, 255, 255};
  // Stride 0 means packed rows, width * 3 bytes here.
  if (!png_image_finish_read(&png, &white, image->pixels.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace Vscan
