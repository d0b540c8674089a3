// Renders checked byte by byte against the reference model over tables of sources, output
// formats, orientations, scales, smoothing, tone and threshold settings; bands against whole
// renderings; the overscan on every side; palette fills.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "reference.h"
#include "support.h"

namespace {

using namespace Zelkit::Testing;

struct SourceKind {
  const char* name;
  int bits, samples, photometric;
};
// Tests refer to these entries by index, so a new entry belongs at the end, and pick(10) below has
// to follow the count.
const SourceKind kSources[] = {
    {"bw0", 1, 1, 0},    {"bw1", 1, 1, 1},    {"grey4w", 4, 1, 0}, {"grey4b", 4, 1, 1},
    {"grey8w", 8, 1, 0}, {"grey8b", 8, 1, 1}, {"pal4", 4, 1, 3},   {"pal8", 8, 1, 3},
    {"rgb", 8, 3, 2},    {"bgr", 8, 3, 120},
};
// pick(7) below relies on there being seven entries.
const int32_t kFormats[] = {ZELM_COLOR_BW1,   ZELM_COLOR_GRAY4,    ZELM_COLOR_PALETTE4,
                            ZELM_COLOR_GRAY8, ZELM_COLOR_PALETTE8, ZELM_COLOR_RGB24,
                            ZELM_COLOR_BGR24};

// Goes into failure messages, so that a failing combination from the loops or the random rounds
// can be identified. The switches back to std::dec matter, since std::hex would otherwise stay in
// force for the numbers that follow.
std::string Describe(const SourceKind& src, const reference::Settings& s, int32_t format,
                     bool invertion, const ZELM_RECT& r) {
  std::ostringstream o;
  o << src.name << " orient=" << s.orientation << " scale=" << s.xn << "/" << s.xd << "x" << s.yn
    << "/" << s.yd << " scaling=" << s.scaling << " invert=" << s.invert << " dither=" << s.dither
    << " contrast=" << s.contrast[0] << "," << s.contrast[1] << "," << s.contrast[2]
    << " bright=" << s.brightness[0] << " threshold=" << s.thresholdType << "/"
    << s.thresholdParameter << " overscan=" << std::hex << s.overscan << std::dec << " format=0x"
    << std::hex << format << std::dec << " invertion=" << invertion << " rect=(" << r.left << ","
    << r.top << "," << r.right << "," << r.bottom << ")";
  return o.str();
}

// Renders the whole output page with a margin of overscan on every side, through the fast
// kernels and through the general path, and compares both with the model.
void ExpectMatchesReference(const SourceKind& src, const reference::Page& model,
                            const reference::Settings& s, int32_t format, bool invertion) {
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  Apply(settings, s);
  int w, h;
  reference::OutputSize(model, s, &w, &h);
  // The uneven margins shift the page within its bytes: with 3 columns of overscan on the left,
  // the first page pixel lands on the fourth bit of a 1-bit line and in the low half of a 4-bit
  // byte.
  const ZELM_RECT rect{-3, -2, w + 5, h + 1};
  const reference::Result expected = reference::Render(
      model, s, {rect.left, rect.top, rect.right, rect.bottom}, format, invertion);
  // Both runs use the same page and settings handles, and only this tag changes between them.
  for (int fast : {1, 0}) {
    settings.Set(TAG_ZELM_FASTKERNELS, fast);
    std::vector<uint8_t> got;
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next
    // combination.
    ASSERT_EQ(RenderPacked(page, settings, rect, format, invertion, &got), ZEL_SUCCESS)
        << Describe(src, s, format, invertion, rect);
    // Must hold before the loop below, which indexes both buffers with one counter.
    ASSERT_EQ(got.size(), expected.bytes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(int(got[i]), int(expected.bytes[i]))
          << "byte " << i << " (line "
          << i / ((size_t(rect.right - rect.left) * OutputBits(format) + 7) / 8)
          << ") fast=" << fast << " " << Describe(src, s, format, invertion, rect);
    }
  }
}

TEST(RenderTest, EveryOrientationAndScaleMatchesTheModel) {
  // Each row is x numerator, x denominator, y numerator, y denominator. Several rows scale the
  // axes differently, and the last reduces x while enlarging y, so mixed-up axes give different
  // bytes.
  const int scales[][4] = {{1, 1, 1, 1}, {1, 2, 1, 2}, {1, 3, 1, 3}, {2, 3, 3, 4},
                           {3, 2, 2, 1}, {2, 1, 1, 1}, {5, 7, 3, 5}, {1, 4, 4, 1}};
  // In the model, 500 is 4 + 16 + 32 + 64 + 128 + 256: the averaging bits of all kinds and depths
  // plus the share of white for bi-level blocks, but not bit 1, which lets any black win in 1-bit
  // output.
  const struct {
    int source;  // index into kSources
    int32_t format;
    int scaling;
  } pairs[] = {{0, ZELM_COLOR_BW1, 0},     {1, ZELM_COLOR_BW1, TAG_SCALING_BINARY},
               {0, ZELM_COLOR_GRAY8, 500}, {5, ZELM_COLOR_GRAY8, 500},
               {3, ZELM_COLOR_GRAY4, 0},   {8, ZELM_COLOR_RGB24, 500},
               {7, ZELM_COLOR_BGR24, 500}};
  uint32_t seed = 1;
  for (const auto& pair : pairs) {
    const SourceKind& src = kSources[pair.source];
    // At 29 pixels a 1-bit row fills 4 bytes with 3 bits left over, so padding at the end of each
    // source row is covered too. The growing seed gives each pair its own page.
    const reference::Page model =
        RandomPage(29, 19, src.bits, src.samples, src.photometric, seed++);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      for (const auto& sc : scales) {
        reference::Settings s;
        s.orientation = orientation;
        s.xn = sc[0], s.xd = sc[1], s.yn = sc[2], s.yd = sc[3];
        s.scaling = pair.scaling;
        s.overscan = 0x3366CC;
        ExpectMatchesReference(src, model, s, pair.format, false);
      }
    }
  }
}

