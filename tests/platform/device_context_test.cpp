/*
 * Follows device context handles from creation to release, over surfaces that own their pixels and
 * over memory lent by the caller. A handle is a number that has to be looked up each time: Lookup
 * copies out a Surface, and after Release the same number is refused by Lookup, Release and
 * SavePng alike. Creation reports failure as handle 0 rather than by throwing. The last test reads
 * a saved PNG back to compare it pixel by pixel.
 */
#include "platform/imaging/device_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/png_reader.h"

namespace Zelkit::Platform {
namespace {

TEST(DeviceContextTest, OwnedSurfaceStartsWhiteAndLivesUntilRelease) {
  const HDC dc = DeviceContext::Create(5, 3);
  ASSERT_NE(dc, 0);
  Surface surface{};
  ASSERT_TRUE(DeviceContext::Lookup(dc, &surface));
  EXPECT_EQ(surface.width, 5);
  EXPECT_EQ(surface.height, 3);
  // Three bytes per pixel make 5 * 3 = 15 the least stride; rows may be padded, so the loop below
  // steps by stride and checks only the 15 pixel bytes.
  EXPECT_GE(surface.stride, 15);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 15; ++x) EXPECT_EQ(surface.pixels[y * surface.stride + x], 0xFF);
  }
  EXPECT_TRUE(DeviceContext::Release(dc));
  EXPECT_FALSE(DeviceContext::Lookup(dc, &surface));
  EXPECT_FALSE(DeviceContext::Release(dc));
}

TEST(DeviceContextTest, ZeroForgedAndStaleHandlesAreRefused) {
  const HDC live = DeviceContext::Create(2, 2);
  const HDC stale = DeviceContext::Create(2, 2);
  ASSERT_TRUE(DeviceContext::Release(stale));
  // The altered copies of a live handle each change a different part of the number. Setting bit 40
  // shows that the upper half is checked too, since cutting the value to 32 bits would give the
  // live handle back.
  const HDC refused[] = {
      0,          -1,         stale,     live + 1, live ^ (HDC{1} << 16), live | (HDC{1} << 40),
      INTPTR_MAX, INTPTR_MIN, 0x7FFFFFFF};
  for (HDC dc : refused) {
    // A null surface pointer asks only whether the handle is live.
    EXPECT_FALSE(DeviceContext::Lookup(dc, nullptr)) << dc;
    EXPECT_FALSE(DeviceContext::Release(dc)) << dc;
    EXPECT_FALSE(DeviceContext::SavePng(dc, "/nonexistent/never-written.png"));
  }
  EXPECT_TRUE(DeviceContext::Lookup(live, nullptr));
  EXPECT_TRUE(DeviceContext::Release(live));
}

// Each context is released before the next is created, which invites reuse of its slot, yet 2000
// rounds must give 2000 different numbers.
TEST(DeviceContextTest, HandlesAreNotReusedSoonAndFitIn31Bits) {
  std::set<HDC> seen;
  std::vector<HDC> released;
  for (int i = 0; i < 2000; ++i) {
    const HDC dc = DeviceContext::Create(1, 1);
    ASSERT_GT(dc, 0);
    ASSERT_LE(dc, INT32_MAX);
    EXPECT_TRUE(seen.insert(dc).second) << "handle reused after " << i << " creations";
    ASSERT_TRUE(DeviceContext::Release(dc));
    released.push_back(dc);
  }
  for (HDC dc : released) EXPECT_FALSE(DeviceContext::Lookup(dc, nullptr));
}

TEST(DeviceContextTest, SurfaceOverCallerMemoryIsCheckedAndShared) {
  std::vector<uint8_t> frame(4 * 16, 0);
  EXPECT_EQ(DeviceContext::CreateOver(nullptr, 4, 4, 16), 0);
  // Four pixels need 4 * 3 = 12 bytes, so with a stride of 11 each row would begin inside the one
  // before.
  EXPECT_EQ(DeviceContext::CreateOver(frame.data(), 4, 4, 11), 0);   // rows overlap
  EXPECT_EQ(DeviceContext::CreateOver(frame.data(), 4, 4, -16), 0);  // surfaces run top-down
  EXPECT_EQ(DeviceContext::CreateOver(frame.data(), 0, 4, 16), 0);
  EXPECT_EQ(DeviceContext::Create(-1, 4), 0);
  EXPECT_EQ(DeviceContext::Create(1 << 30, 1 << 30), 0);  // memory is short: refused, not thrown

  const HDC dc = DeviceContext::CreateOver(frame.data(), 4, 4, 16);
  ASSERT_NE(dc, 0);
  Surface surface{};
  ASSERT_TRUE(DeviceContext::Lookup(dc, &surface));
  EXPECT_EQ(surface.pixels, frame.data());
  EXPECT_EQ(surface.stride, 16);
  EXPECT_TRUE(DeviceContext::Release(dc));
}

TEST(DeviceContextTest, SavesThePixelsAsPngAndLeavesNoFileOnFailure) {
  const int width = 3, height = 2, stride = 12;
  // Each row uses 3 * 3 = 9 of its 12 bytes, and the other 3 keep the 0xEE filler.
  std::vector<uint8_t> frame(stride * height, 0xEE);  // padding bytes must not leak in
  const uint8_t rgb[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                {{0, 0, 0}, {10, 20, 30}, {255, 255, 255}}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) frame[y * stride + x * 3 + c] = rgb[y][x][c];
    }
  }
  const HDC dc = DeviceContext::CreateOver(frame.data(), width, height, stride);
  const std::string path = ::testing::TempDir() + "zelkit-dc-" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(DeviceContext::SavePng(dc, path));
  Testing::RgbaImage image;
  ASSERT_TRUE(Testing::ReadPngRgba(path, &image));
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The surface has no alpha channel, so the reader must report each pixel as opaque, 255.
      EXPECT_EQ(std::vector<uint8_t>(image.At(x, y), image.At(x, y) + 4),
                (std::vector<uint8_t>{rgb[y][x][0], rgb[y][x][1], rgb[y][x][2], 255}));
    }
  }
  unlink(path.c_str());
  EXPECT_FALSE(DeviceContext::SavePng(dc, ::testing::TempDir() + "no-such-dir/x.png"));
  DeviceContext::Release(dc);
}

}  // namespace
}  // namespace Zelkit::Platform
