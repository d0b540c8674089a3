// Pages from a folder of PNG images, in file-name order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vscan {

// The PNG files of a folder, sorted; false when the folder cannot be read.
bool ListImages(const std::string& folder, std::vector<std::string>* files);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // RGB, top-down, width * 3 bytes per row
};

// Decodes a PNG to RGB (alpha composed on white); false with a reason on failure.
bool ReadRgbPng(const std::string& path, RgbImage* image, std::string* error);

}  // namespace Vscan