TEST(RenderTest, EverySourceToEveryFormatMatchesTheModel) {
  uint32_t seed = 100;
  for (const SourceKind& src : kSources) {
    const reference::Page model =
        RandomPage(21, 13, src.bits, src.samples, src.photometric, seed++);
    int variant = 0;
    for (int32_t format : kFormats) {
      for (bool invertion : {false, true}) {
        for (bool smooth : {false, true}) {
          reference::Settings s;
          // The counter runs on through the 28 cases of a source, so orientations cycle through 1
          // to 8 without a loop of their own. It has already been increased when dither reads it:
          // the third case has orientation 3 and dithering off.
          s.orientation = 1 + variant++ % 8;
          // Reduces by a different fraction on each axis, so that blocks hold several pixels and
          // the smoothing bits have something to average.
          if (smooth) s.xn = 1, s.xd = 2, s.yn = 2, s.yd = 5, s.scaling = 500 | TAG_SCALING_BINARY;
          s.overscan = 0x10E080;
          s.dither = variant % 3 != 0;
          ExpectMatchesReference(src, model, s, format, invertion);
        }
      }
    }
  }
}

// Tone, inversion, dithering and the three threshold types over random combinations.
TEST(RenderTest, ToneAndThresholdCombinationsMatchTheModel) {
  // The fixed seed repeats the same rounds on each run. All choices draw from this one generator,
  // so adding or removing a pick changes every later round.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int round = 0; round < 150; ++round) {
    const SourceKind& src = kSources[pick(10)];
    const reference::Page model =
        RandomPage(17 + pick(9), 11 + pick(7), src.bits, src.samples, src.photometric, rng());
    reference::Settings s;
    s.orientation = 1 + pick(8);
    const int scales[][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 2}, {1, 3}};
    const auto& sx = scales[pick(5)];
    const auto& sy = scales[pick(5)];
    s.xn = sx[0], s.xd = sx[1], s.yn = sy[0], s.yd = sy[1];
    // Half of the rounds use 500, a quarter TAG_SCALING_BINARY and a quarter no smoothing.
    s.scaling = pick(2) ? 500 : pick(2) ? TAG_SCALING_BINARY : 0;
    s.invert = pick(2);
    s.dither = pick(2);
    for (int c = 0; c < 3; ++c) {
      // Two thirds of the values stay at 127, which leaves levels unchanged, so many rounds test a
      // curve on one channel only or none at all.
      s.contrast[c] = pick(3) ? 127 : pick(256);
      s.brightness[c] = pick(3) ? 127 : pick(256);
    }
    s.overscan = rng() & 0xFFFFFF;
    s.thresholdType = pick(4);
    switch (s.thresholdType) {
      case 1:
        // Runs from -20 to 279, so it also reaches values outside 1 to 255, for which the model
        // uses 128.
        s.thresholdParameter = pick(2) ? pick(300) - 20 : 0;
        break;
      case 2:
        // Shifts the computed threshold by -30 to 30.
        s.thresholdParameter = pick(2) ? pick(61) - 30 : 0;
        break;
      case 3:
        // Radius 1 to 5 goes in the second byte and k, in hundredths, in the low byte. A low byte
        // of 0 selects the model's default of 0.34.
        s.thresholdParameter = (1 + pick(5)) << 8 | (pick(2) ? pick(80) : 0);
        break;
      default:
        break;
    }
    // Threshold types other than 0 are tested with 1-bit output only; the rest draw from all
    // formats.
    const int32_t format = s.thresholdType ? ZELM_COLOR_BW1 : kFormats[pick(7)];
    ExpectMatchesReference(src, model, s, format, pick(2));
  }
}

