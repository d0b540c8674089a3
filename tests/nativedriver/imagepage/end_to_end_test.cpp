// A page of a multi-page TIFF goes through the bridge: stored, rendered at 1/4 with smoothing
// into a new page, into a bitmap saved as PNG and into a device context. Every result shows
// the pixels of the image-page library's own rendering.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/device_context.h"
#include "test_support.h"

namespace Zelkit {
namespace {

namespace fs = std::filesystem;
using Drivers::Rational;
using Platform::Bitmap;
using Platform::Color;
using Platform::DeviceContext;
using Platform::Point;
using Platform::Rectangle;
using SettingsDln = ZelmSettings::ZelmDln;

struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
  float xResolution = 0, yResolution = 0;
  std::vector<uint8_t> rows;  // packed, top-down
};

// A scanned-looking bi-level page: text lines of black blocks on white, a frame, a diagonal.
TiffPage BilevelPage(uint32_t width, uint32_t height) {
  TiffPage page{width, height, 1, 1, PHOTOMETRIC_MINISWHITE, 300, 300, {}};
  const uint32_t rowBytes = (width + 7) / 8;
  page.rows.assign(size_t{rowBytes} * height, 0);
  const auto black = [&](uint32_t x, uint32_t y) {
    page.rows[size_t{y} * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool frame = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
      const bool text = (y / 9) % 3 == 1 && (x / 5) % 4 != 3 && ((x * 7 + y * 3) % 11) < 8;
      if (frame || text || x == y) black(x, y);
    }
  }
  return page;
}

TiffPage GrayPage(uint32_t width, uint32_t height) {
  TiffPage page{width, height, 8, 1, PHOTOMETRIC_MINISBLACK, 150, 150, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) page.rows.push_back(static_cast<uint8_t>(x + 2 * y));
  }
  return page;
}

void WriteDirectory(TIFF* tif, const TiffPage& page) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION,
               page.bitsPerSample == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  for (uint32_t y = 0; y < page.height; ++y) {
    ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(&page.rows[size_t(y) * rowBytes]), y, 0),
              1);
  }
  ASSERT_TRUE(TIFFWriteDirectory(tif));
}

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const TiffPage& page : pages) WriteDirectory(tif, page);
  TIFFClose(tif);
}

// Page `index` (0 first) of a TIFF file, as libtiff reads it.
TiffPage ReadTiff(const std::string& path, uint16_t index) {
  TiffPage page;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return page;
  EXPECT_TRUE(TIFFSetDirectory(tif, index));
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  page.rows.resize(static_cast<size_t>(rowBytes) * page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    EXPECT_EQ(TIFFReadScanline(tif, &page.rows[size_t(y) * rowBytes], y, 0), 1);
  }
  TIFFClose(tif);
  return page;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("zelkit_imagepage_e2e_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The two-page file: joined by tiffcp when it is installed, else written in one go.
  std::string MultiPageTiff(const TiffPage& first, const TiffPage& second) {
    const std::string multi = (dir_ / "multi.tif").string();
    const std::string a = (dir_ / "a.tif").string(), b = (dir_ / "b.tif").string();
    WriteTiff(a, {first});
    WriteTiff(b, {second});
    const std::string command = "tiffcp '" + a + "' '" + b + "' '" + multi + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) WriteTiff(multi, {first, second});
    return multi;
  }

  fs::path dir_;
};

// Describes `page` as the TIFF page and stores its rows.
void LoadPage(ZelmPageWrapper& page, const TiffPage& tiff) {
  page.SetWidth(static_cast<int32_t>(tiff.width));
  page.SetBitsPerSample(tiff.bitsPerSample);
  page.SetSamplesPerPixel(tiff.samplesPerPixel);
  page.SetPhotometric(static_cast<ZelPhotometric>(tiff.photometric));
  page.SetXResolution(Rational(static_cast<int32_t>(tiff.xResolution), 1));
  page.SetYResolution(Rational(static_cast<int32_t>(tiff.yResolution), 1));
  page.Store(tiff.rows);
}

// The library's own quarter-scale smoothed rendering of the whole page, 4-bit grey, white as 0.
void RenderQuarterGray4(const ZelmPageWrapper& page, int width, int height,
                        std::vector<uint8_t>& out) {
  int32_t native = 0;
  ASSERT_GE(SettingsDln::ZelmSettingsNew(&native, 1), 0);
  ASSERT_GE(SettingsDln::ZelmSettingsSet(native, SettingsDln::TAG_SCALE_X, 0, 0, 0x40001), 0);
  ASSERT_GE(SettingsDln::ZelmSettingsSet(native, SettingsDln::TAG_SCALE_Y, 0, 0, 0x40001), 0);
  ASSERT_GE(SettingsDln::ZelmSettingsSet(native, SettingsDln::TAG_SCALING_EX, 0, 0, 500), 0);
  out.assign(size_t((width + 1) / 2) * height, 0);
  const ZELM_RECT whole{0, 0, width, height};
  ASSERT_GE(ZelmPageWrapper::ZelmDln::ZelmRectGetEx(page.ZelmPageHandle(), native, 0, &whole,
                                                    out.data(), 0, 1, ZELM_COLOR_GRAY4),
            0);
  SettingsDln::ZelmSettingsFree(native);
}

