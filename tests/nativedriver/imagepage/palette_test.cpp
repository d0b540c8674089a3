/*
 * Checks how a palette owns its native handle and when its colour array is filled. A palette built
 * from a colour list has the list and no handle; a default one starts with a handle and no list
 * until UpdateColorsFromPaletteHandle reads one in. Native functions are replaced through
 * ScopedImport objects, which act while they are in scope, so tests can count releases or force an
 * error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nativedriver/imagepage/zelm_palette.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "test_support.h"

namespace Zelkit {
namespace {

using Drivers::ScopedImport;
using Drivers::ZelException;
using Platform::Color;
using Dln = ZelmPalette::ZelmDln;

// Entry i is (i, 255 - i, i / 2), so 3 gives (3, 252, 1); count must stay at or below 256 to keep
// the components within a byte.
std::vector<Color> Ramp(int count) {
  std::vector<Color> colors;
  for (int i = 0; i < count; ++i) colors.push_back(Color::FromArgb(255, i, 255 - i, i / 2));
  return colors;
}

TEST(ZelmPaletteTest, ColorArrayPaletteHasNoNativePalette) {
  int releases = 0;
  ScopedImport<&Dln::ZelmPaletteRelease> counting([&](int32_t) {
    ++releases;
    return 0;
  });
  const std::vector<Color> colors = Ramp(16);
  {
    ZelmPalette palette(colors);
    EXPECT_EQ(palette.ColorCount(), 16);
    ASSERT_TRUE(palette.Colors());
    EXPECT_EQ(*palette.Colors(), colors);
    EXPECT_EQ(palette.PaletteHandle(), 0);
    palette.Dispose();
    EXPECT_FALSE(palette.Colors());
  }
  EXPECT_EQ(releases, 0);
}

TEST(ZelmPaletteTest, NativePaletteIsReleasedOnce) {
  int releases = 0;
  ScopedImport<&Dln::ZelmPaletteRelease> counting([&](int32_t handle) {
    ++releases;
    // Passes the call on to the real function, so the handle is really freed as well as counted.
    return counting.Original()(handle);
  });
  {
    ZelmPalette palette;
    EXPECT_NE(palette.PaletteHandle(), 0);
    EXPECT_FALSE(palette.Colors());
    EXPECT_EQ(palette.ColorCount(), 0);
    palette.Dispose();
    // The second Dispose, and the destructor at the end of the block, must find the handle already
    // 0 and release nothing.
    palette.Dispose();
    EXPECT_EQ(palette.PaletteHandle(), 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST(ZelmPaletteTest, EmptyNativePaletteFillsAnEmptyArray) {
  ZelmPalette palette;
  palette.UpdateColorsFromPaletteHandle();
  ASSERT_TRUE(palette.Colors());
  EXPECT_TRUE(palette.Colors()->empty());
}

TEST(ZelmPaletteTest, ColorsComeFromTheNativePalette) {
  ZelmPalette palette;
  // Three colours in file form: all reds, all greens, all blues (8-bit v is 16-bit v * 257).
  const std::vector<uint16_t> fileForm = {0, 255 * 257, 16 * 257,  //
                                          0, 128 * 257, 32 * 257,  //
                                          0, 1 * 257,   64 * 257};
  ASSERT_GE(Dln::ZelmPaletteSetColors(palette.PaletteHandle(), 3, fileForm.data()), 0);
  palette.UpdateColorsFromPaletteHandle();
  ASSERT_TRUE(palette.Colors());
  EXPECT_EQ(*palette.Colors(),
            (std::vector<Color>{Color::FromArgb(0, 0, 0), Color::FromArgb(255, 128, 1),
                                Color::FromArgb(16, 32, 64)}));
}

TEST(ZelmPaletteTest, FailedReadKeepsThePreviousColors) {
  ZelmPalette palette;
  palette.UpdateColorsFromPaletteHandle();
  ScopedImport<&Dln::ZelmPaletteConvertFromTiff> failing(
      [](int32_t, const uint16_t*, uint8_t*) { return static_cast<int32_t>(ZEL_ERR_NOMEM); });
  // Count and colour reads succeed with four entries, so only the conversion fails and the earlier
  // empty array must survive.
  ScopedImport<&Dln::ZelmPaletteGet> count([](int32_t, int32_t, int32_t* n) {
    *n = 4;
    return 0;
  });
  ScopedImport<&Dln::ZelmPaletteGetColors> colors(
      [](int32_t, int32_t, int32_t, uint16_t*) { return 0; });
  try {
    palette.UpdateColorsFromPaletteHandle();
    FAIL() << "no failure";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.ErrCode(), ZEL_ERR_NOMEM);
  }
  ASSERT_TRUE(palette.Colors());
  EXPECT_TRUE(palette.Colors()->empty());
}

}  // namespace
}  // namespace Zelkit
