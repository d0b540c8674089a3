/*
 * Exercises the exchange between Platform::Bitmap and ZelmPageWrapper in both directions. The
 * import tests build a bitmap, fill its locked rows with a computed pattern, pass it to Import and
 * compare the rendered page with the packed rows; the smaller ones look at the colour format,
 * palette and tags taken over. The export tests start from a page with known bytes and check the
 * pixel format, palette, resolution and pixels that GetBitmap gives. Rows are compared packed and
 * top-down, so neither the bitmap's alignment bytes nor its row order affect the expected values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "platform/imaging/bitmap.h"
#include "test_support.h"

namespace Zelkit {
namespace {

using Drivers::InvalidArgumentException;
using Drivers::Rational;
using Drivers::ScopedImport;
using Drivers::ZelException;
using Platform::Bitmap;
using Platform::BitmapData;
using Platform::Color;
using Platform::ColorPalette;
using Platform::ImageLockMode;
using Platform::PixelFormat;
using Platform::Point;
using Platform::Rectangle;
using Testing::FailureText;
using Testing::MakePage;
using Dln = ZelmPageWrapper::ZelmDln;

constexpr Point kNoOffset{};

// Rounds up to whole bytes: 13 pixels take 2 bytes at 1 bit, 7 at 4 bits (52 bits) and 39 at 24
// bits.
int PackedRowBytes(PixelFormat format, int width) {
  return (width * Platform::GetPixelFormatSize(format) + 7) / 8;
}

// Fills every row of `bitmap` with a pattern that differs per row and per byte; answers the
// packed rows (top-down, without the bitmap's alignment bytes). Bits after the last pixel of
// a row are 0, as the image-page library writes them.
std::vector<uint8_t> FillRows(Bitmap& bitmap) {
  const int width = bitmap.Width();
  const int rowBytes = PackedRowBytes(bitmap.PixelFormat(), width);
  // Number of bits the row uses in its last byte, or 0 when it ends on a byte boundary. Thirteen
  // 1-bit pixels give 5.
  const int usedBits = (width * Platform::GetPixelFormatSize(bitmap.PixelFormat())) % 8;
  std::vector<uint8_t> packed;
  const BitmapData data = bitmap.LockBits(Rectangle(0, 0, width, bitmap.Height()),
                                          ImageLockMode::WriteOnly, bitmap.PixelFormat());
  for (int y = 0; y < bitmap.Height(); ++y) {
    // The offset is computed signed, so a negative stride steps backwards from Scan0 and y still
    // counts rows from the top.
    uint8_t* row = static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
    for (int i = 0; i < rowBytes; ++i) {
      // Byte 2 of row 1 is 31 + 14 + 3 = 48. The cast keeps the low eight bits once the sum passes
      // 255, and the different factors make swapped rows or shifted bytes show up.
      uint8_t value = static_cast<uint8_t>(y * 31 + i * 7 + 3);
      // With 5 used bits the mask is 0xFF << 3, cut to 0xF8, which clears the three padding bits.
      // When usedBits is 0 the last byte is full and must not be masked.
      if (i == rowBytes - 1 && usedBits != 0) value &= static_cast<uint8_t>(0xFF << (8 - usedBits));
      row[i] = value;
      packed.push_back(value);
    }
  }
  // The lock has to end before the caller hands the bitmap to Import, which locks it itself.
  bitmap.UnlockBits(data);
  return packed;
}

// Renders the page in its own format by calling GetRegion twice: with an empty buffer it only
// answers the byte count, and with a buffer of that size it fills it. Both calls must take the
// same region, settings and format, or the count would not fit the data.
std::vector<uint8_t> RenderWhole(ZelmPageWrapper& page) {
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat result;
  const int64_t count =
      page.GetRegion({}, kNoOffset, nullptr, {}, ColorFormat::Empty, palette, result);
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  page.GetRegion({}, kNoOffset, nullptr, buffer, ColorFormat::Empty, palette, result);
  return buffer;
}

// Takes the bitmap by value and gives it back, so a temporary can be given its palette inside an
// expression. An empty `entries` leaves the bitmap with a palette of no colours.
Bitmap WithPalette(Bitmap bitmap, std::vector<Color> entries, int flags = 0) {
  ColorPalette palette;
  palette.Entries = std::move(entries);
  palette.Flags = flags;
  bitmap.SetPalette(palette);
  return bitmap;
}

// Entry i is (i, 0, 255 - i), so entry 5 is (5, 0, 250). No entry is a grey, and `count` may go up
// to 256 before red leaves its range.
std::vector<Color> ColorEntries(int count) {
  std::vector<Color> entries;
  for (int i = 0; i < count; ++i) entries.push_back(Color::FromArgb(255, i, 0, 255 - i));
  return entries;
}

// At 1 bit the palette decides the polarity: black first gives BlackWhite1, white first
// BlackWhite0. The black entry of the first case has alpha 0, which shows that transparency does
// not stop it from counting as black. The 4-bit and 8-bit bitmaps are left with the palette they
// are created with.
TEST(BitmapImportTest, ColorFormatOfEveryPixelFormat) {
  struct Case {
    const char* name;
    Bitmap bitmap;
    ColorFormat format;
  };
  // The order matters: the last check of the test takes the bitmap without entries as cases[2].
  Case cases[] = {
      {"1 bit, black first",
       WithPalette(Bitmap(3, 1, PixelFormat::Format1bppIndexed),
                   {Color::FromArgb(0, 0, 0, 0), Color::White()}),
       ColorFormat::BlackWhite1},
      {"1 bit, white first",
       WithPalette(Bitmap(3, 1, PixelFormat::Format1bppIndexed), {Color::White(), Color::Black()}),
       ColorFormat::BlackWhite0},
      {"1 bit, no entries", WithPalette(Bitmap(3, 1, PixelFormat::Format1bppIndexed), {}),
       ColorFormat::Empty},
      {"4 bit", Bitmap(3, 1, PixelFormat::Format4bppIndexed), ColorFormat::Gray4White1},
      {"8 bit", Bitmap(3, 1, PixelFormat::Format8bppIndexed), ColorFormat::Gray8White1},
      {"24 bit", Bitmap(3, 1, PixelFormat::Format24bppRgb), ColorFormat::Bgr},
  };
  for (Case& c : cases) {
    EXPECT_EQ(ZelmPageWrapper::ImportColorFormat(c.bitmap), c.format) << c.name;
  }
  // For these formats the failure comes out of Import itself, so no page is made.
  for (PixelFormat refused : {PixelFormat::Format32bppArgb, PixelFormat::Format32bppRgb}) {
    Bitmap bitmap(2, 2, refused);
    EXPECT_EQ(FailureText<ZelException>([&] { ZelmPageWrapper::Import(bitmap); }),
              "Cannot convert PixelFormat to corresponding ColorFormat.");
  }
  // A 1-bit bitmap without palette entries has no format a page could render.
  EXPECT_EQ(FailureText<ZelException>([&] { ZelmPageWrapper::Import(cases[2].bitmap); }),
            "Cannot convert PixelFormat to corresponding ColorFormat.");
}

// ImportPalette answers null when the page needs no colour map. That depends on the pixel format
// and the palette flags, not on the colours: the same coloured entries give a palette without the
// grey-scale flag and none with it.
TEST(BitmapImportTest, PaletteOnlyForIndexedColorBitmaps) {
  const Bitmap color = WithPalette(Bitmap(2, 1, PixelFormat::Format8bppIndexed), ColorEntries(256));
  const auto palette = ZelmPageWrapper::ImportPalette(color);
  ASSERT_TRUE(palette);
  EXPECT_EQ(*palette->Colors(), ColorEntries(256));
  // The palette made from a bitmap holds only colours; no native palette stands behind it.
  EXPECT_EQ(palette->PaletteHandle(), 0);

  EXPECT_FALSE(ZelmPageWrapper::ImportPalette(WithPalette(
      Bitmap(2, 1, PixelFormat::Format8bppIndexed), ColorEntries(256), ColorPalette::GrayScale)));
  EXPECT_TRUE(ZelmPageWrapper::ImportPalette(WithPalette(
      Bitmap(2, 1, PixelFormat::Format4bppIndexed), ColorEntries(16),
      ColorPalette::GrayScale | ColorPalette::HasAlpha)));  // not exactly the grey-scale flag
  EXPECT_FALSE(ZelmPageWrapper::ImportPalette(Bitmap(2, 1, PixelFormat::Format1bppIndexed)));
  EXPECT_FALSE(ZelmPageWrapper::ImportPalette(Bitmap(2, 1, PixelFormat::Format24bppRgb)));
}

// Imports a patterned bitmap in each combination of four formats and two row orders. The rendered
// bytes must equal the top-down packed rows either way, so the import has to drop the alignment
// bytes and put bottom-up rows the right way round.
TEST(BitmapImportTest, RowsOfEveryFormatAndOrder) {
  for (const PixelFormat format : {PixelFormat::Format1bppIndexed, PixelFormat::Format4bppIndexed,
                                   PixelFormat::Format8bppIndexed, PixelFormat::Format24bppRgb}) {
    for (const Bitmap::RowOrder order : {Bitmap::RowOrder::TopDown, Bitmap::RowOrder::BottomUp}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(format) << " "
                   << (order == Bitmap::RowOrder::TopDown ? "top-down" : "bottom-up"));
      Bitmap bitmap(13, 5, format, order);  // an odd width leaves alignment bytes in each row
      const std::vector<uint8_t> rows = FillRows(bitmap);
      const auto page = ZelmPageWrapper::Import(bitmap);
      EXPECT_EQ(page->Width(), 13);
      EXPECT_EQ(page->Height(), 5);
      // The value of tag 259, TIFF's compression tag, is the same for each format and row order.
      EXPECT_EQ(page->GetTag(259)->Value(), 50001);
      EXPECT_EQ(page->PageColorFormat(), ZelmPageWrapper::ImportColorFormat(bitmap));
      EXPECT_EQ(RenderWhole(*page), rows);
    }
  }
}

TEST(BitmapImportTest, ResolutionAndColorMap) {
  Bitmap bitmap = WithPalette(Bitmap(4, 2, PixelFormat::Format8bppIndexed), ColorEntries(256));
  // The fractions tell cutting off from rounding: 96.7 must become 96, where rounding would give
  // 97.
  bitmap.SetResolution(96.7f, 300.2f);
  const auto page = ZelmPageWrapper::Import(bitmap);
  // A rational tag value carries the numerator in the low 16 bits and the denominator above them,
  // so 96/1 is 96 + 65536 = 65632. The shift binds tighter than the `|`.
  EXPECT_EQ(page->GetTag(282)->Value(), 96 | 1 << 16);
  EXPECT_EQ(page->GetTag(283)->Value(), 300 | 1 << 16);
  EXPECT_EQ(page->GetTag(320)->Value(), 3 * 256);  // every palette entry is in the colour map
  // The colour map is stored, yet the page stays a grey one by its photometric value.
  EXPECT_EQ(page->Photometric(), ZelPhotometric::BlackIsZero);

  // The same entries under the grey-scale flag are not written as a colour map, so tag 320 reads
  // 0.
  Bitmap gray = WithPalette(Bitmap(4, 2, PixelFormat::Format8bppIndexed), ColorEntries(256),
                            ColorPalette::GrayScale);
  EXPECT_EQ(ZelmPageWrapper::Import(gray)->GetTag(320)->Value(), 0);
}

// A bottom-up bitmap whose rows are too long must be refused before any row reaches ZelmPageStore,
// and the failure must not leave the bitmap locked.
TEST(BitmapImportTest, BottomUpRowsBeyond32KFailBeforeStoring) {
  int stores = 0;
  // The replacement counts the call and passes it on to the real function. It can name `counting`
  // in its own initialiser because the body runs only later, when a store is made.
  ScopedImport<&Dln::ZelmPageStore> counting([&](int32_t page, const void* rows, uint32_t count) {
    ++stores;
    return counting.Original()(page, rows, count);
  });
  // At 3 bytes a pixel a row has 32769 bytes, one more than 32K (32768); 10922 pixels would take
  // 32766.
  Bitmap wide(10923, 2, PixelFormat::Format24bppRgb, Bitmap::RowOrder::BottomUp);
  EXPECT_EQ(FailureText<ZelException>([&] { ZelmPageWrapper::Import(wide); }),
            "The image has dimension greater than 32K pixels.");
  EXPECT_EQ(stores, 0);
  // The bitmap was unlocked: it can be locked again.
  const BitmapData data =
      wide.LockBits(Rectangle(0, 0, 1, 1), ImageLockMode::ReadOnly, PixelFormat::Format24bppRgb);
  wide.UnlockBits(data);

  Bitmap topDown(10923, 2, PixelFormat::Format24bppRgb);  // one store of the whole bitmap
  EXPECT_EQ(ZelmPageWrapper::Import(topDown)->Height(), 2);
  EXPECT_EQ(stores, 0);
}

// ConvertToPixelFormat answers two things: the bitmap's pixel format through the reference, and
// the colour format the bitmap will hold as its result. One-bit formats keep their polarity, grey
// formats become palette formats and 2-bit grey widens to 4 bits. Both three-sample orders map to
// 24 bits and come back unchanged.
TEST(BitmapExportTest, ConvertToPixelFormat) {
  struct Case {
    ColorFormat format;
    PixelFormat pixelFormat;
    ColorFormat held;
  };
  const Case cases[] = {
      {ColorFormat::BlackWhite0, PixelFormat::Format1bppIndexed, ColorFormat::BlackWhite0},
      {ColorFormat(1, 2, ZelPhotometric::BlackIsZero), PixelFormat::Format4bppIndexed,
       ColorFormat(1, 4, ZelPhotometric::Palette)},
      {ColorFormat::Gray4White0, PixelFormat::Format4bppIndexed,
       ColorFormat(1, 4, ZelPhotometric::Palette)},
      {ColorFormat::Gray8White1, PixelFormat::Format8bppIndexed,
       ColorFormat(1, 8, ZelPhotometric::Palette)},
      {ColorFormat::Bgr, PixelFormat::Format24bppRgb, ColorFormat::Bgr},
      {ColorFormat(3, 8, ZelPhotometric::RGB), PixelFormat::Format24bppRgb,
       ColorFormat(3, 8, ZelPhotometric::RGB)},
  };
  for (const Case& c : cases) {
    // Starting from Undefined in each round keeps a result of the previous case from passing for
    // this one.
    PixelFormat pixelFormat = PixelFormat::Undefined;
    EXPECT_EQ(ZelmPageWrapper::ConvertToPixelFormat(c.format, pixelFormat), c.held)
        << c.format.ToString();
    EXPECT_EQ(pixelFormat, c.pixelFormat) << c.format.ToString();
  }
  for (const ColorFormat& refused : {ColorFormat(1, 16, ZelPhotometric::BlackIsZero),
                                     ColorFormat(4, 8, ZelPhotometric::Separated)}) {
    PixelFormat pixelFormat = PixelFormat::Undefined;
    EXPECT_EQ(FailureText<ZelException>(
                  [&] { ZelmPageWrapper::ConvertToPixelFormat(refused, pixelFormat); }),
              "Cannot convert ColorFormat to corresponding PixelFormat.");
  }
}

// Four 1-bit pixels sit in the high half of a byte: 0x90 is 1001, which reads black, white, white,
// black where white is 0 and the reverse where black is 0. In the Bgr rows the first byte is blue,
// so 1, 2, 3 is the colour (3, 2, 1).
TEST(BitmapExportTest, PixelFormatPaletteAndPixels) {
  struct Case {
    ColorFormat format;
    std::vector<uint8_t> rows;  // 4 x 2 pixels
    PixelFormat pixelFormat;
    std::vector<Color> pixels;  // row by row
  };
  const Color k = Color::FromArgb(0, 0, 0), w = Color::FromArgb(255, 255, 255);
  const Case cases[] = {
      {ColorFormat::BlackWhite0,
       {0x90, 0x60},
       PixelFormat::Format1bppIndexed,
       {k, w, w, k, w, k, k, w}},
      {ColorFormat::BlackWhite1,
       {0x90, 0x60},
       PixelFormat::Format1bppIndexed,
       {w, k, k, w, k, w, w, k}},
      {ColorFormat::Gray8White1,
       {0, 85, 170, 255, 255, 170, 85, 0},
       PixelFormat::Format8bppIndexed,
       {k, Color::FromArgb(85, 85, 85), Color::FromArgb(170, 170, 170), w, w,
        Color::FromArgb(170, 170, 170), Color::FromArgb(85, 85, 85), k}},
      {ColorFormat::Bgr,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 3, 2, 1, 0, 0, 0, 9, 9, 9, 255, 255, 255},
       PixelFormat::Format24bppRgb,
       {Color::FromArgb(0, 0, 255), Color::FromArgb(0, 255, 0), Color::FromArgb(255, 0, 0),
        Color::FromArgb(3, 2, 1), Color::FromArgb(1, 2, 3), k, Color::FromArgb(9, 9, 9), w}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    const auto page = MakePage(4, 2, c.format, c.rows);
    const Bitmap bitmap = page->GetBitmap(kNoOffset, nullptr);
    ASSERT_EQ(bitmap.PixelFormat(), c.pixelFormat);
    ASSERT_EQ(bitmap.Width(), 4);
    ASSERT_EQ(bitmap.Height(), 2);
    for (int i = 0; i < 8; ++i) {
      // Turns the running index into column and row: pixel 6 is column 2 of row 1.
      const Color pixel = bitmap.GetPixel(i % 4, i / 4);
      // Both sides get alpha 255, so only red, green and blue are compared.
      EXPECT_EQ(Color::FromArgb(255, pixel.R(), pixel.G(), pixel.B()),
                Color::FromArgb(255, c.pixels[i]))
          << "pixel " << i;
    }
  }
  // A bi-level page keeps its polarity in the bitmap palette.
  const Bitmap white0 =
      MakePage(8, 1, ColorFormat::BlackWhite0, {0})->GetBitmap(kNoOffset, nullptr);
  // Entry 0 is the colour of a 0 bit, so the bits can be taken over without inverting them.
  EXPECT_EQ(white0.Palette().Entries.at(0), Color::White());
  EXPECT_EQ(white0.Palette().Entries.at(1), Color::Black());
}

TEST(BitmapExportTest, ResolutionScaleAndOffset) {
  const auto page = MakePage(10, 6, ColorFormat::Gray8White1, std::vector<uint8_t>(60, 100));
  const Bitmap none = page->GetBitmap(kNoOffset, nullptr);
  // A page without a resolution gives a bitmap of 96 dpi.
  EXPECT_EQ(none.HorizontalResolution(), 96.0f);
  EXPECT_EQ(none.VerticalResolution(), 96.0f);

  page->SetXResolution(Rational(300, 1));
  // A zero resolution counts as none: the vertical value falls back to 96 while the horizontal one
  // follows its tag.
  page->SetYResolution(Rational(0, 1));
  const Bitmap some = page->GetBitmap(kNoOffset, nullptr);
  EXPECT_EQ(some.HorizontalResolution(), 300.0f);
  EXPECT_EQ(some.VerticalResolution(), 96.0f);

  ZelmSettings half;
  half.SetXScale(Rational(1, 2));
  half.SetYScale(Rational(1, 2));
  // Half of 10 x 6 is 5 x 3, the size TransformRectangle must also arrive at. Pixel (4, 2) is
  // therefore the last one, and it keeps the value 100 because the whole page has that grey.
  const Bitmap small = page->GetBitmap(kNoOffset, &half);
  const Rectangle expected =
      ZelmPageWrapper::TransformRectangle(Rectangle(0, 0, 10, 6), kNoOffset, {10, 6}, half);
  EXPECT_EQ(small.Width(), expected.Width);
  EXPECT_EQ(small.Height(), expected.Height);
  EXPECT_EQ(small.Width(), 5);
  EXPECT_EQ(small.GetPixel(4, 2), Color::FromArgb(100, 100, 100));

  // Moved one pixel to the right, the page-wide area would end past the tenth column; it is
  // refused, not clipped.
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] {
              page->GetBitmap(Point{1, 0}, nullptr);
            }),
            "Rectangle can not exceed page size.");
}

// Colour indexes must reach the bitmap unchanged along with the map. Three 4-bit pixels fill two
// bytes: 0x5A holds indexes 5 and 10, and 0xF0 holds 15 and four padding bits.
TEST(BitmapExportTest, PalettePageKeepsItsColors) {
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(3);
  page->SetBitsPerSample(4);
  page->SetSamplesPerPixel(1);
  page->SetPhotometric(ZelPhotometric::Palette);
  std::vector<Color> colors = ColorEntries(16);
  ZelmPalette map(colors);
  page->SetPalette(&map);
  // Comes last because Store needs the width, samples and bits to work out the rows; two bytes
  // make one row here.
  page->Store(std::vector<uint8_t>{0x5A, 0xF0});
  const Bitmap bitmap = page->GetBitmap(kNoOffset, nullptr);
  ASSERT_EQ(bitmap.PixelFormat(), PixelFormat::Format4bppIndexed);
  EXPECT_EQ(bitmap.GetPixel(0, 0), colors[5]);
  EXPECT_EQ(bitmap.GetPixel(1, 0), colors[10]);
  EXPECT_EQ(bitmap.GetPixel(2, 0), colors[15]);
}

}  // namespace
}  // namespace Zelkit