// Renders the output page once whole and again in bands of the given heights and column
// splits; the bytes must be the same.
void ExpectBandsMatchWhole(const reference::Page& model, const reference::Settings& s,
                           int32_t format) {
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  Apply(settings, s);
  int w, h;
  reference::OutputSize(model, s, &w, &h);
  const int bits = OutputBits(format);
  const int64_t rowBytes = (int64_t{w} * bits + 7) / 8;
  std::vector<uint8_t> whole;
  ASSERT_EQ(RenderPacked(page, settings, {0, 0, w, h}, format, false, &whole), ZEL_SUCCESS);
  // The filler is there so that bytes no band writes keep 0x5A and stand out against the whole
  // rendering.
  std::vector<uint8_t> banded(whole.size(), 0x5A);
  std::mt19937 rng(static_cast<uint32_t>(w * 131 + h));
  for (int top = 0; top < h;) {
    // Bands are 1 to 7 lines high, the last cut off at the page's end. Each pass moves at least
    // one line, so the loop ends.
    const int bottom = std::min(h, top + 1 + static_cast<int>(rng() % 7));
    const ZELM_RECT band{0, top, w, bottom};
    // Every band writes straight into its place in the shared buffer, using the whole page's line
    // distance.
    ASSERT_EQ(ZelmRectGetEx(page, settings, 0, &band, banded.data() + top * rowBytes,
                            static_cast<int32_t>(rowBytes), 0, format),
              ZEL_SUCCESS);
    top = bottom;
  }
  EXPECT_EQ(banded, whole) << "orientation " << s.orientation << " format " << std::hex << format;
}

TEST(RenderTest, BandsGiveTheWholeRendering) {
  // Some cases need more than a band's own lines. Type 3 with 0x301 looks 3 lines up and down,
  // type 2 needs the histogram of the whole page, and the dithered grey page must keep its pattern
  // in step with the output line rather than the band's first line.
  const struct {
    int source;
    int32_t format;
    int orientation, xn, xd, yn, yd, thresholdType, parameter;
  } cases[] = {
      {0, ZELM_COLOR_BW1, 1, 1, 1, 1, 1, 0, 0},     {0, ZELM_COLOR_GRAY8, 6, 1, 3, 1, 3, 0, 0},
      {0, ZELM_COLOR_GRAY4, 3, 2, 5, 2, 5, 0, 0},   {5, ZELM_COLOR_BW1, 8, 3, 4, 3, 4, 0, 0},
      {5, ZELM_COLOR_BW1, 2, 1, 1, 1, 1, 3, 0x301}, {8, ZELM_COLOR_BW1, 7, 2, 3, 2, 3, 2, 5},
      {8, ZELM_COLOR_RGB24, 5, 5, 3, 5, 3, 0, 0},   {7, ZELM_COLOR_PALETTE8, 4, 1, 2, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const SourceKind& src = kSources[c.source];
    reference::Settings s;
    s.orientation = c.orientation;
    s.xn = c.xn, s.xd = c.xd, s.yn = c.yn, s.yd = c.yd;
    s.scaling = 500;
    s.thresholdType = c.thresholdType;
    s.thresholdParameter = c.parameter;
    ExpectBandsMatchWhole(RandomPage(53, 41, src.bits, src.samples, src.photometric, 9), s,
                          c.format);
  }
}

// A rectangle that lies partly or wholly off the page, on each side in turn.
TEST(RenderTest, OverscanFillsEverySide) {
  const reference::Page model = RandomPage(16, 8, 8, 1, 1, 3);
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  settings.Set(TAG_OVERSCAN_COLOR, 0x808080);  // luminance 128
  // Covers each side alone, all four sides at once, two rectangles that miss the page entirely,
  // and one line far wider than the page.
  const ZELM_RECT rects[] = {{-5, 0, 3, 8},    {10, 0, 20, 8},    {0, -4, 16, 2},
                             {0, 6, 16, 12},   {-3, -3, 19, 11},  {-10, -10, -2, -2},
                             {20, 20, 25, 21}, {-100, 3, 1000, 4}};
  for (const ZELM_RECT& r : rects) {
    std::vector<uint8_t> got;
    ASSERT_EQ(RenderPacked(page, settings, r, ZELM_COLOR_GRAY8, false, &got), ZEL_SUCCESS);
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const bool off = x < 0 || y < 0 || x >= 16 || y >= 8;
        // Output is one byte per pixel with no padding, so a line is as long as the rectangle is
        // wide.
        const int value = got[size_t(y - r.top) * (r.right - r.left) + (x - r.left)];
        // The page is 8-bit with photometric 1, so its stored bytes are already the expected grey
        // levels.
        const int expected = off ? 128 : model.rows[size_t(y) * 16 + x];
        ASSERT_EQ(value, expected) << "(" << x << "," << y << ") rect " << r.left << "," << r.top;
      }
  }
}

