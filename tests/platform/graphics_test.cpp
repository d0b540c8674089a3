/*
 * Draws through Graphics onto small surfaces laid over test memory and then checks the bytes
 * themselves. Canvas owns the pixels and the device context, and Graphics reaches them through the
 * handle, so a drawing is visible in the canvas at once. Expected pixel counts catch both missing
 * and stray pixels. Later checks build on what earlier calls have drawn, so the order of calls
 * within a test matters.
 */
#include "platform/imaging/graphics.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace Zelkit::Platform {
namespace {

using Rgb = std::array<uint8_t, 3>;

// A small surface over test memory, so that pixels can be checked directly.
class Canvas {
 public:
  // The context writes straight into pixels_, so the vector must keep its size and storage while
  // dc_ is live. Rows have no padding, which At and Count rely on.
  Canvas(int width, int height) : width_(width), pixels_(width * height * 3, 0) {
    dc_ = DeviceContext::CreateOver(pixels_.data(), width, height, width * 3);
  }
  // Runs before the members are destroyed, so the handle is dead by the time its memory is freed.
  ~Canvas() { DeviceContext::Release(dc_); }
  HDC dc() const { return dc_; }
  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels_[(y * width_ + x) * 3];
    return {p[0], p[1], p[2]};
  }
  int Count(Rgb color) const {
    int n = 0;
    for (size_t i = 0; i < pixels_.size(); i += 3) {
      n += Rgb{pixels_[i], pixels_[i + 1], pixels_[i + 2]} == color;
    }
    return n;
  }

 private:
  int width_;
  std::vector<uint8_t> pixels_;
  HDC dc_;
};

TEST(GraphicsTest, RefusesDeadDeviceContexts) {
  EXPECT_THROW(Graphics::FromHdc(0), std::invalid_argument);
  const HDC dc = DeviceContext::Create(2, 2);
  Graphics graphics = Graphics::FromHdc(dc);
  EXPECT_EQ(graphics.GetHdc(), dc);
  DeviceContext::Release(dc);
  // The handle is checked again when drawing, so a Graphics that outlives its context throws
  // instead of writing to released pixels.
  EXPECT_THROW(graphics.FillRectangle(Color::Red(), {0, 0, 1, 1}), std::logic_error);
  EXPECT_THROW(Graphics::FromHdc(dc), std::invalid_argument);
}

TEST(GraphicsTest, FillsAndOutlinesStayInsideSurfaceAndClip) {
  Canvas canvas(10, 10);
  Graphics graphics = Graphics::FromHdc(canvas.dc());
  graphics.FillRectangle(Color::FromArgb(10, 20, 30), {-5, -5, 7, 7});  // 2 x 2 visible
  EXPECT_EQ(canvas.At(1, 1), (Rgb{10, 20, 30}));
  EXPECT_EQ(canvas.Count({10, 20, 30}), 4);

  graphics.DrawRectangle(Color::Red(), {4, 4, 3, 2});  // covers x 4..7, y 4..6
  // The outline reaches one pixel past the width and height, giving 4 columns and 3 rows: two full
  // rows of 4 and two side pixels in the middle row, 10 in all.
  EXPECT_EQ(canvas.Count({255, 0, 0}), 2 * 4 + 2 * 1);
  EXPECT_EQ(canvas.At(7, 6), (Rgb{255, 0, 0}));
  EXPECT_EQ(canvas.At(5, 5), (Rgb{0, 0, 0}));

  graphics.SetClip({0, 9, 10, 1});
  graphics.DrawLine(Color::Blue(), {0, 0}, {9, 9});  // only its last pixel is in the clip
  EXPECT_EQ(canvas.Count({0, 0, 255}), 1);
  EXPECT_EQ(canvas.At(9, 9), (Rgb{0, 0, 255}));
  graphics.ResetClip();
  graphics.DrawLine(Color::Blue(), {-1000000000, 3}, {1000000000, 3});  // cut, not walked
  EXPECT_EQ(canvas.At(0, 3), (Rgb{0, 0, 255}));
  EXPECT_EQ(canvas.At(9, 3), (Rgb{0, 0, 255}));
  // Ten pixels of row 3 and the one left at (9, 9).
  EXPECT_EQ(canvas.Count({0, 0, 255}), 11);

  graphics.FillRectangle(Color::FromArgb(128, 255, 255, 255), {8, 0, 1, 1});  // half over black
  EXPECT_EQ(canvas.At(8, 0), (Rgb{128, 128, 128}));
  // Alpha 0 must change nothing; the final check of (8, 0) covers this call and the two after it.
  graphics.FillRectangle(Color::Transparent(), {0, 0, 10, 10});
  // Edges beyond the int range are cut, never overflowed.
  graphics.DrawRectangle(Color::Red(), {INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX});
  graphics.FillRectangle(Color::Red(), {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_EQ(canvas.At(8, 0), (Rgb{128, 128, 128}));
}

TEST(GraphicsTest, DrawImageAveragesWhenShrinkingAndReplicatesWhenGrowing) {
  // 4 x 2 bi-level picture: the left 2 x 2 block half white, the right block all white.
  Bitmap bitmap(4, 2, PixelFormat::Format1bppIndexed, Bitmap::RowOrder::BottomUp);
  BitmapData rows =
      bitmap.LockBits({0, 0, 4, 2}, ImageLockMode::WriteOnly, PixelFormat::Format1bppIndexed);
  // The highest bit is the leftmost pixel: the top row reads white, black, white, white, and the
  // lower row black, black, white, white. Adding Stride leads to the next row down.
  static_cast<uint8_t*>(rows.Scan0)[0] = 0b1011'0000;
  static_cast<uint8_t*>(rows.Scan0)[rows.Stride] = 0b0011'0000;
  bitmap.UnlockBits(rows);

  Canvas small(2, 1);
  Graphics::FromHdc(small.dc()).DrawImage(bitmap, {0, 0, 2, 1});
  // The average is 255 / 4 = 63.75, rounded to 64.
  EXPECT_EQ(small.At(0, 0), (Rgb{64, 64, 64}));  // one white pixel of four
  EXPECT_EQ(small.At(1, 0), (Rgb{255, 255, 255}));

  Canvas large(8, 4);
  Graphics graphics = Graphics::FromHdc(large.dc());
  graphics.DrawImage(bitmap, {0, 0, 8, 4});
  EXPECT_EQ(large.At(0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(large.At(1, 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(large.At(2, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(large.At(0, 2), (Rgb{0, 0, 0}));
  // Each source pixel becomes a 2 x 2 block: 4 pixels from the single white one on the left, 4 * 4
  // = 16 from the right block.
  EXPECT_EQ(large.Count({255, 255, 255}), 4 + 16);

  Bitmap translucent(1, 1, PixelFormat::Format32bppArgb);
  translucent.SetPixel(0, 0, Color::FromArgb(0, 255, 0, 0));
  graphics.DrawImage(translucent, 2, 0);  // fully transparent: nothing changes
  EXPECT_EQ(large.At(2, 0), (Rgb{0, 0, 0}));
  // The source rectangle spans columns 3 and 4, but the bitmap ends at column 3; it is refused,
  // not cut to fit.
  EXPECT_THROW(graphics.DrawImage(bitmap, {0, 0, 1, 1}, {3, 0, 2, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace Zelkit::Platform
