// Sample layouts beyond the library's page formats read into those formats with the expected
// levels; layouts that cannot be read are refused with a message that names the feature.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/robustness/corpus.h"
#include "tests/support/tiff_pages.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {
namespace {

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
fs::path TempFile(const std::string& name) {
  return fs::temp_directory_path() / ("zelkit-layouts-" + std::to_string(getpid()) + "-" + name);
}

uint16_t Half(float value) {
  // Exact for the values used here (0, 0.5, 1, 2).
  if (value == 0) return 0;
  // frexp gives a mantissa from 0.5 up to 1, while the half format stores 1.x with an exponent
  // bias of 15; hence the - 1 + 15 and the mantissa * 2 - 1. For 0.5 the exponent is 0, giving 14
  // << 10 = 0x3800; 1 gives 0x3C00 and 2 gives 0x4000.
  int exponent = 0;
  const float mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent
  return static_cast<uint16_t>(((exponent - 1 + 15) << 10) |
                               static_cast<uint16_t>((mantissa * 2 - 1) * 1024));
}

// A page to write, with the format and the exact decoded rows expected back.
struct LayoutCase {
  const char* name;
  TestPage page;
  int32_t colorFormat;
  std::vector<uint8_t> rows;
};

// Each page, written as a one-page TIFF file, reads back in the case's format with its rows.
void ExpectReadAs(const std::vector<LayoutCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = TempFile("layout.tif");
    ASSERT_TRUE(WriteTiff(path.string(), {c.page}));
    const DocumentOutcome outcome = ReadDocument(path, 1, true);
    // Removed before the checks, because a failing ASSERT leaves the function at once and would
    // leave the file behind. It also ends the loop, so later cases do not run.
    fs::remove(path);
    ASSERT_EQ(outcome.code, 0);
    ASSERT_EQ(outcome.pages.size(), 1u);
    const PageOutcome& page = outcome.pages[0];
    ASSERT_EQ(page.code, 0) << page.failure;
    EXPECT_EQ(page.colorFormat, c.colorFormat);
    EXPECT_EQ(page.rows, c.rows);
  }
}

TEST(SampleLayouts, DeepAndSignedIntegerSamplesReadAsPageFormats) {
  TestPage gray16 = GrayPage(4, 2);
  gray16.bitsPerSample = 16;
  // The high byte is taken without rounding: 0x00FF becomes 0 and 0xABCD becomes 0xAB.
  gray16.rows = SampleBytes<uint16_t>({0, 0x00FF, 0x8000, 0xFFFF, 0x1234, 0xABCD, 0x7FFF, 0x0100});

  TestPage gray2 = GrayPage(4, 2);
  gray2.bitsPerSample = 2;
  gray2.width = 4;
  // Four pixels to a byte, first pixel in the top bits: 00 01 10 11 are levels 0 to 3, and times
  // 85 they become 0, 85, 170, 255.
  gray2.rows = {0b00011011, 0b11100100};

  TestPage rgb48 = GrayPage(4, 2);
  rgb48.width = 1;
  rgb48.height = 1;
  rgb48.bitsPerSample = 16;
  rgb48.samplesPerPixel = 3;
  rgb48.photometric = PHOTOMETRIC_RGB;
  rgb48.rows = SampleBytes<uint16_t>({0xFF00, 0x8080, 0x00FF});

  TestPage int8 = GrayPage(4, 2);
  int8.sampleFormat = SAMPLEFORMAT_INT;
  // Expected levels are the value plus 128: -128 gives 0, -1 gives 127 and 127 gives 255.
  int8.rows = SampleBytes<int8_t>({-128, -1, 0, 127, 64, -64, 1, 2});

  TestPage int16Range = int8;  // mapped by SMin/SMax: -1000 black, 1000 white
  int16Range.bitsPerSample = 16;
  int16Range.sMin = -1000;
  int16Range.sMax = 1000;
  // The expected level is (v + 1000) / 2000 * 255, rounded: 0 gives 127.5 and so 128, 500 gives
  // 191.25 and so 191. The values 2000 and -2000 lie outside the range and clamp to 255 and 0.
  int16Range.rows = SampleBytes<int16_t>({-1000, 0, 1000, 2000, -2000, 500, -500, 1});

  ExpectReadAs({
      {"16-bit grey keeps its high byte",
       gray16,
       ZEL_IF_CF_GRAY8,
       {0, 0, 0x80, 0xFF, 0x12, 0xAB, 0x7F, 0x01}},
      {"2-bit grey spreads its levels", gray2, ZEL_IF_CF_GRAY8, {0, 85, 170, 255, 255, 170, 85, 0}},
      {"48-bit colour keeps the high bytes", rgb48, ZEL_IF_CF_RGB24, {0xFF, 0x80, 0x00}},
      {"signed samples span their range",
       int8,
       ZEL_IF_CF_GRAY8,
       {0, 127, 128, 255, 192, 64, 129, 130}},
      {"signed samples by SMin and SMax",
       int16Range,
       ZEL_IF_CF_GRAY8,
       {0, 128, 255, 255, 0, 191, 64, 128}},
  });
}