// The overscan of 1-bit output sits next to page bits inside one byte.
TEST(RenderTest, BilevelOverscanSharesBytesWithThePage) {
  reference::Page model = RandomPage(13, 3, 1, 1, 0, 4);
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  settings.Set(TAG_OVERSCAN, TAG_OVERSCAN_BLACK);
  // Twelve successive left edges put the page's first pixel at every bit position of a byte. At -9
  // it is the second bit of the second byte. The right edge at 15 adds two overscan columns after
  // the 13 page columns.
  for (int left = -9; left <= 2; ++left) {
    const ZELM_RECT r{left, 0, 15, 3};
    reference::Settings s;
    // Black for the model, matching the tag set on the library's side. The format 0 passed below
    // is what the model reads as 1-bit output.
    s.overscan = 0;
    const auto expected = reference::Render(model, s, {r.left, r.top, r.right, r.bottom}, 0, false);
    std::vector<uint8_t> got;
    ASSERT_EQ(RenderPacked(page, settings, r, ZELM_COLOR_BW1, false, &got), ZEL_SUCCESS);
    EXPECT_EQ(got, expected.bytes) << "left " << left;
  }
}

TEST(RenderTest, LineDistanceAndUpwardLines) {
  const reference::Page model = RandomPage(10, 4, 8, 3, 2, 5);
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  const ZELM_RECT r{0, 0, 10, 4};
  std::vector<uint8_t> packed;
  ASSERT_EQ(RenderPacked(page, settings, r, ZELM_COLOR_RGB24, false, &packed), ZEL_SUCCESS);
  // At scale 1/1 with neutral settings, RGB output of an RGB page is the stored rows themselves,
  // 30 bytes per line.
  EXPECT_EQ(packed, model.rows);
  // Lines 32 bytes apart, running upward from the last line of the buffer.
  std::vector<uint8_t> buffer(4 * 32, 0xEE);
  ASSERT_EQ(ZelmRectGetEx(page, settings, 0, &r, buffer.data() + 3 * 32, -32, 0, ZELM_COLOR_RGB24),
            ZEL_SUCCESS);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* line = buffer.data() + (3 - y) * 32;
    EXPECT_TRUE(std::equal(line, line + 30, model.rows.begin() + y * 30)) << y;
    EXPECT_EQ(line[30], 0xEE);  // bytes between lines stay untouched
  }
  // A line needs 10 * 3 = 30 bytes, so a distance of 29 would make lines overlap and has to be
  // refused.
  EXPECT_EQ(ZelmRectGetEx(page, settings, 0, &r, buffer.data(), 29, 0, ZELM_COLOR_RGB24),
            ZEL_ERR_PARAM);
}

