// Every fast kernel gives the pixels of the general path: the same rendering with
// TAG_ZELM_FASTKERNELS on and off, over page widths around word and byte edges, rectangles
// that start at odd pixels or reach into the overscan, sparse, dense and random pages.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support.h"

namespace {

using namespace Zelkit::Testing;

// One rendering set-up, filled by position in the tables below, so the field order is part of
// their meaning. After the name come bits, samples, photometric, format, orientation, xn, xd, yn
// and yd, then the fields with defaults. In "bw copy inverted" the tail 0, 1, 0, 0, 127, 127, 1, 1
// reads scaling 0, invert 1, threshold type and parameter 0, contrast and brightness 127, dither
// 1, invertion 1. A new field has to go at the end, or the long rows shift.
struct Config {
  const char* name;
  int bits, samples, photometric;
  int32_t format;
  // The scale is xn/xd across and yn/yd down: 1, 2, 1, 4 in "grey8 by 2x4" halves the width and
  // quarters the height.
  int orientation, xn, xd, yn, yd;
  // Scaling, invert, threshold type and dither default to the values a new settings object
  // reports, so a short row leaves them as they start.
  int scaling = 0, invert = 0, thresholdType = 0, thresholdParameter = 0, contrast = 127,
      brightness = 127, dither = 1;
  // Passed to RenderPacked as an argument and never stored in the settings, unlike invert, so one
  // row can combine both inversions.
  int invertion = 0;
};

// Each row meets every shape in kShapes. The page seed counts up through this table, so a row
// inserted in the middle gives the rows after it different random pages.
const Config kConfigs[] = {
    // Bi-level to 1 bit at scale 1, every orientation, with the inversions.
    {"bw copy", 1, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1},
    {"bw copy inverted", 1, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 127, 127, 1, 1},
    {"bw mirror", 1, 1, 0, ZELM_COLOR_BW1, 2, 1, 1, 1, 1},
    {"bw 180", 1, 1, 0, ZELM_COLOR_BW1, 3, 1, 1, 1, 1, 0, 1},
    {"bw flip", 1, 1, 1, ZELM_COLOR_BW1, 4, 1, 1, 1, 1},
    {"bw transpose", 1, 1, 0, ZELM_COLOR_BW1, 5, 1, 1, 1, 1},
    {"bw 90", 1, 1, 0, ZELM_COLOR_BW1, 6, 1, 1, 1, 1},
    {"bw transverse", 1, 1, 1, ZELM_COLOR_BW1, 7, 1, 1, 1, 1, 0, 0, 0, 0, 127, 127, 1, 1},
    {"bw 270", 1, 1, 0, ZELM_COLOR_BW1, 8, 1, 1, 1, 1, 0, 1},
    {"bw bright", 1, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 127, 255},
    {"bw otsu", 1, 1, 0, ZELM_COLOR_BW1, 6, 1, 1, 1, 1, 0, 0, 2, 0},
    // Scale-to-grey.
    {"grey by 2", 1, 1, 0, ZELM_COLOR_GRAY8, 1, 1, 2, 1, 2, 500},
    {"grey by 3", 1, 1, 0, ZELM_COLOR_GRAY8, 1, 1, 3, 1, 3, 500},
    {"grey by 4", 1, 1, 1, ZELM_COLOR_GRAY8, 1, 1, 4, 1, 4, 500},
    {"grey4 by 2", 1, 1, 0, ZELM_COLOR_GRAY4, 1, 1, 2, 1, 2, 500, 0, 0, 0, 127, 127, 1, 1},
    {"grey4 by 3 inverted", 1, 1, 0, ZELM_COLOR_GRAY4, 1, 1, 3, 1, 3, 500, 1},
    {"grey4 by 4 toned", 1, 1, 0, ZELM_COLOR_GRAY4, 1, 2, 8, 2, 8, 500, 0, 0, 0, 180, 100},
    {"grey palette by 2", 1, 1, 0, ZELM_COLOR_PALETTE8, 1, 1, 2, 1, 2, 500},
    {"grey by 3 turned", 1, 1, 0, ZELM_COLOR_GRAY8, 6, 1, 3, 1, 3, 500},
    {"grey4 by 2 transposed inverted", 1, 1, 1, ZELM_COLOR_GRAY4, 5, 1, 2, 1, 2, 500, 1},
    {"grey by 4 transverse toned", 1, 1, 0, ZELM_COLOR_GRAY8, 7, 1, 4, 1, 4, 500, 0, 0, 0, 150, 100,
     1, 1},
    {"grey by 3 turned back", 1, 1, 1, ZELM_COLOR_GRAY8, 8, 1, 3, 1, 3, 500},
    // 8-bit grey: reductions, thresholds, dithering, copies.
    {"grey8 by 2", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 1, 2, 1, 2, 500},
    {"grey8 by 3", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 1, 3, 1, 3, 500},
    {"grey8 by 2x4", 8, 1, 0, ZELM_COLOR_GRAY8, 1, 1, 2, 1, 4, 500},
    {"grey8 by 2 to 4", 8, 1, 1, ZELM_COLOR_GRAY4, 1, 1, 2, 1, 2, 500, 1},
    {"grey8 threshold", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 1, 100},
    {"grey8 threshold white0", 8, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 127, 127, 1, 1},
    {"grey8 otsu", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 2, 3},
    {"grey8 cut", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 127, 127, 0},
    {"grey8 dither", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 127, 127, 1},
    {"grey8 dither toned", 8, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 160, 90, 1, 1},
    {"grey8 dither white0", 8, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 127, 127, 1},
    {"grey8 copy", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 1, 1, 1, 1},
    {"grey8 sauvola", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 3, 0x320},
    {"grey8 sauvola white0", 8, 1, 0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 1, 3, 0x50A, 127, 127, 1,
     1},
    {"grey8 sauvola default to grey4", 8, 1, 1, ZELM_COLOR_GRAY4, 1, 1, 1, 1, 1, 0, 0, 3, 0},
    {"grey8 copy inverted", 8, 1, 0, ZELM_COLOR_GRAY8, 1, 1, 1, 1, 1, 0, 1, 0, 0, 100, 140, 1, 1},
    // 24-bit to grey.
    {"rgb to grey", 8, 3, 2, ZELM_COLOR_GRAY8, 1, 1, 1, 1, 1},
    {"bgr to grey toned", 8, 3, 120, ZELM_COLOR_GRAY8, 1, 1, 1, 1, 1, 0, 1, 0, 0, 150, 120},
    {"rgb to bw", 8, 3, 2, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0, 1, 90},
    // To 24-bit.
    {"rgb copy", 8, 3, 2, ZELM_COLOR_RGB24, 1, 1, 1, 1, 1},
    {"bgr to rgb", 8, 3, 120, ZELM_COLOR_RGB24, 1, 1, 1, 1, 1},
    {"rgb to bgr toned", 8, 3, 2, ZELM_COLOR_BGR24, 1, 1, 1, 1, 1, 0, 1, 0, 0, 140, 100, 1, 1},
    {"grey to bgr", 8, 1, 0, ZELM_COLOR_BGR24, 1, 1, 1, 1, 1, 0, 0, 0, 0, 127, 150},
    {"bw to rgb", 1, 1, 1, ZELM_COLOR_RGB24, 1, 1, 1, 1, 1, 0, 1, 0, 0, 127, 127, 1, 1},
    // Any scale, orientations 1-4.
    {"bw 8/25 to grey", 1, 1, 0, ZELM_COLOR_GRAY8, 1, 8, 25, 8, 25, 500},
    {"bw 2/3 any black mirrored", 1, 1, 1, ZELM_COLOR_BW1, 2, 2, 3, 2, 3, TAG_SCALING_BINARY},
    {"bw 5/2 to grey4 flipped", 1, 1, 0, ZELM_COLOR_GRAY4, 4, 5, 2, 3, 2, 500, 1},
    {"grey 2/5", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 2, 5, 2, 5, 500},
    {"grey 2/3", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 2, 3, 2, 3, 500},
    {"grey 2/3 flipped white0 toned", 8, 1, 0, ZELM_COLOR_GRAY8, 4, 2, 3, 2, 3, 500, 0, 0, 0, 150,
     100},
    {"grey 8/13 by 4/5 to grey4", 8, 1, 1, ZELM_COLOR_GRAY4, 1, 8, 13, 4, 5, 500},
    {"grey 2/75 by 1/9", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 2, 75, 1, 9, 500},
    {"grey 2/3 mirrored white0 to bw", 8, 1, 0, ZELM_COLOR_BW1, 2, 2, 3, 2, 3, 500, 0, 1, 110},
    {"grey 3/4 upside down to grey4", 8, 1, 1, ZELM_COLOR_GRAY4, 3, 3, 4, 3, 4, 500},
    {"grey 8/25 toned", 8, 1, 1, ZELM_COLOR_GRAY8, 4, 8, 25, 8, 25, 500, 1, 0, 0, 150, 100},
    {"grey 3/7 subsampled 180", 8, 1, 0, ZELM_COLOR_GRAY8, 3, 3, 7, 1, 2, 0},
    {"grey4 7/3 to rgb", 4, 1, 1, ZELM_COLOR_RGB24, 2, 7, 3, 7, 3, 500, 0, 0, 0, 140, 120},
    {"rgb 3/7 to rgb", 8, 3, 2, ZELM_COLOR_RGB24, 1, 3, 7, 3, 7, 500, 1, 0, 0, 127, 127, 1, 1},
    {"rgb 1/2 to bw fixed", 8, 3, 2, ZELM_COLOR_BW1, 3, 1, 2, 1, 2, 500, 0, 1, 120},
    {"bgr 2/3 to cube", 8, 3, 120, ZELM_COLOR_PALETTE8, 4, 2, 3, 2, 3, 500},
    {"pal8 1/3 to bgr", 8, 1, 3, ZELM_COLOR_BGR24, 1, 1, 3, 1, 3, 500},
    {"pal4 3/5 to grey otsu", 4, 1, 3, ZELM_COLOR_BW1, 2, 3, 5, 3, 5, 500, 0, 2, 0},
    // 8-bit and 24-bit pages turned at scale 1.
    {"grey 90", 8, 1, 1, ZELM_COLOR_GRAY8, 6, 1, 1, 1, 1},
    {"grey 270", 8, 1, 1, ZELM_COLOR_GRAY8, 8, 1, 1, 1, 1},
    {"grey transverse", 8, 1, 1, ZELM_COLOR_GRAY8, 7, 1, 1, 1, 1},
    {"grey 270 white0 toned", 8, 1, 0, ZELM_COLOR_GRAY8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 150, 100},
    {"grey transverse to palette", 8, 1, 1, ZELM_COLOR_PALETTE8, 7, 1, 1, 1, 1, 0, 1},
    {"grey transpose threshold", 8, 1, 1, ZELM_COLOR_GRAY8, 5, 1, 1, 1, 1, 0, 0, 1, 90},
    {"rgb 90", 8, 3, 2, ZELM_COLOR_RGB24, 6, 1, 1, 1, 1},
    {"bgr 270 to rgb toned inverted", 8, 3, 120, ZELM_COLOR_RGB24, 8, 1, 1, 1, 1, 0, 1, 0, 0, 140,
     110, 1, 1},
    {"rgb transverse to bgr", 8, 3, 2, ZELM_COLOR_BGR24, 7, 1, 1, 1, 1},
    // Any scale, orientations 5-8.
    {"bw 8/25 turned to grey", 1, 1, 0, ZELM_COLOR_GRAY8, 6, 8, 25, 8, 25, 500},
    {"bw 2/3 transversed any black", 1, 1, 1, ZELM_COLOR_BW1, 7, 2, 3, 3, 4, TAG_SCALING_BINARY},
    {"grey 2/3 turned back", 8, 1, 1, ZELM_COLOR_GRAY8, 8, 2, 3, 2, 3, 500, 1},
    {"grey turned", 8, 1, 0, ZELM_COLOR_GRAY4, 6, 1, 1, 1, 1, 0, 0, 0, 0, 127, 127, 1, 1},
    {"rgb 1/2 transposed", 8, 3, 2, ZELM_COLOR_RGB24, 5, 1, 2, 1, 2, 500},
    {"pal8 3/4 turned to bgr", 8, 1, 3, ZELM_COLOR_BGR24, 6, 3, 4, 5, 4, 500, 0, 0, 0, 150, 110},
    {"grey 5/2 subsampled transversed", 8, 1, 1, ZELM_COLOR_GRAY8, 7, 5, 2, 2, 5, 0},
};

struct PageShape {
  int width, height;
  double ink;  // share of black pixels of bi-level pages
};
// At one bit per pixel, 64 and 72 fill whole bytes while the other widths end inside one: 203 is
// 25 bytes and 3 bits, 129 is two 64-bit words and 1 bit, 263 is 32 bytes and 7 bits.
const PageShape kShapes[] = {
    {64, 9, 0.5},   {203, 37, 0.03},   {129, 30, 0.97},  {72, 61, 0.5},
    {83, 141, 0.5}, {263, 33, 0.0005}, {211, 18, 0.9995}};  // the last two: mostly blank or solid
                                                            // paper

std::string Describe(const Config& c, const PageShape& s, const ZELM_RECT& r) {
  std::ostringstream o;
  o << c.name << " page " << s.width << "x" << s.height << " rect (" << r.left << "," << r.top
    << "," << r.right << "," << r.bottom << ")";
  return o.str();
}

// Carries over what belongs to the settings. Bits, samples and photometric describe the page, and
// format and invertion are arguments of the rendering call, so the callers pass those on
// themselves.
reference::Settings SettingsOf(const Config& c) {
  reference::Settings rs;
  rs.orientation = c.orientation, rs.xn = c.xn, rs.xd = c.xd, rs.yn = c.yn, rs.yd = c.yd;
  rs.scaling = c.scaling, rs.invert = c.invert, rs.dither = c.dither;
  // One contrast and one brightness serve the three channels alike; no row tests channels toned
  // differently.
  for (int ch = 0; ch < 3; ++ch) rs.contrast[ch] = c.contrast, rs.brightness[ch] = c.brightness;
  // The three bytes differ from one another and from black and white, so overscan pixels with
  // swapped channels or a default colour would not go unnoticed in a colour format.
  rs.overscan = 0x204060;
  rs.thresholdType = c.thresholdType, rs.thresholdParameter = c.thresholdParameter;
  return rs;
}

// The rectangle rendered with the fast kernels and with the general path only.
void ExpectGeneralPixels(int32_t page, SettingsHandle& s, const ZELM_RECT& r, const Config& c,
                         const std::string& what) {
  // The ASSERT macros need a void function and return only from this one, so after a failure the
  // caller still goes on to its next rectangle.
  std::vector<uint8_t> fast, general;
  s.Set(TAG_ZELM_FASTKERNELS, 1);
  ASSERT_EQ(RenderPacked(page, s, r, c.format, c.invertion, &fast), ZEL_SUCCESS);
  // The tag stays 0 on return. Each call sets it to 1 before its first rendering, so several calls
  // can share one settings object.
  s.Set(TAG_ZELM_FASTKERNELS, 0);
  ASSERT_EQ(RenderPacked(page, s, r, c.format, c.invertion, &general), ZEL_SUCCESS);
  // The loop indexes both buffers by the size of the first, so unequal sizes have to stop the
  // comparison here.
  ASSERT_EQ(fast.size(), general.size());
  // The first differing byte ends the comparison, giving one message per rectangle. The casts to
  // int print the bytes as numbers; a uint8_t would be printed as a character.
  for (size_t i = 0; i < fast.size(); ++i)
    ASSERT_EQ(int(fast[i]), int(general[i])) << "byte " << i << " " << what;
}

TEST(KernelTest, FastKernelsGiveTheGeneralPixels) {
  // Fixed seeds make a failure repeatable. With seven shapes, row i and shape j, both counted from
  // 0, get seed 1 + 7i + j: "bw mirror" is row 2, so its 64x9 page has seed 15.
  uint32_t seed = 1;
  for (const Config& c : kConfigs) {
    for (const PageShape& shape : kShapes) {
      const reference::Page model = RandomPage(shape.width, shape.height, c.bits, c.samples,
                                               c.photometric, seed++, shape.ink);
      PageHandle page;
      Load(page, model);
      SettingsHandle s;
      const reference::Settings rs = SettingsOf(c);
      Apply(s, rs);
      int w, h;
      // The size comes from the reference code and not from the library under test, so the
      // rectangles are placed independently of the kernels.
      reference::OutputSize(model, rs, &w, &h);
      // In order: the whole output; a start at odd pixel 3; overscan on all four sides; a
      // rectangle one pixel wide and two rows high; the right half; eight rows starting at pixel
      // 1; overscan above and below only. On strongly reduced pages some lie wholly outside: "grey
      // 2/75 by 1/9" turns 64x9 into a page of about 2x1, so (9,5,10,7) is pure overscan.
      const ZELM_RECT rects[] = {{0, 0, w, h},     {3, 1, w - 2, h},     {-5, -2, w + 9, h + 1},
                                 {9, 5, 10, 7},    {w / 2, 2, w, h - 1}, {1, 0, w, 8},
                                 {0, -3, w, h + 2}};
      // Small outputs turn some rectangles inside out: with w = 2 the second one runs from 3 to 0.
      // The library refuses those with ZEL_ERR_PARAM, which would fail the test, so they are
      // skipped.
      for (const ZELM_RECT& r : rects)
        if (r.right > r.left && r.bottom > r.top)
          ExpectGeneralPixels(page, s, r, c, Describe(c, shape, r));
    }
  }
}

// Outputs larger than the caches, whose kernels store past them, on rows that start at every
// offset from a vector boundary.
TEST(KernelTest, LargeOutputsGiveTheGeneralPixels) {
  const Config configs[] = {
      {"grey8 by 2", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 1, 2, 1, 2, 500},
      {"bw 90", 1, 1, 0, ZELM_COLOR_BW1, 6, 1, 1, 1, 1},
  };
  uint32_t seed = 11;
  for (const Config& c : configs) {
    // Halved, the grey page gives 1451x1463 bytes, about 2 MB. A packed row of 1451 bytes moves
    // the next row's start by 11 modulo 16, so sixteen successive rows meet every offset within 16
    // bytes. The turned bi-level page gives 2902 rows of 366 bytes, about 1 MB.
    const reference::Page model = RandomPage(2902, 2926, c.bits, c.samples, c.photometric, seed++);
    PageHandle page;
    Load(page, model);
    SettingsHandle s;
    Apply(s, SettingsOf(c));
    // ExpectGeneralPixels changes no tag but the kernel switch, so this holds for both of its
    // renderings.
    s.Set(TAG_ZELM_THREADS, 1);  // in one band
    int w, h;
    reference::OutputSize(model, SettingsOf(c), &w, &h);
    // A left edge of 5 starts inside a byte in the 1-bit output and shortens the grey rows to 1446
    // bytes.
    for (const ZELM_RECT& r : {ZELM_RECT{0, 0, w, h}, ZELM_RECT{5, 3, w, h - 1}})
      ExpectGeneralPixels(page, s, r, c,
                          std::string(c.name) + " rect left " + std::to_string(r.left));
  }
}

// A bi-level page laid out like a letter: blank paper around a block of text-like ink, a solid
// black bar and a column of sparse dots, so that the turned kernels meet blank, solid and
// mixed stretches side by side in the same blocks, over several blocks each way. The paper is
// 0 bits, or 1 bits for min-is-black pages (and so are the bits past each row's end).
reference::Page LetterLikePage(int width, int height, int photometric, uint32_t seed) {
  // The drawing below only adds 1 bits, so it relies on an ink share of 0.0 leaving the rows at 0
  // bits for either photometric. The inversion at the end then makes the min-is-black page.
  reference::Page p = RandomPage(width, height, 1, 1, photometric, seed, 0.0);
  std::mt19937 rng(seed);
  // Pixels run from the high bit down: x = 37 is byte 4, mask 0x80 >> 5 = 0x04. Setting a pixel
  // twice does no harm, but x and y are not checked, so the loops must stay inside the page.
  auto set = [&](int x, int y) {
    p.rows[static_cast<size_t>(y) * RowBytes(p) + x / 8] |= uint8_t(0x80 >> (x % 8));
  };
  // For 1100x1301 this inks about a quarter of the pixels in rows 162 to 432 and columns 110 to
  // 989.
  for (int y = height / 8; y < height / 3; ++y)
    for (int x = width / 10; x < width * 9 / 10; ++x)
      if (rng() % 4 == 0) set(x, y);
  // The bar starts at bit 5 of byte 4, so its solid bytes have a mixed byte at the left edge. It
  // is 70 rows high whatever the page size, so a page of less than about 140 rows would be
  // overrun.
  for (int y = height / 2; y < height / 2 + 70; ++y)
    for (int x = 37; x < width - 21; ++x) set(x, y);
  // The column shifts with y % 3: rows 0, 7 and 14 get their dot at width - 5, width - 6 and width
  // - 7, then the pattern repeats.
  for (int y = 0; y < height; y += 7) set(width - 5 - y % 3, y);
  // Whole bytes are flipped, so the unused bits at the row ends become 1 as well: three per row at
  // width 1101, whose rows have 138 bytes.
  if (photometric == 1)
    for (auto& b : p.rows) b = static_cast<uint8_t>(~b);
  return p;
}

// Turned bi-level pages with blank and solid stretches, wider than one block of the turned
// kernel each way and of odd widths, with both polarities and inversion, into rectangles that
// start on and off a byte.
TEST(KernelTest, TurnedLetterPagesGiveTheGeneralPixels) {
  struct Case {
    int orientation, photometric, invert, brightness = 127;
  };
  // The last case differs from the second only in its brightness of 255; the other cases keep 127.
  const Case cases[] = {{5, 0, 0}, {6, 0, 0}, {6, 1, 1},     {7, 1, 0},
                        {8, 0, 1}, {8, 1, 0}, {6, 0, 0, 255}};
  uint32_t seed = 21;
  // Neither width is a multiple of 8: 1100 leaves 4 bits in the last byte of a row and 1101 leaves
  // 5.
  for (const int width : {1100, 1101}) {
    for (const Case& c : cases) {
      const reference::Page model = LetterLikePage(width, 1301, c.photometric, seed++);
      PageHandle page;
      Load(page, model);
      // Filled by position like the rows of kConfigs. The zeros before and after c.invert are
      // scaling and the two threshold fields; dither and invertion keep their defaults.
      const Config config{
          "bw turned letter", 1, 1, c.photometric, ZELM_COLOR_BW1, c.orientation, 1, 1, 1, 1, 0,
          c.invert,           0, 0, 127,           c.brightness};
      SettingsHandle s;
      Apply(s, SettingsOf(config));
      s.Set(TAG_ZELM_THREADS, 1);  // in one band
      int w, h;
      reference::OutputSize(model, SettingsOf(config), &w, &h);
      // Left edges 0 and 520 fall on a byte, as 520 is 65 times 8, and 3 does not. The last
      // rectangle also starts 72 rows down, well inside the page.
      for (const ZELM_RECT& r :
           {ZELM_RECT{0, 0, w, h}, ZELM_RECT{3, 1, w - 2, h}, ZELM_RECT{520, 72, w, h - 9}})
        ExpectGeneralPixels(page, s, r, config,
                            "orientation " + std::to_string(c.orientation) + " width " +
                                std::to_string(width) + " rect left " + std::to_string(r.left));
    }
  }
}

}  // namespace

