// A slow, plain model of what the library renders, written from the header's rules: the page
// is first turned into an oriented array of visual pixels by mirror, flip and transpose
// steps, every output pixel then looks up its source block by brute force, and thresholds
// scan their windows pixel by pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Page {
  int width = 0, height = 0;
  int bits = 1, samples = 1, photometric = 0;
  std::vector<Rgb> colormap;  // palette pages (may be shorter than 2^bits, or empty)
  std::vector<uint8_t> rows;  // packed rows
};

struct Settings {
  int orientation = 1;
  int xn = 1, xd = 1, yn = 1, yd = 1;
  int scaling = 0;
  bool invert = false;
  bool dither = true;
  int contrast[3] = {127, 127, 127};
  int brightness[3] = {127, 127, 127};
  uint32_t overscan = 0xFFFFFF;
  int thresholdType = 0;
  int thresholdParameter = 0;  // the public mode
};

struct Rect {
  int left, top, right, bottom;
};

struct Result {
  std::vector<uint8_t> bytes;  // packed lines
  std::vector<Rgb> palette;    // the colours of the output codes
};

// Output size of the whole page.
void OutputSize(const Page& page, const Settings& settings, int* width, int* height);
Result Render(const Page& page, const Settings& settings, const Rect& rect, int32_t format,
              bool invertion);

}  // namespace reference