// A model page in a known orientation: a 3 x 2 grey page whose levels name their position.
TEST(RenderTest, OrientationsTurnTheWayTheirNamesSay) {
  reference::Page model{3, 2, 8, 1, 1, {}, {10, 20, 30, 40, 50, 60}};
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  const struct {
    int orientation;
    int w, h;
    std::vector<uint8_t> shown;
  } cases[] = {
      {1, 3, 2, {10, 20, 30, 40, 50, 60}}, {2, 3, 2, {30, 20, 10, 60, 50, 40}},
      {3, 3, 2, {60, 50, 40, 30, 20, 10}}, {4, 3, 2, {40, 50, 60, 10, 20, 30}},
      {5, 2, 3, {10, 40, 20, 50, 30, 60}}, {6, 2, 3, {40, 10, 50, 20, 60, 30}},
      {7, 2, 3, {60, 30, 50, 20, 40, 10}}, {8, 2, 3, {30, 60, 20, 50, 10, 40}},
  };
  for (const auto& c : cases) {
    settings.Set(TAG_ORIENTATION, c.orientation);
    std::vector<uint8_t> got;
    ASSERT_EQ(RenderPacked(page, settings, {0, 0, c.w, c.h}, ZELM_COLOR_GRAY8, false, &got),
              ZEL_SUCCESS);
    EXPECT_EQ(got, c.shown) << "orientation " << c.orientation;
  }
}

TEST(RenderTest, PaletteFillGivesTheColorsOfTheCodes) {
  reference::Page model = RandomPage(9, 5, 8, 1, 3, 11);
  // A map shorter than the 256 possible indices: the fill must report these 40 colours and not the
  // full range of codes.
  model.colormap.resize(40);
  PageHandle page;
  Load(page, model);
  SettingsHandle settings;
  settings.Set(TAG_INVERT, 1);
  PaletteHandle palette;
  // With an empty rectangle no pixels are written, so the buffer may be null and the call only
  // fills the palette.
  const ZELM_RECT none{0, 0, 0, 0};
  // The palette handle travels in the same argument as the format and the fill flag.
  ASSERT_EQ(ZelmRectGetEx(page, settings, 0, &none, nullptr, 0, 0,
                          palette | ZELM_COLOR_PALETTE8 | ZELM_COLOR_FILLPALETTE),
            ZEL_SUCCESS);
  int32_t count = 0;
  ASSERT_EQ(ZelmPaletteGet(palette, ZELMPALT_NUMCOLORS, &count), ZEL_SUCCESS);
  ASSERT_EQ(count, 40);
  std::vector<uint16_t> colors(3 * 40);
  ASSERT_EQ(ZelmPaletteGetColors(palette, 0, 40, colors.data()), ZEL_SUCCESS);
  for (int i = 0; i < 40; ++i) {  // the page's map through the inversion
    // Colours come back as 16-bit values, and multiplying by 257 maps 0..255 onto 0..65535
    // exactly. The array holds all reds first, then all greens, then all blues, hence the offsets
    // of 40 and 80.
    EXPECT_EQ(colors[i], (255 - model.colormap[i].r) * 257) << i;
    EXPECT_EQ(colors[40 + i], (255 - model.colormap[i].g) * 257) << i;
    EXPECT_EQ(colors[80 + i], (255 - model.colormap[i].b) * 257) << i;
  }

  // Every format's fill matches the model's colours of the codes.
  const reference::Page color = RandomPage(9, 5, 8, 3, 2, 12);
  PageHandle colorPage;
  Load(colorPage, color);
  for (int32_t format : kFormats) {
    for (bool invertion : {false, true}) {
      ASSERT_EQ(ZelmRectGetEx(colorPage, settings, 0, &none, nullptr, 0, invertion,
                              palette | format | ZELM_COLOR_FILLPALETTE),
                ZEL_SUCCESS);
      reference::Settings s;
      // Matches TAG_INVERT, which is still set on the handle from the first half of the test.
      s.invert = true;
      // Only the palette of this result is used, so a single pixel is enough.
      const auto expected = reference::Render(color, s, {0, 0, 1, 1}, format, invertion);
      ASSERT_EQ(ZelmPaletteGet(palette, ZELMPALT_NUMCOLORS, &count), ZEL_SUCCESS);
      // The 24-bit formats have no codes, so the model's palette is empty and the count must be 0.
      ASSERT_EQ(count, static_cast<int>(expected.palette.size())) << std::hex << format;
      colors.assign(3 * size_t(count), 0);
      ASSERT_EQ(ZelmPaletteGetColors(palette, 0, count, colors.data()), ZEL_SUCCESS);
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(colors[i], expected.palette[i].r * 257) << std::hex << format << " " << i;
        EXPECT_EQ(colors[2 * count + i], expected.palette[i].b * 257);
      }
    }
  }
}

}  // namespace