TEST(SampleLayouts, FloatingPointCmykAndPaletteSamplesReadAsPageFormats) {
  TestPage float32 = GrayPage(4, 2);
  float32.bitsPerSample = 32;
  float32.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // Levels are the value times 255, rounded, so 0.5 gives 128 and 0.25 gives 64. 2 clamps to 255,
  // while -1 and NaN both become 0.
  float32.rows = SampleBytes<float>({0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::nanf(""), 0.25f, 0.75f});

  TestPage float64 = float32;
  float64.bitsPerSample = 64;
  // The last sample, 1 / 255, must land on level 1, the smallest step above black.
  float64.rows = SampleBytes<double>({0.0, 0.5, 1.0, 2.0, -1.0, 0.25, 0.75, 1.0 / 255});

  TestPage half = float32;
  half.bitsPerSample = 16;
  half.rows = SampleBytes<uint16_t>({Half(0), Half(0.5f), Half(1), Half(2), 0, 0, 0, 0});

  TestPage cmyk = GrayPage(4, 2);
  cmyk.width = 2;
  cmyk.height = 1;
  cmyk.samplesPerPixel = 4;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.inkSet = INKSET_CMYK;
  // Two pixels. Full cyan removes all red and gives 0, 255, 255; black of 128 alone leaves 255 -
  // 128 = 127 in each channel.
  cmyk.rows = {255, 0, 0, 0, /**/ 0, 0, 0, 128};

  TestPage palette16 = GrayPage(4, 2);
  palette16.width = 2;
  palette16.height = 1;
  palette16.bitsPerSample = 16;
  palette16.photometric = PHOTOMETRIC_PALETTE;
  // A TIFF colour map holds all reds, then all greens, then all blues, so with 65536 entries the
  // green of entry n is at 65536 + n. Entry 40000 reads as 255, 0, 0, and entry 3 as 0, 128, 0
  // from the high byte of 0x8000.
  palette16.colorMap.assign(3 * 65536, 0);
  palette16.colorMap[40000] = 0xFFFF;      // red of entry 40000
  palette16.colorMap[65536 + 3] = 0x8000;  // green of entry 3
  palette16.rows = SampleBytes<uint16_t>({40000, 3});

  ExpectReadAs({
      {"32-bit floating point from 0 to 1",
       float32,
       ZEL_IF_CF_GRAY8,
       {0, 128, 255, 255, 0, 0, 64, 191}},
      {"64-bit floating point", float64, ZEL_IF_CF_GRAY8, {0, 128, 255, 255, 0, 64, 191, 1}},
      {"half-precision floating point", half, ZEL_IF_CF_GRAY8, {0, 128, 255, 255, 0, 0, 0, 0}},
      {"CMYK to colour", cmyk, ZEL_IF_CF_RGB24, {0, 255, 255, 127, 127, 127}},
      {"16-bit palette to the colours it indexes",
       palette16,
       ZEL_IF_CF_RGB24,
       {255, 0, 0, 0, 128, 0}},
  });
}

// The refusal is expected on the page, not on opening: the document must still yield one page
// outcome, which carries the code and the text.
TEST(SampleLayouts, RefusalsNameTheFeature) {
  TestPage complex = GrayPage(4, 2);
  complex.bitsPerSample = 32;
  complex.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
  // 4 by 2 pixels of 4 bytes each; the content does not matter, as only the layout is under test.
  complex.rows.assign(4 * 2 * 4, 0);

  TestPage float8 = GrayPage(4, 2);
  float8.sampleFormat = SAMPLEFORMAT_IEEEFP;
  float8.rows.assign(4 * 2, 0);

  const struct {
    const char* name;
    TestPage page = GrayPage(4, 2);
    const char* text;
  } cases[] = {
      {"complex samples", complex, "complex samples are not supported"},
      {"8-bit floating point", float8, "8-bit floating-point samples are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = TempFile("refused.tif");
    // Without a written file there is nothing to read, so the test is skipped and not failed.
    if (!WriteTiff(path.string(), {c.page})) GTEST_SKIP() << "libtiff does not write it";
    const DocumentOutcome outcome = ReadDocument(path, 1);
    fs::remove(path);
    ASSERT_EQ(outcome.pages.size(), 1u);
    EXPECT_EQ(outcome.pages[0].code, ZEL_ERR_FUNSUPP);
    // Looks for the phrase anywhere in the message, so the library may put other text around it.
    EXPECT_NE(outcome.pages[0].failure.find(c.text), std::string::npos) << outcome.pages[0].failure;
  }
}

}  // namespace
}  // namespace Zelkit::Testing