namespace {

// Large renderings run in bands on several threads: the pixels are those of one thread, for
// kernels whose pixels depend on their neighbours (Sauvola windows, dithering positions) too.
TEST(KernelTest, BandsOnThreadsGiveTheOneThreadPixels) {
  // One fraction n/d scales both directions here, and the threshold fields are needed by the
  // Sauvola case alone.
  struct Case {
    const char* name;
    int bits, samples, photometric;
    int32_t format;
    int orientation, n, d;
    int thresholdType = 0, thresholdParameter = 0;
  };
  const Case cases[] = {
      {"bw 90", 1, 1, 0, ZELM_COLOR_BW1, 6, 1, 1},
      {"bw to grey by 3", 1, 1, 0, ZELM_COLOR_GRAY8, 1, 1, 3},
      {"grey 2/3", 8, 1, 1, ZELM_COLOR_GRAY8, 1, 2, 3},
      {"grey dithered", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1},
      {"grey sauvola", 8, 1, 1, ZELM_COLOR_BW1, 1, 1, 1, 3, 0x320},
      {"rgb 270", 8, 3, 2, ZELM_COLOR_RGB24, 8, 1, 1},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    const reference::Page model = RandomPage(2100, 2000, c.bits, c.samples, c.photometric, seed++);
    PageHandle page;
    Load(page, model);
    reference::Settings rs;
    // The scaling value 500 is set for every case, including those at scale 1.
    rs.orientation = c.orientation, rs.xn = rs.yn = c.n, rs.xd = rs.yd = c.d, rs.scaling = 500;
    rs.thresholdType = c.thresholdType, rs.thresholdParameter = c.thresholdParameter;
    SettingsHandle s;
    Apply(s, rs);
    int w, h;
    reference::OutputSize(model, rs, &w, &h);
    // The second rectangle takes in five overscan rows above the page and seven below, so the
    // division into bands has to cope with rows that have no page data.
    for (const ZELM_RECT& r : {ZELM_RECT{0, 0, w, h}, ZELM_RECT{3, -5, w - 1, h + 7}}) {
      std::vector<uint8_t> one, many;
      s.Set(TAG_ZELM_THREADS, 1);
      ASSERT_EQ(RenderPacked(page, s, r, c.format, false, &one), ZEL_SUCCESS);
      s.Set(TAG_ZELM_THREADS, 5);
      ASSERT_EQ(RenderPacked(page, s, r, c.format, false, &many), ZEL_SUCCESS);
      ASSERT_EQ(one.size(), many.size());
      // The buffers are compared as a whole, so a mismatch names the rendering but not the byte.
      // EXPECT lets the remaining rectangles and cases run.
      EXPECT_TRUE(one == many) << c.name << " rect left " << r.left;
    }
  }
  // Thread counts of 257 and -1 are refused when they are set, before any rendering.
  SettingsHandle s;
  EXPECT_EQ(ZelmSettingsSet(s, TAG_ZELM_THREADS, 0, 0, 257), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmSettingsSet(s, TAG_ZELM_THREADS, 0, 0, -1), ZEL_ERR_PARAM);
}

}  // namespace
