/*
 * Checks ZelmPageWrapper on its own: what Store demands, the size and colour-code calculations,
 * tags and the properties built on them, palettes, ownership of the native page and the library's
 * initialisation. Where the result alone would not show what happened, a ScopedImport takes the
 * place of a native function to record, count or fail its calls. Some replacements pass the call
 * on to the original and others answer themselves, which decides whether the page really changes.
 * Each lasts for the scope of its object.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "test_support.h"

namespace Zelkit {
namespace {

using Drivers::InvalidArgumentException;
using Drivers::InvalidStateException;
using Drivers::MissingArgumentException;
using Drivers::RECT;
using Drivers::ScopedImport;
using Drivers::ZelException;
using Platform::Color;
using Testing::FailureText;
using Testing::MakePage;
using Dln = ZelmPageWrapper::ZelmDln;

// The seed shifts red alone, so palettes with different seeds can be told apart. Masking with 255
// wraps large values: for i = 40 and seed 1, red is 281 & 255 = 25 and green is 520 & 255 = 8.
std::vector<Color> Colors(int count, int seed) {
  std::vector<Color> colors;
  for (int i = 0; i < count; ++i) {
    colors.push_back(Color::FromArgb(255, (i * 7 + seed) & 255, (i * 13) & 255, (255 - i) & 255));
  }
  return colors;
}

// A described palette page with a colour map of `mapColors` colours and no data.
std::unique_ptr<ZelmPageWrapper> PalettePage(int32_t bits, int mapColors) {
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(4);
  page->SetBitsPerSample(bits);
  page->SetSamplesPerPixel(1);
  // Must precede SetPalette, which treats palette pages and others differently.
  page->SetPhotometric(ZelPhotometric::Palette);
  ZelmPalette colors(Colors(mapColors, 1));
  page->SetPalette(&colors);  // a palette page without a map yet takes every colour
  // One row of four pixels, 2 bytes at 4 bits and 4 bytes at 8 bits, with index 0 throughout.
  page->Store(std::vector<uint8_t>(static_cast<size_t>(4 * bits / 8), 0));
  return page;
}

// Sets one property at a time, so each failure names the next check in turn: buffer, width,
// samples, bits. A refused Store leaves the page empty, or the later successful one would be
// turned away.
TEST(ZelmPageWrapperTest, StoreChecksInOrder) {
  ZelmPageWrapper page;
  EXPECT_EQ(page.Width(), 0);
  EXPECT_EQ(page.Height(), 0);
  const std::vector<uint8_t> rows(4, 0xF0);
  EXPECT_EQ(FailureText<MissingArgumentException>([&] { page.Store({}); }), "buffer");
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { page.Store(rows); }),
            "Page width is incorrect.");
  page.SetWidth(8);
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { page.Store(rows); }),
            "Incorrect sample per pixel.");
  page.SetSamplesPerPixel(1);
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { page.Store(rows); }),
            "Incorrect bits per sample.");
  page.SetBitsPerSample(1);
  page.SetPhotometric(ZelPhotometric::BlackIsZero);
  page.Store(rows);
  // Store is given no height; it follows from the data, 4 bytes at 1 byte per line.
  EXPECT_EQ(page.Height(), 4);  // one byte per line
  EXPECT_EQ(page.PageColorFormat(), ColorFormat::BlackWhite1);
  // The same rows fail now because the page already holds data.
  EXPECT_EQ(FailureText<InvalidStateException>([&] { page.Store(rows); }),
            "The Store method can be called only on an empty ZelImage.");
}

// Sizes are rounded up to whole bytes per line: 9 pixels at 1 bit need 2 bytes, as do 3 pixels at
// 4 bits. Depths other than those listed here as failing are not claimed to be refused.
TEST(ZelmPageWrapperTest, BytesPerLineAndRect) {
  const std::tuple<int32_t, int64_t, int64_t> cases[] = {
      {1, 1, 1}, {1, 8, 1}, {1, 9, 2}, {4, 3, 2}, {4, 4, 2}, {8, 5, 5}, {24, 10, 30},
  };
  for (const auto& [depth, width, bytes] : cases) {
    EXPECT_EQ(ZelmPageWrapper::GetBytesPerLine(depth, width), bytes) << depth << " " << width;
  }
  for (int32_t depth : {0, 2, 16, 32}) {
    EXPECT_EQ(FailureText<ZelException>([&] { ZelmPageWrapper::GetBytesPerLine(depth, 10); }),
              "Image depth is incorrect.");
  }
  // The right and bottom edges lie outside the rectangle: 103 - 3 = 100 pixels make 13 bytes,
  // times 15 - 5 = 10 lines.
  EXPECT_EQ(ZelmPageWrapper::GetByteCountOfRect(1, RECT(3, 5, 103, 15)), 130);
  EXPECT_EQ(ZelmPageWrapper::GetByteCountOfRect(24, RECT(0, 0, 10, 2)), 60);
  EXPECT_EQ(
      FailureText<ZelException>([&] { ZelmPageWrapper::GetByteCountOfRect(16, RECT(0, 0, 1, 1)); }),
      "Image depth is incorrect.");
}

// The code does not tell the polarity; `invert` does. Grey formats with white as 0 ask for
// inversion, while at 1 bit it is the format with black as 0. The palette and three-sample formats
// here never ask for it.
TEST(ZelmPageWrapperTest, ColorFormatCodes) {
  struct Case {
    ColorFormat format;
    int32_t code;
    bool invert;
  };
  const Case cases[] = {
      {ColorFormat::BlackWhite1, 0, true},
      {ColorFormat::BlackWhite0, 0, false},
      {ColorFormat(1, 1, ZelPhotometric::Palette), 0, false},
      {ColorFormat::Gray4White0, 0x3000000, true},
      {ColorFormat::Gray4White1, 0x3000000, false},
      {ColorFormat(1, 4, ZelPhotometric::Palette), 0x3200080, false},
      {ColorFormat(1, 8, ZelPhotometric::WhiteIsZero), 0x7000000, true},
      {ColorFormat::Gray8White1, 0x7000000, false},
      {ColorFormat(1, 8, ZelPhotometric::Palette), 0x7200080, false},
      {ColorFormat::Bgr, 0x7700000, false},
      {ColorFormat(3, 8, ZelPhotometric::RGB), 0x7300000, false},
  };
  for (const Case& c : cases) {
    // Begins with the opposite of the expected value, so the check fails if the call leaves the
    // flag untouched.
    bool invert = !c.invert;
    EXPECT_EQ(ZelmPageWrapper::ColorFormatOfPage(c.format, invert), c.code) << c.format.ToString();
    EXPECT_EQ(invert, c.invert) << c.format.ToString();
  }
  bool invert = true;
  EXPECT_EQ(FailureText<ZelException>([&] {
              ZelmPageWrapper::ColorFormatOfPage(ColorFormat(1, 16, ZelPhotometric::BlackIsZero),
                                                 invert);
            }),
            "Unrecognized color format.");
}

// GetTag refuses id 0, but SetTag passes it on to the library. A text tag is refused by its type.
TEST(ZelmPageWrapperTest, Tags) {
  ZelmPageWrapper page;
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { page.GetTag(0); }), "TagId cannot be 0.");
  EXPECT_EQ(FailureText<MissingArgumentException>([&] { page.SetTag(nullptr); }), "tag");
  EXPECT_THROW(page.SetTag(std::make_shared<Drivers::TagString>(305, "name")),
               Drivers::ZelInvalidTypeException);

  page.SetTag(std::make_shared<Drivers::TagInt>(259, 50001));
  const auto tag = page.GetTag(259);
  EXPECT_EQ(tag->TagId(), 259);
  EXPECT_EQ(tag->Value(), 50001);

  std::vector<std::tuple<int32_t, int32_t>> sets;
  // Answers 0 in place of the library without calling it, so the tag with id 0 is only recorded
  // and the page stays as it was.
  ScopedImport<&Dln::ZelmPageSet> recording([&](int32_t, int32_t number, int32_t value) {
    sets.emplace_back(number, value);
    return 0;
  });
  page.SetTag(std::make_shared<Drivers::Tag<int32_t>>(0, 5));
  EXPECT_EQ(sets, (std::vector<std::tuple<int32_t, int32_t>>{{0, 5}}));
}

// Resolutions are packed into one integer, numerator low and denominator in the upper 16 bits:
// 300/1 reads as 65836. The round trip of 1200/7 shows that the fraction is kept as it is, not
// reduced to a quotient.
TEST(ZelmPageWrapperTest, PropertiesTravelAsTags) {
  ZelmPageWrapper page;
  page.SetXResolution(Drivers::Rational(300, 1));
  page.SetYResolution(Drivers::Rational(1200, 7));
  page.SetPhotometric(ZelPhotometric::BGR);
  EXPECT_EQ(page.GetTag(282)->Value(), 300 | 1 << 16);
  EXPECT_EQ(page.YResolution(), Drivers::Rational(1200, 7));
  EXPECT_EQ(page.GetTag(262)->Value(), 120);
}

// On a palette page that already has a map, the shorter of the map and the new palette decides how
// many colours are written. Each colour counts three 16-bit values, so 16 colours are 48 and 256
// are 768.
TEST(ZelmPageWrapperTest, PaletteSizeRules) {
  std::vector<int32_t> written;  // number of 16-bit values per colour-map write
  ScopedImport<&Dln::ZelmPageSetMany> recording(
      [&](int32_t page, int32_t tag, int32_t count, const uint16_t* values) {
        EXPECT_EQ(tag, 320);
        written.push_back(count);
        // The real write has to happen too, since the map is read back below.
        return recording.Original()(page, tag, count, values);
      });
  const auto page16 = PalettePage(4, 16);
  const auto page256 = PalettePage(8, 256);
  // Building the two pages wrote their first maps through the same hook; those counts are dropped.
  written.clear();

  ZelmPalette sixteen(Colors(16, 9));
  ZelmPalette many(Colors(256, 5));
  page256->SetPalette(&sixteen);  // value is shorter: 16 colours
  page16->SetPalette(&many);      // the page's map is shorter: 16 colours
  EXPECT_EQ(written, (std::vector<int32_t>{48, 48}));

  const auto read = page16->Palette();
  ASSERT_TRUE(read && read->Colors());
  // The first 16 colours replaced the old map; the other 240 were left out.
  EXPECT_EQ(*read->Colors(),
            std::vector<Color>(many.Colors()->begin(), many.Colors()->begin() + 16));

  // A page that is not a palette page has no palette but takes every colour of value.
  ZelmPageWrapper gray;
  gray.SetWidth(1);
  gray.SetBitsPerSample(8);
  gray.SetSamplesPerPixel(1);
  gray.SetPhotometric(ZelPhotometric::BlackIsZero);
  EXPECT_EQ(gray.Palette(), nullptr);
  written.clear();
  gray.SetPalette(&many);
  EXPECT_EQ(written, (std::vector<int32_t>{768}));
  // Writing a colour map does not turn the grey page into a palette page.
  EXPECT_EQ(gray.Photometric(), ZelPhotometric::BlackIsZero);

  EXPECT_EQ(FailureText<MissingArgumentException>([&] { gray.SetPalette(nullptr); }), "value");
  EXPECT_EQ(FailureText<MissingArgumentException>(
                [&] { ZelmPalette::PaletteFromZelmPage(nullptr, ColorFormat::Empty, nullptr); }),
            "zelmPage");
}

// After Detach the wrapper holds handle 0 and its destructor frees nothing. The caller must then
// see to the release, here by giving the handle to a second wrapper.
TEST(ZelmPageWrapperTest, DetachGivesUpTheNativePage) {
  int frees = 0;
  ScopedImport<&Dln::ZelmPageFree> counting([&](int32_t handle) {
    ++frees;
    return counting.Original()(handle);
  });
  int32_t handle = 0;
  {
    auto page = MakePage(8, 2, ColorFormat::BlackWhite0, {0x0F, 0xF0});
    handle = page->Detach();
    EXPECT_EQ(page->ZelmPageHandle(), 0);
  }
  EXPECT_EQ(frees, 0);
  {
    ZelmPageWrapper adopted(handle);  // the new owner sees the data and releases it
    EXPECT_EQ(adopted.Height(), 2);
    adopted.Dispose();
    // Repeating Dispose is harmless, and the destructor that follows does not free the page again
    // either: the count stays at 1.
    adopted.Dispose();
  }
  EXPECT_EQ(frees, 1);
}

// The first constructor raises the library's failure. The second does not try again, because an
// attempt counts as made even when it fails.
TEST(ZelmPageWrapperTest, FailedInitialisationIsRaisedOnce) {
  int calls = 0;
  ScopedImport<&Dln::ZelmInitialize> failing([&] {
    ++calls;
    return static_cast<int32_t>(ZEL_ERR_NOTREADY);
  });
  // Clearing the flag makes the next constructor call ZelmInitialize even if an earlier test has
  // already done so.
  const bool before = Dln::m_Initialized.exchange(false);
  EXPECT_THROW(ZelmPageWrapper(), ZelException);
  EXPECT_NO_THROW(ZelmPageWrapper());
  EXPECT_EQ(calls, 1);
  // The flag is shared by the whole process; left set, it keeps pages of later tests from
  // initialising again.
  Dln::m_Initialized = true;
  (void)before;
}

}  // namespace
}  // namespace Zelkit
