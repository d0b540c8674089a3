/*
 * Exercises a native-backed page: rendering regions into buffers, cloning, cropping, drawing to a
 * device context, converting points and tracing. Pixel tests build a small page, render it and
 * compare exact bytes. Where the arguments or settings sent to the library matter, a ScopedImport
 * swaps the native function for a recording or counting fake for the life of the local object.
 * Settings are passed by pointer and changed during some renders, so several tests also check that
 * they come back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "platform/imaging/device_context.h"
#include "test_support.h"
#include "zelcore/tracer.h"

namespace Zelkit {
namespace {

using Drivers::InvalidArgumentException;
using Drivers::MissingArgumentException;
using Drivers::Rational;
using Drivers::ScopedImport;
using Drivers::ZelException;
using Platform::Color;
using Platform::DeviceContext;
using Platform::Point;
using Platform::Rectangle;
using Testing::FailureText;
using Testing::MakePage;
using Testing::Pattern;
using Dln = ZelmPageWrapper::ZelmDln;
using SettingsDln = ZelmSettings::ZelmDln;

// Zero width and height at the origin select the whole page: on a 16 x 4 grey page this gives 64
// bytes. A zero width or height in an otherwise filled rectangle is rejected, see RegionChecks.
constexpr Rectangle kWholePage{};
constexpr Point kNoOffset{};

// One ZelmRectGetEx call as the library saw it.
struct RectCall {
  int32_t top, bottom, left, right, lineDistance, invert, code;
  bool operator==(const RectCall&) const = default;
};

// Records every rendering call; `result` is what each call answers (nothing is rendered).
struct RectRecorder {
  std::vector<RectCall> calls;
  int32_t result = 0;
  // The lambda captures this, so a recorder must stay where it was built. Being the last member,
  // the import is set up after calls and result and torn down before them, so no call can reach a
  // dead member.
  ScopedImport<&Dln::ZelmRectGetEx> import{[this](int32_t, int32_t, int32_t, const ZELM_RECT* r,
                                                  void*, int32_t bpl, int32_t inv, int32_t code) {
    calls.push_back({r->top, r->bottom, r->left, r->right, bpl, inv, code});
    return result;
  }};
};

// A page described as width x height in `format`, without data: enough for recorded renderings.
std::unique_ptr<ZelmPageWrapper> DescribedPage(int32_t width, int32_t height,
                                               const ColorFormat& format) {
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(width);
  page->SetHeight(height);
  page->SetBitsPerSample(format.BitsPerSample);
  page->SetSamplesPerPixel(format.SamplesPerPixel);
  page->SetPhotometric(format.Photometric);
  return page;
}

// The region rendered into a buffer of exactly its byte count.
std::vector<uint8_t> Render(ZelmPageWrapper& page, ZelmSettings* settings,
                            const ColorFormat& format, ColorFormat* result = nullptr,
                            const Rectangle& rect = kWholePage) {
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat rendered;
  // An empty buffer makes GetRegion return the byte count without rendering. The second call gets
  // exactly that many bytes and must report the same count; the palette it may fill is dropped on
  // return.
  const int64_t count = page.GetRegion(rect, kNoOffset, settings, {}, format, palette, rendered);
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  EXPECT_EQ(page.GetRegion(rect, kNoOffset, settings, buffer, format, palette, rendered), count);
  if (result != nullptr) *result = rendered;
  return buffer;
}

TEST(GetRegionTest, CountWithoutBufferRendersNothing) {
  const auto page = DescribedPage(100, 10, ColorFormat::BlackWhite0);
  RectRecorder recorder;
  auto sentinel = std::make_unique<ZelmPalette>(std::vector<Color>{Color::Red()});
  ZelmPalette* const kept = sentinel.get();
  ColorFormat result;
  // 100 one-bit pixels need 13 whole bytes, and 10 lines of them give 130. The empty target falls
  // back to the page's own format, which is reported in result.
  EXPECT_EQ(
      page->GetRegion(kWholePage, kNoOffset, nullptr, {}, ColorFormat::Empty, sentinel, result),
      130);
  EXPECT_EQ(sentinel.get(), kept);  // the palette is not written
  EXPECT_EQ(result, ColorFormat::BlackWhite0);
  EXPECT_TRUE(recorder.calls.empty());
}

// A band holds 32767 / bytes-per-line lines, rounded down. Bands follow one another without gap or
// overlap, since each bottom is the next top, and the last takes the lines left: 700 lines of 100
// bytes give 327, 327 and 46.
TEST(GetRegionTest, BandsOfAtMost32767Bytes) {
  struct Case {
    int32_t width, height;
    ColorFormat format;
    std::vector<std::pair<int32_t, int32_t>> bands;  // top, bottom
  };
  const Case cases[] = {
      {8, 70000, ColorFormat::BlackWhite0, {{0, 32767}, {32767, 65534}, {65534, 70000}}},
      // An exact multiple ends with an empty pass and no further call.
      {8, 65534, ColorFormat::BlackWhite0, {{0, 32767}, {32767, 65534}}},
      {8, 5, ColorFormat::BlackWhite0, {{0, 5}}},
      // 10922 pixels of 24 bits: 32766 bytes, one line per band.
      {10922, 3, ColorFormat::Bgr, {{0, 1}, {1, 2}, {2, 3}}},
      // 100 bytes per line: 327 lines per band.
      {100, 700, ColorFormat::Gray8White1, {{0, 327}, {327, 654}, {654, 700}}},
  };
  for (const Case& c : cases) {
    const auto page = DescribedPage(c.width, c.height, c.format);
    RectRecorder recorder;
    std::unique_ptr<ZelmPalette> palette;
    ColorFormat result;
    std::vector<uint8_t> buffer(static_cast<size_t>(
        ZelmPageWrapper::GetBytesPerLine(c.format.Depth(), c.width) * c.height));
    EXPECT_EQ(page->GetRegion(kWholePage, kNoOffset, nullptr, buffer, c.format, palette, result),
              static_cast<int64_t>(buffer.size()));
    ASSERT_EQ(recorder.calls.size(), c.bands.size()) << c.width << "x" << c.height;
    bool invert = false;
    // The expected code and inversion come from the wrapper's own mapping, so this test pins the
    // split into bands and not the code values.
    const int32_t code = ZelmPageWrapper::ColorFormatOfPage(c.format, invert);
    for (size_t i = 0; i < c.bands.size(); ++i) {
      const RectCall expected{c.bands[i].first, c.bands[i].second, 0, c.width, 0, invert, code};
      EXPECT_EQ(recorder.calls[i], expected) << c.width << "x" << c.height << " band " << i;
    }
  }
}

TEST(GetRegionTest, LinesOfMoreThan32767BytesFail) {
  const auto page = DescribedPage(10923, 2, ColorFormat::Bgr);  // 32769 bytes per line
  RectRecorder recorder;
  std::vector<uint8_t> buffer(2 * 32769);
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat result;
  // One line already exceeds a band, so the lines per band would be 32767 / 32769 = 0 and no split
  // can help. The failure must come before the first native call.
  EXPECT_EQ(FailureText<ZelException>([&] {
              page->GetRegion(kWholePage, kNoOffset, nullptr, buffer, ColorFormat::Bgr, palette,
                              result);
            }),
            "The image has dimension greater than 32K pixels.");
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(GetRegionTest, RegionChecks) {
  const auto page = MakePage(16, 4, ColorFormat::Gray8White1,
                             Pattern(64, [](int64_t i) { return static_cast<uint8_t>(i * 4); }));
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat result;
  const auto count = [&](const Rectangle& rect, const Point& offset) {
    return page->GetRegion(rect, offset, nullptr, {}, ColorFormat::Empty, palette, result);
  };
  EXPECT_EQ(count(kWholePage, kNoOffset), 64);
  // The offset is added to the rectangle: x ends at 2 + 10 + 4 = 16 and y at 1 + 3 = 4, exactly on
  // the page edges, so this still passes and counts 4 x 3 bytes.
  EXPECT_EQ(count(Rectangle(2, 1, 4, 3), Point{10, 0}), 12);
  for (const Point offset : {Point{1, 0}, Point{0, 1}, Point{-1, 0}}) {
    EXPECT_EQ(FailureText<InvalidArgumentException>([&] { count(kWholePage, offset); }),
              "Rectangle can not exceed page size.")
        << offset.ToString();
  }
  // Zero width, zero height and negative width each fail with the argument's name, a different
  // message from the size check above.
  for (const Rectangle rect :
       {Rectangle(1, 0, 0, 2), Rectangle(0, 1, 3, 0), Rectangle(2, 0, -1, 2)}) {
    EXPECT_EQ(FailureText<InvalidArgumentException>([&] { count(rect, kNoOffset); }), "rectangle")
        << rect.ToString();
  }
  std::vector<uint8_t> small(63);
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] {
              page->GetRegion(kWholePage, kNoOffset, nullptr, small, ColorFormat::Empty, palette,
                              result);
            }),
            "buffer");
  // GetRegion replaces an empty format by a default, but GetRect with true as its last argument
  // demands one and throws a different exception type.
  EXPECT_EQ(FailureText<MissingArgumentException>([&] {
              ColorFormat out;
              page->GetRect(kWholePage, kNoOffset, nullptr, nullptr, ColorFormat::Empty, out, true);
            }),
            "colorFormat");
}

TEST(GetRegionTest, PolarityAndChannelOrderOfTheTarget) {
  const std::vector<uint8_t> gray = {0, 17, 128, 255};
  const auto grayPage = MakePage(4, 1, ColorFormat::Gray8White1, gray);
  EXPECT_EQ(Render(*grayPage, nullptr, ColorFormat::Empty), gray);
  // Reversed polarity turns each sample v into 255 - v, so 17 becomes 238.
  EXPECT_EQ(Render(*grayPage, nullptr, ColorFormat(1, 8, ZelPhotometric::WhiteIsZero)),
            (std::vector<uint8_t>{255, 238, 127, 0}));

  const std::vector<uint8_t> bits = {0xA5, 0x0F};
  const auto bilevel = MakePage(16, 1, ColorFormat::BlackWhite0, bits);
  EXPECT_EQ(Render(*bilevel, nullptr, ColorFormat::BlackWhite0), bits);
  EXPECT_EQ(Render(*bilevel, nullptr, ColorFormat::BlackWhite1),
            (std::vector<uint8_t>{0x5A, 0xF0}));

  const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6};  // blue, green, red per pixel
  const auto color = MakePage(2, 1, ColorFormat::Bgr, bgr);
  EXPECT_EQ(Render(*color, nullptr, ColorFormat::Bgr), bgr);
  // Only the order within a pixel changes: 1, 2, 3 becomes 3, 2, 1, and the pixels keep their
  // places.
  EXPECT_EQ(Render(*color, nullptr, ColorFormat(3, 8, ZelPhotometric::RGB)),
            (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(GetRegionTest, ThresholdingGivesBilevelOutput) {
  const auto page = MakePage(8, 1, ColorFormat::Gray8White1, {0, 10, 100, 127, 128, 200, 250, 255});
  ZelmSettings settings;
  settings.SetThresholdType(ZELM_THRESHOLD_FIXED);
  // Samples below 128 become black and 128 itself is white, so the limit falls between the fourth
  // and fifth pixel.
  settings.SetThresholdMode(128);
  ColorFormat result;
  EXPECT_EQ(Render(*page, &settings, ColorFormat::BlackWhite1, &result),
            (std::vector<uint8_t>{0xF0}));  // white is zero: the four dark pixels are 1
  // BlackWhite1 was asked for, yet the output is white-is-zero. Callers must interpret the bits by
  // the returned format, not by the one they requested.
  EXPECT_EQ(result, ColorFormat::BlackWhite0);
  Render(*page, &settings, ColorFormat::Empty, &result);
  EXPECT_EQ(result, ColorFormat::BlackWhite0);
  EXPECT_EQ(FailureText<ZelException>([&] { Render(*page, &settings, ColorFormat::Gray8White1); }),
            "The specified target color format cannot be used with this ZelImageTransformer.");
}

TEST(GetRegionTest, SmoothingABilevelPageGivesFourBitGray) {
  // Two lines: the left 4 pixels black, the right 4 white.
  const auto page = MakePage(8, 2, ColorFormat::BlackWhite0, {0xF0, 0xF0});
  ZelmSettings settings;
  settings.SetSmoothing(true);
  // Half scale in both directions leaves 4 x 1 pixels of 4 bits, which is two bytes. Black is 15
  // when white is zero, giving 0xFF for the left pair.
  settings.SetXScale(Rational(1, 2));
  settings.SetYScale(Rational(1, 2));
  ColorFormat result;
  const std::vector<uint8_t> white0 = Render(*page, &settings, ColorFormat::Empty, &result);
  EXPECT_EQ(result, ColorFormat::Gray4White0);
  EXPECT_EQ(white0, (std::vector<uint8_t>{0xFF, 0x00}));  // 4 pixels: black, black, white, white

  // The black-is-zero target is the exact negative.
  EXPECT_EQ(Render(*page, &settings, ColorFormat::Gray4White1, &result),
            (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(result, ColorFormat::Gray4White1);
  // With smoothing on, neither the page's own bilevel format nor 8-bit grey is accepted, as the
  // scaled result is 4-bit.
  for (const ColorFormat& target : {ColorFormat::BlackWhite0, ColorFormat::Gray8White1}) {
    EXPECT_EQ(FailureText<ZelException>([&] { Render(*page, &settings, target); }),
              "The specified target color format cannot be used with this ZelImageTransformer.")
        << target.ToString();
  }
  EXPECT_TRUE(settings.Smoothing());
}

TEST(GetRegionTest, TemporarySettingsAreRestoredAlsoAfterFailure) {
  struct Case {
    const char* name;
    ColorFormat page;
    ColorFormat target;
    bool smoothing;
    int32_t thresholdType;
    Color overscan;
    // What the library must see while rendering.
    int32_t nativeOverscan;
    // Zero in each case: even the inverted grey target is rendered without the invert tag being
    // set.
    int32_t nativeInvert;
    // Nonzero where a bilevel page is smoothed to a black-is-zero or palette grey target; the
    // thresholded case leaves it at 0 although smoothing is on.
    int32_t nativeScaling;
  };
  // Red normally sits in the low byte of the native overscan: (1, 2, 3) is seen as 0x030201. For
  // the Bgr target red and blue trade places, and for inverted grey each component is
  // complemented, so 200, 10, 20 become 55, 245, 235 and are seen as 0xEBF537.
  const Case cases[] = {
      {"bgr swaps red and blue", ColorFormat::Bgr, ColorFormat::Bgr, false, 0,
       Color::FromArgb(200, 10, 20), 0xC80A14, 0, 0},
      {"inverted grey complements", ColorFormat::Gray8White1,
       ColorFormat(1, 8, ZelPhotometric::WhiteIsZero), false, 0, Color::FromArgb(200, 10, 20),
       0xEBF537, 0, 0},
      {"thresholded bilevel without smoothing", ColorFormat::BlackWhite0, ColorFormat::BlackWhite0,
       true, ZELM_THRESHOLD_FIXED, Color::FromArgb(1, 2, 3), 0x030201, 0, 0},
      {"black-is-zero bilevel gets black", ColorFormat::BlackWhite0, ColorFormat::BlackWhite1,
       false, 0, Color::FromArgb(1, 2, 3), 0, 0, 0},
      {"scale to black-is-zero grey", ColorFormat::BlackWhite0, ColorFormat::Gray4White1, true, 0,
       Color::FromArgb(9, 9, 9), 0x090909, 0, 500},
      {"scale to a grey palette", ColorFormat::BlackWhite1,
       ColorFormat(1, 4, ZelPhotometric::Palette), true, 0, Color::FromArgb(9, 9, 9), 0x090909, 0,
       500},
  };
  for (const Case& c : cases) {
    // Each case runs with a successful and with a failing native call, since the settings must be
    // put back on the exception path too.
    for (const int32_t nativeResult : {0, static_cast<int32_t>(ZEL_ERR_NOMEM)}) {
      SCOPED_TRACE(std::string(c.name) + (nativeResult == 0 ? "" : ", failing"));
      const auto page = DescribedPage(8, 2, c.page);
      ZelmSettings settings;
      settings.SetSmoothing(c.smoothing);
      settings.SetThresholdType(c.thresholdType);
      settings.SetOverscan(c.overscan);
      // A start value of -1 tells a setting that was not read from a true zero.
      int32_t seenOverscan = -1, seenInvert = -1, seenScaling = -1;
      // The settings are read from inside the call, through the native handle, because the
      // temporary values are gone once GetRegion returns.
      ScopedImport<&Dln::ZelmRectGetEx> render([&](int32_t, int32_t handle, int32_t,
                                                   const ZELM_RECT*, void*, int32_t, int32_t,
                                                   int32_t) {
        SettingsDln::ZelmSettingsGet(handle, SettingsDln::TAG_OVERSCAN_COLOR, 0, &seenOverscan);
        SettingsDln::ZelmSettingsGet(handle, SettingsDln::TAG_INVERT, 0, &seenInvert);
        SettingsDln::ZelmSettingsGet(handle, SettingsDln::TAG_SCALING_EX, 0, &seenScaling);
        return nativeResult;
      });
      // Large enough for the biggest case, 8 x 2 pixels of 24 bits, which takes 48 bytes.
      std::vector<uint8_t> buffer(64);
      std::unique_ptr<ZelmPalette> palette;
      ColorFormat result;
      const auto call = [&] {
        page->GetRegion(kWholePage, kNoOffset, &settings, buffer, c.target, palette, result);
      };
      if (nativeResult == 0) {
        call();
      } else {
        EXPECT_THROW(call(), ZelException);
      }
      EXPECT_EQ(seenOverscan, c.nativeOverscan);
      EXPECT_EQ(seenInvert, c.nativeInvert);
      EXPECT_EQ(seenScaling, c.nativeScaling);
      EXPECT_EQ(settings.Smoothing(), c.smoothing);
      EXPECT_FALSE(settings.Invert());
      EXPECT_EQ(settings.Overscan(), Color::FromArgb(255, c.overscan));
      EXPECT_TRUE(settings.try_lock());  // the lock was released
      settings.unlock();
    }
  }
}

TEST(CloneTest, NewPageHoldsTheRenderedRegion) {
  const std::vector<uint8_t> rows =
      Pattern(6 * 4, [](int64_t i) { return static_cast<uint8_t>(i * 9); });
  const auto page = MakePage(6, 4, ColorFormat::Gray8White1, rows);
  page->SetXResolution(Rational(300, 1));
  page->SetYResolution(Rational(150, 1));
  ZelmSettings settings;
  // The quarter turn swaps the sides, 6 x 4 to 4 x 6, but the clone keeps the X and Y resolutions
  // unswapped.
  settings.SetOrientation(ZelOrientation::RightTop);
  ColorFormat result;
  const auto clone = page->Clone(kWholePage, kNoOffset, &settings, ColorFormat::Empty, result);
  EXPECT_EQ(result, ColorFormat::Gray8White1);
  EXPECT_EQ(clone->Width(), 4);
  EXPECT_EQ(clone->Height(), 6);
  EXPECT_EQ(clone->PageColorFormat(), ColorFormat::Gray8White1);
  EXPECT_EQ(clone->XResolution(), Rational(300, 1));
  EXPECT_EQ(clone->YResolution(), Rational(150, 1));
  // The orientation is now part of the clone's pixels, so rendering it without settings must match
  // the page rendered with them.
  EXPECT_EQ(Render(*clone, nullptr, ColorFormat::Empty),
            Render(*page, &settings, ColorFormat::Empty));

  const auto part =
      page->Clone(Rectangle(1, 1, 3, 2), kNoOffset, nullptr, ColorFormat::Empty, result);
  EXPECT_EQ(Render(*part, nullptr, ColorFormat::Empty),
            (std::vector<uint8_t>{rows[7], rows[8], rows[9], rows[13], rows[14], rows[15]}));
}

TEST(CloneTest, PaletteOutputCarriesItsColorMap) {
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(4);
  page->SetBitsPerSample(8);
  page->SetSamplesPerPixel(1);
  page->SetPhotometric(ZelPhotometric::Palette);
  const std::vector<Color> colors = {Color::FromArgb(255, 0, 0), Color::FromArgb(0, 255, 0),
                                     Color::FromArgb(0, 0, 255), Color::FromArgb(9, 9, 9)};
  ZelmPalette map(colors);
  page->SetPalette(&map);
  // No height is set; four bytes at width 4 form a single row. The indexes run backwards, so pixel
  // i shows colors[3 - i].
  page->Store(std::vector<uint8_t>{3, 2, 1, 0});
  ColorFormat result;
  const auto clone = page->Clone(kWholePage, kNoOffset, nullptr, ColorFormat::Empty, result);
  const auto palette = clone->Palette();
  ASSERT_TRUE(palette && palette->Colors());
  // The clone's map may have more entries or another order, so the pixels are compared by
  // looked-up colour and not by index.
  ASSERT_GE(palette->ColorCount(), 4);
  const std::vector<uint8_t> indexes = Render(*clone, nullptr, ColorFormat::Empty);
  ASSERT_EQ(indexes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*palette->Colors())[indexes[i]], colors[3 - i]) << i;
  }
}

TEST(CropTest, MayReachBeyondThePage) {
  const auto page = MakePage(2, 2, ColorFormat::Gray8White1, {10, 20, 30, 40});
  const auto crop = page->Crop(Rectangle(-1, 0, 4, 3), Color::White());
  ASSERT_EQ(crop->Width(), 4);
  ASSERT_EQ(crop->Height(), 3);
  EXPECT_EQ(Render(*crop, nullptr, ColorFormat::Empty),
            (std::vector<uint8_t>{255, 10, 20, 255, 255, 30, 40, 255, 255, 255, 255, 255}));
  const auto gray = page->Crop(Rectangle(1, 1, 2, 1), Color::FromArgb(128, 128, 128));
  EXPECT_EQ(Render(*gray, nullptr, ColorFormat::Empty), (std::vector<uint8_t>{40, 128}));
}

TEST(DrawTest, PaintsIntoADeviceContext) {
  const auto page = MakePage(4, 2, ColorFormat::Gray8White1, {0, 50, 100, 150, 200, 250, 0, 0});
  const Platform::HDC dc = DeviceContext::Create(6, 3);
  ASSERT_NE(dc, 0);
  ZelmSettings settings;
  // Page x is dc x - 2 + 1 and page y is dc y - 1, from the destination corner and the scroll
  // point. So (2, 1) shows page pixel (1, 0) = 50 and (4, 2) shows (3, 1) = 0.
  page->Draw(dc, Point{1, 0}, Rectangle(2, 1, 3, 2), Rectangle(), &settings);
  EXPECT_EQ(settings.XOffset(), 1);  // the offset stays set
  Platform::Surface surface{};
  ASSERT_TRUE(DeviceContext::Lookup(dc, &surface));
  const auto gray = [&](int x, int y) {
    // Three bytes per pixel, with stride bytes from one line to the next; grey output must have
    // all three equal.
    const uint8_t* p = surface.pixels + y * surface.stride + x * 3;
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
    return p[0];
  };
  EXPECT_EQ(gray(2, 1), 50);  // scrolled by one pixel
  EXPECT_EQ(gray(4, 2), 0);
  EXPECT_EQ(gray(2, 2), 250);
  EXPECT_EQ(gray(1, 1), 255);  // outside the destination: untouched white
  EXPECT_EQ(gray(5, 1), 255);
  DeviceContext::Release(dc);

  EXPECT_EQ(FailureText<InvalidArgumentException>(
                [&] { page->Draw(0, kNoOffset, Rectangle(0, 0, 4, 2), Rectangle(), nullptr); }),
            "dc");
}

// The width decides: the second rectangle has x = 5 and height 9, yet its width of 0 still passes
// a null clip to the library.
TEST(DrawTest, ClipOfWidthZeroMeansNoClip) {
  const auto page = MakePage(4, 2, ColorFormat::Gray8White1, std::vector<uint8_t>(8, 7));
  std::vector<bool> clipped;
  ScopedImport<&Dln::ZelmRectPaint> paint(
      [&](intptr_t, intptr_t, int32_t, int32_t, int32_t, const ZELM_RECT*, const ZELM_RECT* clip,
          void* scratch, int32_t size, int32_t, int32_t, intptr_t) {
        EXPECT_NE(scratch, nullptr);
        EXPECT_EQ(size, 65520);
        clipped.push_back(clip != nullptr);
        return 0;
      });
  const Platform::HDC dc = 1;  // never looked at by the recording fake
  page->Draw(dc, kNoOffset, Rectangle(0, 0, 4, 2), Rectangle(0, 0, 0, 2), nullptr);
  page->Draw(dc, kNoOffset, Rectangle(0, 0, 4, 2), Rectangle(5, 0, 0, 9), nullptr);
  page->Draw(dc, kNoOffset, Rectangle(0, 0, 4, 2), Rectangle(0, 0, 1, 1), nullptr);
  EXPECT_EQ(clipped, (std::vector<bool>{false, false, true}));
}

TEST(DrawTest, ThresholdedCopyIsMadeOncePerModeAndType) {
  const auto page = MakePage(8, 1, ColorFormat::Gray8White1, {0, 30, 60, 90, 120, 150, 180, 250});
  const Platform::HDC dc = DeviceContext::Create(8, 1);
  ASSERT_NE(dc, 0);
  int newPages = 0;
  // Installed after MakePage, so the page under test is not counted, only the copies made while
  // drawing.
  ScopedImport<&Dln::ZelmPageNew> counting([&](int32_t* handle) {
    ++newPages;
    return counting.Original()(handle);
  });
  ZelmSettings settings;
  settings.SetThresholdType(ZELM_THRESHOLD_FIXED);
  settings.SetThresholdMode(100);
  const auto draw = [&] {
    page->Draw(dc, kNoOffset, Rectangle(0, 0, 8, 1), Rectangle(), &settings);
  };
  draw();
  draw();
  EXPECT_EQ(newPages, 1);
  EXPECT_EQ(settings.ThresholdType(), ZELM_THRESHOLD_FIXED);  // put back after drawing the copy
  EXPECT_EQ(settings.ThresholdMode(), 100);

  Platform::Surface surface{};
  ASSERT_TRUE(DeviceContext::Lookup(dc, &surface));
  std::vector<uint8_t> shown;
  for (int x = 0; x < 8; ++x) shown.push_back(surface.pixels[x * 3]);
  // With mode 100 the samples up to 90 turn black and those from 120 on turn white.
  EXPECT_EQ(shown, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));

  // Changing either the mode or the type makes the copy stale. The mode stays 200 when the type
  // changes, so the type alone must trigger the third copy, which the last draw reuses.
  settings.SetThresholdMode(200);
  draw();
  EXPECT_EQ(newPages, 2);
  settings.SetThresholdType(ZELM_THRESHOLD_OTSU);
  draw();
  draw();
  EXPECT_EQ(newPages, 3);
  DeviceContext::Release(dc);
}

TEST(PointConversionTest, RoundTripThroughTheSettings) {
  const auto page = DescribedPage(100, 80, ColorFormat::Gray8White1);
  ZelmSettings settings;
  settings.SetXScale(Rational(1, 2));
  settings.SetYScale(Rational(1, 4));
  const Point client = page->ZelmTransPage2Client(Point{10, 20}, settings);
  EXPECT_EQ(client, (Point{5, 5}));
  EXPECT_EQ(page->ZelmTransClient2Page(client, settings), (Point{10, 20}));
  // The offset is subtracted after scaling: 10 / 2 - 3 = 2. Y has no offset and stays 20 / 4 = 5.
  settings.SetXOffset(3);
  EXPECT_EQ(page->ZelmTransPage2Client(Point{10, 20}, settings), (Point{2, 5}));
}

TEST(GetRectTest, TraceLine) {
  const std::string path = ::testing::TempDir() + "imagepage_trace.txt";
  // Drops a file left by an earlier run, whose lines could satisfy the searches below.
  std::remove(path.c_str());
  Drivers::ZelkitTracer::Configure("NativeDriver", path);
  const auto page = MakePage(8, 2, ColorFormat::BlackWhite0, {1, 2});
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat result;
  // Without buffer or settings the trace shows null for both, and the empty format appears as the
  // BlackWhite0 it was resolved to.
  page->GetRegion(kWholePage, kNoOffset, nullptr, {}, ColorFormat::Empty, palette, result);
  ZelmSettings settings;
  std::vector<uint8_t> buffer(2);
  page->GetRegion(Rectangle(0, 0, 8, 2), kNoOffset, &settings, buffer, ColorFormat::BlackWhite1,
                  palette, result);
  // Configure is static, so tracing is turned off here, before the file is read and before other
  // tests run.
  Drivers::ZelkitTracer::Configure("", std::nullopt);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Method GetRect(rect={X=0,Y=0,Width=0,Height=0}, settings=null, "
                            "processor=null, colorFormat=BlackWhite0)"),
            std::string::npos)
      << text.str();
  // A given buffer appears as its processor type and untouched settings appear with their
  // defaults, so changing a default or the text layout breaks this search.
  EXPECT_NE(text.str().find("Method GetRect(rect={X=0,Y=0,Width=8,Height=2}, settings="
                            "ZelmSettings(Orientation=TopLeft; ThresholdMode=0; ThresholdType=0; "
                            "Scaling=(1/1;1/1;Smoothing=False)), "
                            "processor=Zelkit::MemoryBufferProcessor, colorFormat=BlackWhite1)"),
            std::string::npos)
      << text.str();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace Zelkit