// Draws the page into a device context and has the library paint it into another: both show
// the same pixels, at the grey levels `shade` gives.
void ExpectPaintShows(ZelmPageWrapper& page, ZelmSettings& settings, int width, int height,
                      const std::function<uint8_t(int, int)>& shade) {
  const ZELM_RECT whole{0, 0, width, height};
  const Platform::HDC dc = DeviceContext::Create(width, height);
  const Platform::HDC own = DeviceContext::Create(width, height);
  ASSERT_NE(dc, 0);
  ASSERT_NE(own, 0);
  page.Draw(dc, Point{0, 0}, Rectangle(0, 0, width, height), Rectangle(), &settings);
  ASSERT_GE(ZelmPageWrapper::ZelmDln::ZelmRectPaint(0, own, page.ZelmPageHandle(),
                                                    settings.SettingsHandle(), 0, &whole, nullptr,
                                                    nullptr, 0, 0, 0, 0),
            0);
  Platform::Surface drawn{}, painted{};
  ASSERT_TRUE(DeviceContext::Lookup(dc, &drawn));
  ASSERT_TRUE(DeviceContext::Lookup(own, &painted));
  int paintMismatches = 0, levelMismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = drawn.pixels + y * drawn.stride + x * 3;
      const uint8_t* q = painted.pixels + y * painted.stride + x * 3;
      paintMismatches += !(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]);
      levelMismatches += std::abs(p[0] - shade(x, y)) > 17;
    }
  }
  EXPECT_EQ(paintMismatches, 0);
  EXPECT_EQ(levelMismatches, 0);
  DeviceContext::Release(dc);
  DeviceContext::Release(own);
}

TEST_F(EndToEndTest, QuarterScaleWithSmoothing) {
  const TiffPage source = BilevelPage(400, 240);
  const std::string file = MultiPageTiff(source, GrayPage(64, 32));
  const TiffPage tiff = ReadTiff(file, 0);
  ASSERT_EQ(tiff.width, 400u);
  ASSERT_EQ(tiff.rows, source.rows);

  ZelmPageWrapper page;
  LoadPage(page, tiff);
  ASSERT_EQ(page.Height(), 240);

  ZelmSettings settings;
  settings.SetXScale(Rational(1, 4));
  settings.SetYScale(Rational(1, 4));
  settings.SetSmoothing(true);
  const int width = 100, height = 60;

  // The library's own rendering: the whole output at once, 4-bit grey, white as 0.
  const int rowBytes = (width + 1) / 2;
  std::vector<uint8_t> reference;
  ASSERT_NO_FATAL_FAILURE(RenderQuarterGray4(page, width, height, reference));
  const auto level = [&](int x, int y) {
    const uint8_t byte = reference[size_t(y) * rowBytes + x / 2];
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
  };
  const auto shade = [&](int x, int y) { return static_cast<uint8_t>(255 - 17 * level(x, y)); };
  // Smoothing makes real grey levels here, not just black and white.
  int grays = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) grays += level(x, y) != 0 && level(x, y) != 15;
  }
  EXPECT_GT(grays, 100);

  // Into a new page.
  ColorFormat result;
  const auto clone = page.Clone({}, {}, &settings, ColorFormat::Empty, result);
  EXPECT_EQ(result, ColorFormat::Gray4White0);
  ASSERT_EQ(clone->Width(), width);
  ASSERT_EQ(clone->Height(), height);
  std::unique_ptr<ZelmPalette> palette;
  std::vector<uint8_t> cloned(reference.size());
  clone->GetRegion({}, {}, nullptr, cloned, ColorFormat::Empty, palette, result);
  EXPECT_EQ(cloned, reference);

  // Into a bitmap, saved as PNG for a person to look at.
  Bitmap bitmap = page.GetBitmap({}, &settings);
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  EXPECT_EQ(bitmap.HorizontalResolution(), 300.0f);
  int bitmapMismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Color c = bitmap.GetPixel(x, y);
      bitmapMismatches += !(c.R() == shade(x, y) && c.G() == shade(x, y) && c.B() == shade(x, y));
    }
  }
  EXPECT_EQ(bitmapMismatches, 0);
  const std::string png = (dir_ / "quarter.png").string();
  bitmap.SavePng(png);
  const Bitmap reread = Bitmap::FromPng(png);
  EXPECT_EQ(reread.Width(), width);
  EXPECT_EQ(reread.GetPixel(17, 23).R(), shade(17, 23));
  if (const char* keep = std::getenv("ZELKIT_KEEP_RENDERINGS")) {
    fs::copy_file(png, fs::path(keep) / "imagepage_quarter.png",
                  fs::copy_options::overwrite_existing);
  }

  // Into a device context: the library's own painting through the same settings, which
  // shows the same levels.
  ExpectPaintShows(page, settings, width, height, shade);

  // The caller's settings are as they were.
  EXPECT_TRUE(settings.Smoothing());
  EXPECT_FALSE(settings.Invert());
}

}  // namespace
}  // namespace Zelkit