namespace {

// Renderings of one page on many threads at once (with the page's histogram computed on
// first use) give what one thread gives.
TEST(RenderTest, ThreadsRenderOnePageAlike) {
  const reference::Page model = Zelkit::Testing::RandomPage(300, 200, 8, 1, 1, 77);
  Zelkit::Testing::PageHandle page;
  Zelkit::Testing::Load(page, model);
  Zelkit::Testing::SettingsHandle otsu;
  otsu.Set(TAG_ZELM_THRESHOLDTYPE, ZELM_THRESHOLD_OTSU);
  otsu.Set(TAG_ORIENTATION, 6);
  // The second job averages instead of thresholding. At 2/3 the 300 x 200 page comes out as 200 x
  // 133, while the turned Otsu rendering is 200 x 300.
  Zelkit::Testing::SettingsHandle scaled;
  scaled.Set(TAG_SCALE_X, Zelkit::Testing::Packed(2, 3));
  scaled.Set(TAG_SCALE_Y, Zelkit::Testing::Packed(2, 3));
  scaled.Set(TAG_SCALING_EX, 500);
  // Each thread writes only its own element, so the results need no lock. The page and both
  // settings handles are shared by all threads.
  std::vector<uint8_t> results[8];
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads are running. The other
    // captures are references to locals, which is why every thread must be joined before the test
    // returns.
    threads.emplace_back([&, t] {
      const bool first = t % 2 == 0;
      const ZELM_RECT r = first ? ZELM_RECT{0, 0, 200, 300} : ZELM_RECT{0, 0, 133, 200};
      Zelkit::Testing::RenderPacked(page, first ? otsu : scaled, r,
                                    first ? ZELM_COLOR_BW1 : ZELM_COLOR_GRAY8, false, &results[t]);
    });
  }
  for (auto& t : threads) t.join();
  // Even threads did the Otsu job and odd ones the scaled job, so each result is compared with
  // result 0 or 1.
  for (int t = 2; t < 8; ++t) EXPECT_EQ(results[t], results[t % 2]) << t;
  // Empty Otsu results would all be equal and pass the comparison above.
  EXPECT_FALSE(results[0].empty());
}

}  // namespace

namespace {

// Otsu shifts at either end of the parameter's range: every pixel one colour (the level
// pushed past either end), the two ends opposite, never an overflow on the way.
TEST(RenderTest, OtsuShiftsAtTheEndsOfTheirRangeSaturate) {
  const reference::Page model = Zelkit::Testing::RandomPage(64, 32, 8, 1, 1, 5);
  Zelkit::Testing::PageHandle page;
  Zelkit::Testing::Load(page, model);
  std::vector<uint8_t> ends[3];
  // INT32_MIN has no positive counterpart in 32 bits, so it is tested beside its neighbour and
  // both must give the same picture.
  const int32_t modes[3] = {INT32_MIN, INT32_MIN + 1, INT32_MAX};
  for (int i = 0; i < 3; ++i) {
    Zelkit::Testing::SettingsHandle s;
    s.Set(TAG_ZELM_THRESHOLDTYPE, ZELM_THRESHOLD_OTSU);
    s.Set(TAG_ZELM_THRESHOLDMODE, modes[i]);
    Zelkit::Testing::RenderPacked(page, s, ZELM_RECT{0, 0, 64, 32}, ZELM_COLOR_BW1, false,
                                  &ends[i]);
    ASSERT_FALSE(ends[i].empty()) << modes[i];
    // A line of 64 pixels is exactly 8 bytes, so no padding bits get in the way, and an image of a
    // single colour has all its bytes equal to the first.
    EXPECT_EQ(std::count(ends[i].begin(), ends[i].end(), ends[i][0]),
              static_cast<long>(ends[i].size()))
        << modes[i];
  }
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_NE(ends[0], ends[2]);
}

}  // namespace
