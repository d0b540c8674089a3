// Point conversions between page pixels and client coordinates, and painting into device
// context surfaces.
#include <gtest/gtest.h>

#include "support.h"
#if ZELMDLN_TEST_PAINT
#include "platform/imaging/device_context.h"
#endif

namespace {

using namespace Zelkit::Testing;

// The point is a by-value copy that the call converts in place. The status check is an EXPECT, so
// after a failed call the caller still gets back whatever the copy then holds.
ZELM_POINT ToClient(int32_t page, int32_t settings, ZELM_POINT p, const ZELM_RECT* rect = nullptr) {
  EXPECT_EQ(ZelmTransPage2Client(0, 0, page, settings, 0, rect, 0, &p, 1), ZEL_SUCCESS);
  return p;
}
// The opposite direction of ToClient with the same arguments. A null rect puts the destination at
// the client origin.
ZELM_POINT ToPage(int32_t page, int32_t settings, ZELM_POINT p, const ZELM_RECT* rect = nullptr) {
  EXPECT_EQ(ZelmTransClient2Page(0, 0, page, settings, 0, rect, 0, &p, 1), ZEL_SUCCESS);
  return p;
}

// For every orientation and scale: the conversions are inverses the way the header says, and
// page to client agrees with where rendering shows a page pixel.
TEST(PointTest, ConversionsRoundTripAndAgreeWithRendering) {
  reference::Page model{23, 17, 8, 1, 1, {}, {}};
  // Values repeat only after 251 pixels, which is 10 rows and 21 columns further on, so neighbours
  // in a row or column always differ and a conversion that is off by one shows up in the rendering
  // check below.
  for (int i = 0; i < 23 * 17; ++i) model.rows.push_back(static_cast<uint8_t>(i % 251));
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  const int scales[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 2}, {2, 1}, {4, 1}};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const auto& sx : scales) {
      for (const auto& sy : scales) {
        s.Set(TAG_ORIENTATION, orientation);
        s.Set(TAG_SCALE_X, Packed(sx[0], sx[1]));
        s.Set(TAG_SCALE_Y, Packed(sy[0], sy[1]));
        // Both flags are needed for either check because orientations 5 to 8 swap the axes: there
        // the page's x runs along the client's y and follows the y scale.
        const bool reduceX = sx[0] < sx[1], reduceY = sy[0] < sy[1];
        // The grid starts left of and above the page and runs past its right edge (x reaches 25 on
        // a page 23 wide), so the conversions must also hold for negative and outside points.
        for (int y = -2; y < 19; y += 3) {
          for (int x = -3; x < 26; x += 2) {
            const ZELM_POINT client = ToClient(page, s, {x, y});
            const ZELM_POINT back = ToPage(page, s, client);
            if (!reduceX && !reduceY) {
              EXPECT_EQ(back.x, x);
              EXPECT_EQ(back.y, y);
            }
            // When reducing, several page pixels share one client pixel, so only the trip that
            // starts from a client point is sure to return to it. At 1/2, page x 4 and 5 both
            // become client x 2.
            const ZELM_POINT there = ToClient(page, s, ToPage(page, s, {x, y}));
            if (reduceX && reduceY) {
              EXPECT_EQ(there.x, x);
              EXPECT_EQ(there.y, y);
            }
          }
        }
        // Rendering shows page pixel p at the client point of p (enlarging and 1/1), and the
        // client point's source block contains p (reducing with smoothing off: its first pixel).
        int w, h;
        reference::Settings rs;
        rs.orientation = orientation, rs.xn = sx[0], rs.xd = sx[1], rs.yn = sy[0], rs.yd = sy[1];
        reference::OutputSize(model, rs, &w, &h);
        std::vector<uint8_t> out;
        ASSERT_EQ(RenderPacked(page, s, {0, 0, w, h}, ZELM_COLOR_GRAY8, false, &out), ZEL_SUCCESS);
        for (int cy = 0; cy < h; cy += 2)
          for (int cx = 0; cx < w; cx += 3) {
            const ZELM_POINT p = ToPage(page, s, {cx, cy});
            // Keeps the index into the model's rows valid.
            if (p.x < 0 || p.y < 0 || p.x >= 23 || p.y >= 17) continue;
            // When a reduced page is also turned or mirrored, the first shown pixel of a block
            // need not be its first pixel in page order, so those combinations are left out.
            if (orientation == 1 || (!reduceX && !reduceY)) {
              EXPECT_EQ(out[size_t(cy) * w + cx], model.rows[size_t(p.y) * 23 + p.x])
                  << orientation << " " << cx << "," << cy;
            }
          }
      }
    }
  }
}

TEST(PointTest, OffsetsAndDestinationMoveTheClientOrigin) {
  const reference::Page model = RandomPage(10, 10, 1, 1, 0, 1);
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  s.Set(TAG_OFFSET_X, 4);
  s.Set(TAG_OFFSET_Y, -2);
  const ZELM_RECT dest{100, 50, 200, 150};
  // The offset is subtracted and the destination's corner added: x = 5 - 4 + 100 = 101, y = 5 + 2
  // + 50 = 57.
  const ZELM_POINT c = ToClient(page, s, {5, 5}, &dest);
  EXPECT_EQ(c.x, 101);
  EXPECT_EQ(c.y, 57);
  const ZELM_POINT p = ToPage(page, s, c, &dest);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);
  ZELM_POINT many[3] = {{0, 0}, {1, 1}, {9, 9}};
  ASSERT_EQ(ZelmTransPage2Client(0, 0, page, s, 0, nullptr, 0, many, 3), ZEL_SUCCESS);
  // Without a destination only the offset counts, so the last point (9, 9) becomes (9 - 4, 9 + 2).
  EXPECT_EQ(many[2].x, 5);
  EXPECT_EQ(many[2].y, 11);
  EXPECT_EQ(ZelmTransPage2Client(0, 0, page, s, 0, nullptr, 0, nullptr, 1), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmTransPage2Client(0, 0, page, s, 0, nullptr, 0, many, -1), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmTransPage2Client(0, 0, page, 0, 0, nullptr, 0, many, 1), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(ZelmTransClient2Page(0, 0, 0, s, 0, nullptr, 0, many, 1), ZEL_ERR_BAD_HANDLE);
}

#if ZELMDLN_TEST_PAINT
using Zelkit::Platform::DeviceContext;
using Zelkit::Platform::Surface;

TEST(PaintTest, PaintsThePageAtTheScrollPositionInsideDestinationAndClip) {
  const reference::Page model = RandomPage(20, 12, 8, 3, 2, 31);
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  s.Set(TAG_OFFSET_X, 3);
  s.Set(TAG_OFFSET_Y, -1);
  // The low byte is red, which is why the expected overscan bytes below are 255, 0, 0.
  s.Set(TAG_OVERSCAN_COLOR, 0x0000FF);
  const auto dc = DeviceContext::Create(40, 30);
  ASSERT_NE(dc, 0);
  const ZELM_RECT dest{5, 4, 30, 20};
  const ZELM_RECT clip{0, 6, 25, 40};
  std::vector<uint8_t> scratch(65520);
  ASSERT_EQ(ZelmRectPaint(0, dc, page, s, 0, &dest, &clip, scratch.data(), 65520, 0, 0, 0),
            ZEL_SUCCESS);
  Surface surface;
  ASSERT_TRUE(DeviceContext::Lookup(dc, &surface));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t* px = surface.pixels + y * surface.stride + 3 * x;
      // The intersection of dest and clip: x from max(5, 0) to min(30, 25), y from max(4, 6) to
      // min(20, 40).
      const bool painted = x >= 5 && x < 25 && y >= 6 && y < 20;
      uint8_t expected[3] = {255, 255, 255};  // untouched surface
      if (painted) {
        // Surface position to page position: subtract the destination corner, then add the offset.
        // Surface pixel (5, 6) shows page pixel (3, 1), and overscan begins at x = 22 and y = 17,
        // where the 20 x 12 page ends.
        const int ox = x - 5 + 3, oy = y - 4 - 1;
        if (ox >= 0 && ox < 20 && oy >= 0 && oy < 12) {
          std::copy_n(model.rows.data() + (oy * 20 + ox) * 3, 3, expected);
        } else {
          expected[0] = 255, expected[1] = 0, expected[2] = 0;  // overscan red
        }
      }
      ASSERT_EQ(px[0], expected[0]) << x << "," << y;
      ASSERT_EQ(px[1], expected[1]) << x << "," << y;
      ASSERT_EQ(px[2], expected[2]) << x << "," << y;
    }
  DeviceContext::Release(dc);
}

TEST(PaintTest, BadPaintingsAreRefused) {
  const reference::Page model = RandomPage(8, 8, 1, 1, 0, 32);
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  const auto dc = DeviceContext::Create(8, 8);
  const ZELM_RECT dest{0, 0, 8, 8};
  EXPECT_EQ(ZelmRectPaint(0, 0, page, s, 0, &dest, nullptr, nullptr, 0, 0, 0, 0), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelmRectPaint(0, dc + 12345, page, s, 0, &dest, nullptr, nullptr, 0, 0, 0, 0),
            ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelmRectPaint(0, dc, page, s, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmRectPaint(0, dc, page, s, 0, &dest, nullptr, nullptr, 0, 0, 0x550009, 0),
            ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmRectPaint(0, dc, 0, s, 0, &dest, nullptr, nullptr, 0, 0, 0, 0), ZEL_ERR_BAD_HANDLE);
  // With the left edge at INT32_MIN, client x 0 would be page x 2^31, one more than INT32_MAX.
  const ZELM_RECT far{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(ZelmRectPaint(0, dc, page, s, 0, &far, nullptr, nullptr, 0, 0, 0, 0),
            ZEL_ERR_IMAGETOOWIDE);  // the scroll position leaves 32 bits
  DeviceContext::Release(dc);
  // Repeats an otherwise valid call after Release, so only the stale device context can cause the
  // refusal.
  EXPECT_EQ(ZelmRectPaint(0, dc, page, s, 0, &dest, nullptr, nullptr, 0, 0, 0, 0), ZEL_ERR_HANDLE);
}
#endif

}  // namespace
