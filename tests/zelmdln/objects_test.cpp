// Pages, settings and palettes through the C API: tags and their encodings, storing data,
// the colour-table conversions, and the refusals for bad handles and bad arguments.
#include <gtest/gtest.h>

#include <thread>

#include "support.h"

namespace {

using namespace Zelkit::Testing;

TEST(SettingsTest, StartValues) {
  SettingsHandle s;
  // Contrast and brightness are sampled through one channel each, red and blue. Packed joins the
  // numerator and denominator of a scale into one value, so Packed(1, 1) is scale 1.
  const struct {
    int32_t tag, value;
  } starts[] = {{TAG_ORIENTATION, 1},
                {TAG_SCALE_X, Packed(1, 1)},
                {TAG_SCALE_Y, Packed(1, 1)},
                {TAG_SCALING_EX, 0},
                {TAG_INVERT, 0},
                {TAG_DITHER, 1},
                {TAG_REDCONTRAST, 127},
                {TAG_BLUEBRIGHTNESS, 127},
                {TAG_OVERSCAN_COLOR, 0xFFFFFF},
                {TAG_OVERSCAN, TAG_OVERSCAN_WHITE},
                {TAG_ZELM_THRESHOLDTYPE, 0},
                {TAG_ZELM_THRESHOLDMODE, 0},
                {TAG_OFFSET_X, 0},
                {TAG_OFFSET_Y, 0},
                {TAG_ZELM_FASTKERNELS, 1}};
  for (const auto& t : starts) EXPECT_EQ(s.Get(t.tag), t.value) << "tag " << t.tag;
}

TEST(SettingsTest, ValuesAndTheirChecks) {
  SettingsHandle s;
  // The two overscan tags are linked in one direction. Choosing black also stores colour 0, but
  // storing a colour afterwards leaves TAG_OVERSCAN at black, so the order of these calls matters
  // to what is read back.
  s.Set(TAG_OVERSCAN, TAG_OVERSCAN_BLACK);
  EXPECT_EQ(s.Get(TAG_OVERSCAN_COLOR), 0);
  s.Set(TAG_OVERSCAN_COLOR, 0x0000FF);
  EXPECT_EQ(s.Get(TAG_OVERSCAN), TAG_OVERSCAN_BLACK);
  // TAG_CONTRAST reaches the separate channel tags: the green one reads back the 90.
  s.Set(TAG_CONTRAST, 90);
  EXPECT_EQ(s.Get(TAG_GREENCONTRAST), 90);
  s.Set(TAG_ZELM_THRESHOLDMODE, 0);  // a public mode of -1 is stored as 0
  EXPECT_EQ(s.Get(TAG_ZELM_THRESHOLDMODE), 0);

  // Most values lie just outside a range: orientations 0 and 9 around 1 to 8, contrast 256 and
  // brightness -1 around a byte, 0x1000000 one above the largest 24-bit colour, threshold types -1
  // and 4 around 0 to 3. A scale is refused for a zero numerator as well as for a zero
  // denominator.
  const struct {
    int32_t tag, value, result;
  } refused[] = {
      {TAG_ORIENTATION, 0, ZEL_ERR_PARAM},
      {TAG_ORIENTATION, 9, ZEL_ERR_PARAM},
      {TAG_SCALE_X, Packed(0, 1), ZEL_ERR_PARAM},
      {TAG_SCALE_Y, Packed(1, 0), ZEL_ERR_PARAM},
      {TAG_REDCONTRAST, 256, ZEL_ERR_PARAM},
      {TAG_BLUEBRIGHTNESS, -1, ZEL_ERR_PARAM},
      {TAG_OVERSCAN, 2, ZEL_ERR_PARAM},
      {TAG_OVERSCAN_COLOR, 0x1000000, ZEL_ERR_PARAM},
      {TAG_ZELM_THRESHOLDTYPE, 4, ZEL_ERR_PARAM},
      {TAG_ZELM_THRESHOLDTYPE, -1, ZEL_ERR_PARAM},
      {777, 1, ZEL_ERR_BADTAG},
  };
  for (const auto& r : refused) {
    // Tag 777 has no stored value to read, so the comparison before and after is left out for it.
    const int32_t before = r.tag == 777 ? 0 : s.Get(r.tag);
    EXPECT_EQ(ZelmSettingsSet(s, r.tag, 0, 0, r.value), r.result) << r.tag << " " << r.value;
    if (r.tag != 777) {
      EXPECT_EQ(s.Get(r.tag), before) << "a refused value changes nothing";
    }
  }
  // Reading reports an unknown tag and a null result pointer with different codes.
  int32_t v;
  EXPECT_EQ(ZelmSettingsGet(s, 777, 0, &v), ZEL_ERR_BADTAG);
  EXPECT_EQ(ZelmSettingsGet(s, TAG_INVERT, 0, nullptr), ZEL_ERR_PARAM);
}

TEST(SettingsTest, ParameterSetsAreSeparate) {
  // Three sets are numbered 0 to 2. Changing set 2 leaves set 0 at its start value, and set 3, one
  // past the end, is refused.
  SettingsHandle s(3);
  s.Set(TAG_ORIENTATION, 6, 2);
  EXPECT_EQ(s.Get(TAG_ORIENTATION, 0), 1);
  EXPECT_EQ(s.Get(TAG_ORIENTATION, 2), 6);
  int32_t v;
  EXPECT_EQ(ZelmSettingsGet(s, TAG_ORIENTATION, 3, &v), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmSettingsSet(s, TAG_ORIENTATION, -1, 0, 2), ZEL_ERR_PARAM);
  int32_t h;
  // The number of sets is checked when the object is made: 0 and 65 are both refused, as is a null
  // place for the handle.
  EXPECT_EQ(ZelmSettingsNew(&h, 0), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmSettingsNew(&h, 65), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmSettingsNew(nullptr, 1), ZEL_ERR_PARAM);
}

TEST(PageTest, TagsOfANewPage) {
  PageHandle page;
  // Starting v at -1 shows that the call really wrote the 0, and did not just return success.
  for (int32_t tag : {256, 257, 258, 259, 262, 277, 282, 283}) {
    int32_t v = -1;
    EXPECT_EQ(ZelmPageGet(page, tag, &v), ZEL_SUCCESS);
    EXPECT_EQ(v, 0) << tag;
  }
  int32_t v;
  // A page reports an unknown tag only until someone sets it; from then on it keeps the value,
  // even a negative one. Settings differ here, as they refuse to set a tag they do not know. The
  // image width is checked, so -1 is refused for it.
  EXPECT_EQ(ZelmPageGet(page, 4711, &v), ZEL_ERR_BADTAG);
  EXPECT_EQ(ZelmPageSet(page, 4711, -5), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageGet(page, 4711, &v), ZEL_SUCCESS);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(ZelmPageSet(page, 0, 3), ZEL_SUCCESS);  // tag 0 is a tag like any other
  EXPECT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, -1), ZEL_ERR_PARAM);
}

// Gives a page its layout but no height and no compression. Tests also pass absurd layouts through
// here, because the combination is judged by ZelmPageEnd and not when the tags are set. A failed
// ASSERT returns only from this helper, not from the test.
void Describe(int32_t page, int width, int bits, int samples, int photometric) {
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, width), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_BITSPERSAMPLE, bits), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_SAMPLESPERPIXEL, samples), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_PHOTOMETRIC, photometric), ZEL_SUCCESS);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the call fails
// without writing, the result is -1, which no test expects.
int32_t Height(int32_t page) {
  int32_t h = -1;
  EXPECT_EQ(ZelmPageGet(page, ZELM_TAG_IMAGELENGTH, &h), ZEL_SUCCESS);
  return h;
}

TEST(PageTest, EndCountsWholeLinesAndLocksTheData) {
  PageHandle page;
  Describe(page, 10, 8, 1, 1);
  // A line has 10 bytes, so 35 bytes make three full lines and 5 bytes of a fourth.
  const std::vector<uint8_t> rows(35, 7);  // three lines and a half
  ASSERT_EQ(ZelmPageStoreHuge(page, rows.data(), 35), ZEL_SUCCESS);
  // The height stays 0 while data is coming in; ZelmPageEnd works it out from the number of bytes.
  EXPECT_EQ(Height(page), 0);
  ASSERT_EQ(ZelmPageEnd(page), ZEL_SUCCESS);
  EXPECT_EQ(Height(page), 4);  // the half line counts, completed with white
  SettingsHandle s;
  std::vector<uint8_t> out;
  // Row 3 alone is rendered: its five stored bytes, then five filled with 255, which is white for
  // this min-is-black page.
  ASSERT_EQ(RenderPacked(page, s, {0, 3, 10, 4}, ZELM_COLOR_GRAY8, false, &out), ZEL_SUCCESS);
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 7, 7, 255, 255, 255, 255, 255}));

  // Once ended, a page takes no more data and no new width, and cannot be ended again. Setting a
  // layout tag to the value it already has still succeeds, and the photometric can really change,
  // here from 1 to 0.
  EXPECT_EQ(ZelmPageStore(page, rows.data(), 10), ZEL_ERR_LOCKED);
  EXPECT_EQ(ZelmPageEnd(page), ZEL_ERR_LOCKED);
  EXPECT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, 5), ZEL_ERR_LOCKED);
  EXPECT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, 10), ZEL_SUCCESS);  // the same value
  EXPECT_EQ(ZelmPageSet(page, ZELM_TAG_BITSPERSAMPLE, 8), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageSet(page, ZELM_TAG_PHOTOMETRIC, 0), ZEL_SUCCESS);  // still free
}

TEST(PageTest, DeclaredHeightWithShortOrLongData) {
  {
    PageHandle page;
    Describe(page, 8, 1, 1, 0);
    ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGELENGTH, 4), ZEL_SUCCESS);
    const uint8_t rows[] = {0xFF, 0x0F};
    ASSERT_EQ(ZelmPageStore(page, rows, 2), ZEL_SUCCESS);
    // Two of four declared lines were stored. The error reports the shortage, but the page is
    // closed and can be rendered with its declared height.
    EXPECT_EQ(ZelmPageEnd(page), ZEL_ERR_TOOSMALL);
    EXPECT_EQ(Height(page), 4);
    SettingsHandle s;
    std::vector<uint8_t> out;
    ASSERT_EQ(RenderPacked(page, s, {0, 0, 8, 4}, ZELM_COLOR_BW1, false, &out), ZEL_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0x0F, 0x00, 0x00}));  // missing lines white
  }
  {
    PageHandle page;
    Describe(page, 8, 1, 1, 0);
    ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGELENGTH, 1), ZEL_SUCCESS);
    // Two lines more than declared: ending succeeds and the height stays at 1.
    const uint8_t rows[] = {0x81, 0x42, 0x24};
    ASSERT_EQ(ZelmPageStore(page, rows, 3), ZEL_SUCCESS);
    EXPECT_EQ(ZelmPageEnd(page), ZEL_SUCCESS);
    EXPECT_EQ(Height(page), 1);
  }
}

TEST(PageTest, EndNeedsALayoutAndData) {
  PageHandle page;
  EXPECT_EQ(ZelmPageEnd(page), ZEL_ERR_PARAM);  // no width yet; the page stays open
  Describe(page, 4, 8, 1, 1);
  // Unlike a page with some of its lines, a page with no data stays open after ZEL_ERR_TOOSMALL,
  // so the store and the second ending below succeed.
  EXPECT_EQ(ZelmPageEnd(page), ZEL_ERR_TOOSMALL);  // nothing stored
  const uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_EQ(ZelmPageStore(page, row, 4), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageEnd(page), ZEL_SUCCESS);
  PageHandle wide;
  // A row would need 3 x 2147483647 = 6442450941 bytes, more than 32 bits can count.
  Describe(wide, INT32_MAX, 8, 3, 2);
  ASSERT_EQ(ZelmPageStore(wide, row, 4), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageEnd(wide), ZEL_ERR_IMAGETOOWIDE);
  // This page has already ended, yet the answer is ZEL_ERR_PARAM and not ZEL_ERR_LOCKED: the
  // length is checked before the lock.
  EXPECT_EQ(ZelmPageStoreHuge(page, row, -1), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPageStore(wide, nullptr, 4), ZEL_ERR_PARAM);
}

// Layouts whose row sizes overflow 64-bit arithmetic: storing and ending are refused by type,
// with nothing computed from the overflowed size.
TEST(PageTest, HugeLayoutsAreRefusedWithoutOverflow) {
  // The last field is the result expected from ZelmPageEnd; storing is expected to succeed in
  // every case.
  struct Case {
    int32_t width, bits, samples, length;
    ZELRESULT end;
  };
  // In the first case width x bits x samples is about 1.4e19, above the signed 64-bit limit of
  // about 9.2e18, so the bits have to be refused before multiplying. The last case has valid bits
  // and samples and a row of 2^28 bytes, and is refused for its width.
  const Case cases[] = {
      {INT32_MAX, INT32_MAX, 3, INT32_MAX, ZEL_ERR_PARAM},  // bits beyond 16
      {INT32_MAX, 16, 4, INT32_MAX, ZEL_ERR_IMAGETOOWIDE},
      {INT32_MAX, 8, INT32_MAX, 1, ZEL_ERR_PARAM},  // samples beyond 4
      {1 << 28, 8, 1, INT32_MAX, ZEL_ERR_IMAGETOOWIDE},
  };
  for (const Case& c : cases) {
    PageHandle page;
    Describe(page, c.width, c.bits, c.samples, 1);
    ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGELENGTH, c.length), ZEL_SUCCESS);
    const uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZelmPageStore(page, row, 4), ZEL_SUCCESS) << c.width << "x" << c.bits;
    EXPECT_EQ(ZelmPageEnd(page), c.end) << c.width << "x" << c.bits << "x" << c.samples;
  }
}

// Rows with a bitmap's row distance: 5 pixels of 24 bits in rows of 16 bytes.
TEST(PageTest, BitmapRowsCarryTheirAlignment) {
  PageHandle page;
  Describe(page, 5, 8, 3, 120);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGELENGTH, 3), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_COMPRESSION, ZELM_COMPRESSION_BITMAPROWS), ZEL_SUCCESS);
  // Five pixels take 15 bytes, so the sixteenth byte of each row keeps the filler 0xEE. The pixel
  // bytes count from 0 to 44 without a gap, so a padding byte taken for a pixel would break the
  // sequence.
  std::vector<uint8_t> rows(48, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 15; ++i) rows[y * 16 + i] = static_cast<uint8_t>(y * 15 + i);
  for (int y = 0; y < 3; ++y) ASSERT_EQ(ZelmPageStore(page, rows.data() + y * 16, 16), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageEnd(page), ZEL_SUCCESS);
  int32_t compression;
  ASSERT_EQ(ZelmPageGet(page, ZELM_TAG_COMPRESSION, &compression), ZEL_SUCCESS);
  EXPECT_EQ(compression, ZELM_COMPRESSION_BITMAPROWS);
  SettingsHandle s;
  std::vector<uint8_t> out;
  // The page is stored in the same channel order as the requested format, so the output is the 45
  // pixel bytes unchanged, with the row padding gone.
  ASSERT_EQ(RenderPacked(page, s, {0, 0, 5, 3}, ZELM_COLOR_BGR24, false, &out), ZEL_SUCCESS);
  for (int i = 0; i < 45; ++i) EXPECT_EQ(out[i], i) << i;

  PageHandle undeclared;  // the row distance needs the height
  Describe(undeclared, 5, 8, 3, 120);
  ASSERT_EQ(ZelmPageSet(undeclared, ZELM_TAG_COMPRESSION, ZELM_COMPRESSION_BITMAPROWS),
            ZEL_SUCCESS);
  // Plain rows let ZelmPageEnd derive the height from the data, but with this compression value a
  // missing height is an error.
  ASSERT_EQ(ZelmPageStore(undeclared, rows.data(), 16), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageEnd(undeclared), ZEL_ERR_PARAM);
}

TEST(PageTest, ColormapTag) {
  PageHandle page;
  // Six values are two colours of three channels. Reading the tag gives the number of values, not
  // the colours.
  const std::vector<uint16_t> map(6, 0x1234);
  EXPECT_EQ(ZelmPageSetMany(page, ZELM_TAG_COLORMAP, 6, map.data()), ZEL_SUCCESS);
  int32_t n;
  ASSERT_EQ(ZelmPageGet(page, ZELM_TAG_COLORMAP, &n), ZEL_SUCCESS);
  EXPECT_EQ(n, 6);
  // Five values are not a whole number of colours. The count 3 * 65537 is far more than map holds,
  // so it has to be refused before anything is read from the array.
  EXPECT_EQ(ZelmPageSetMany(page, ZELM_TAG_COLORMAP, 5, map.data()), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPageSetMany(page, ZELM_TAG_COLORMAP, 6, nullptr), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPageSetMany(page, ZELM_TAG_COLORMAP, 3 * 65537, map.data()), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPageSetMany(page, 321, 6, map.data()), ZEL_ERR_BADTAG);
}

TEST(PaletteTest, ConversionsRoundTrip) {
  std::vector<uint8_t> bytes(3 * 256);
  // The channels follow different patterns, so mixing them up cannot pass. The blue one wraps at
  // 256: colour 37 gets 259 - 256 = 3.
  for (int i = 0; i < 256; ++i)
    bytes[3 * i] = uint8_t(i), bytes[3 * i + 1] = uint8_t(255 - i),
              bytes[3 * i + 2] = uint8_t(i * 7);
  // The byte table holds the three channels of a colour together, while this one holds all reds,
  // then all greens, then all blues, so green of colour 0 is at index 256. Widening multiplies by
  // 257: 1 becomes 257 and 255 becomes 65535.
  std::vector<uint16_t> file(3 * 256);
  ASSERT_EQ(ZelmPaletteConvertToTiff(256, bytes.data(), file.data()), ZEL_SUCCESS);
  EXPECT_EQ(file[1], 257);          // red of colour 1
  EXPECT_EQ(file[256 + 0], 65535);  // green of colour 0
  std::vector<uint8_t> back(3 * 256);
  ASSERT_EQ(ZelmPaletteConvertFromTiff(256, file.data(), back.data()), ZEL_SUCCESS);
  EXPECT_EQ(back, bytes);
  // 16-bit values round to the nearest 8-bit one.
  const uint16_t odd[3] = {128, 129, 65535 - 128};
  uint8_t narrow[3];
  // Division by 257 gives 0.498, 0.502 and 254.502, which round to 0, 1 and 255. With a single
  // colour the two table layouts coincide.
  ASSERT_EQ(ZelmPaletteConvertFromTiff(1, odd, narrow), ZEL_SUCCESS);
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(narrow[1], 1);
  EXPECT_EQ(narrow[2], 255);
  // Null tables are accepted for zero colours and refused for two. The count 65537 exceeds what
  // the vectors hold, so it must be refused before they are touched.
  EXPECT_EQ(ZelmPaletteConvertFromTiff(0, nullptr, nullptr), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPaletteConvertFromTiff(-1, odd, narrow), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPaletteConvertToTiff(2, nullptr, file.data()), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPaletteConvertToTiff(65537, bytes.data(), file.data()), ZEL_ERR_PARAM);
}

TEST(PaletteTest, ColorsInAndOut) {
  PaletteHandle p;
  int32_t n = -1;
  ASSERT_EQ(ZelmPaletteGet(p, ZELMPALT_NUMCOLORS, &n), ZEL_SUCCESS);
  EXPECT_EQ(n, 0);
  // The values are stored channel by channel: two reds, two greens, two blues. Colour 1 is
  // therefore made of the entries at 1, 3 and 5.
  const uint16_t colors[6] = {0, 65535, 257, 514, 771, 1028};  // (0, 257, 771), (65535, 514, 1028)
  ASSERT_EQ(ZelmPaletteSetColors(p, 2, colors), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPaletteGet(p, ZELMPALT_NUMCOLORS, &n), ZEL_SUCCESS);
  EXPECT_EQ(n, 2);
  uint16_t one[3];
  ASSERT_EQ(ZelmPaletteGetColors(p, 1, 1, one), ZEL_SUCCESS);
  EXPECT_EQ(one[0], 65535);
  EXPECT_EQ(one[1], 514);
  EXPECT_EQ(one[2], 1028);
  // Two colours from index 1 would reach past the two that exist. The request is refused as a
  // whole, not shortened.
  EXPECT_EQ(ZelmPaletteGetColors(p, 1, 2, one), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPaletteGetColors(p, -1, 1, one), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmPaletteGet(p, 1825, &n), ZEL_ERR_BADTAG);
  // Empties the palette but leaves its handle valid, as the next call shows.
  ASSERT_EQ(ZelmPaletteDone(p), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPaletteGet(p, ZELMPALT_NUMCOLORS, &n), ZEL_SUCCESS);
  EXPECT_EQ(n, 0);
}

TEST(HandleTest, ForgedStaleAndCrossedHandlesAreRefused) {
  // Plain handles are used here, not the owning wrappers, because the test releases them itself
  // and then goes on using the dead values.
  int32_t page, settings, palette;
  ASSERT_EQ(ZelmPageNew(&page), ZEL_SUCCESS);
  ASSERT_EQ(ZelmSettingsNew(&settings, 1), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPaletteNew(0, &palette), ZEL_SUCCESS);
  EXPECT_EQ(palette & ~ZELM_PALETTE_HANDLE_MASK, 0) << "palette handles leave the code bits free";

  int32_t v;
  // Besides plain nonsense, the list has near misses of the real handle and live handles of the
  // other kinds, so neither a changed bit nor a mix-up of kinds may find an object.
  for (int32_t forged : {0, -1, 1, 0x7FFFFFFF, page ^ 0x10000, page + 1, settings, palette}) {
    EXPECT_EQ(ZelmPageGet(forged, ZELM_TAG_IMAGEWIDTH, &v), ZEL_ERR_BAD_HANDLE) << forged;
  }
  for (int32_t forged :
       {0, page, palette, settings + 1, int32_t(0x80000000u | uint32_t(settings))}) {
    EXPECT_EQ(ZelmSettingsGet(forged, TAG_INVERT, 0, &v), ZEL_ERR_BAD_HANDLE) << forged;
  }
  for (int32_t forged : {0, page, settings, palette | 0x00100000, palette ^ 1}) {
    EXPECT_EQ(ZelmPaletteGet(forged, ZELMPALT_NUMCOLORS, &v), ZEL_ERR_BAD_HANDLE) << forged;
  }
  const ZELM_RECT r{0, 0, 1, 1};
  uint8_t out[4];
  // The first call passes a page as the settings. The second passes a damaged palette handle
  // inside the format argument, where ZELM_COLOR_FILLPALETTE marks it as a palette to fill.
  EXPECT_EQ(ZelmRectGetEx(page, page, 0, &r, out, 0, 0, 0), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(
      ZelmRectGetEx(page, settings, 0, &r, nullptr, 0, 0, (palette ^ 2) | ZELM_COLOR_FILLPALETTE),
      ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(ZelmRectGetEx(page, settings, 0, &r, nullptr, 0, 0, palette), ZEL_ERR_PARAM)
      << "a palette handle without the fill flag";

  // Releasing works once; the second release of the same value is refused like a forged handle.
  ASSERT_EQ(ZelmPageFree(page), ZEL_SUCCESS);
  ASSERT_EQ(ZelmSettingsFree(settings), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPaletteRelease(palette), ZEL_SUCCESS);
  EXPECT_EQ(ZelmPageFree(page), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(ZelmSettingsFree(settings), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(ZelmPaletteRelease(palette), ZEL_ERR_BAD_HANDLE);
  // A new object in the freed slot gets a new handle; the old one stays dead.
  int32_t again;
  ASSERT_EQ(ZelmPageNew(&again), ZEL_SUCCESS);
  EXPECT_NE(again, page);
  EXPECT_EQ(ZelmPageGet(page, ZELM_TAG_IMAGEWIDTH, &v), ZEL_ERR_BAD_HANDLE);
  ZelmPageFree(again);
}

TEST(HandleTest, ManyThreadsMakeAndFreeObjects) {
  std::vector<std::thread> threads;
  // The threads share no handles. If two of them were ever given the same live page, one could
  // read back the other's width, and the comparison with i would show it.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        int32_t page, settings;
        ASSERT_EQ(ZelmPageNew(&page), ZEL_SUCCESS);
        ASSERT_EQ(ZelmSettingsNew(&settings, 1), ZEL_SUCCESS);
        ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, i), ZEL_SUCCESS);
        int32_t v;
        ASSERT_EQ(ZelmPageGet(page, ZELM_TAG_IMAGEWIDTH, &v), ZEL_SUCCESS);
        ASSERT_EQ(v, i);
        ASSERT_EQ(ZelmPageFree(page), ZEL_SUCCESS);
        ASSERT_EQ(ZelmSettingsFree(settings), ZEL_SUCCESS);
      }
    });
  }
  // A std::thread destroyed while still joinable ends the program, so all must be joined before
  // the vector goes.
  for (auto& t : threads) t.join();
}

TEST(RenderArgumentsTest, BadRenderingsAreRefused) {
  const reference::Page model = RandomPage(12, 6, 8, 1, 1, 21);
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  std::vector<uint8_t> buffer(4096);
  const ZELM_RECT ok{0, 0, 12, 6};
  // The first three rectangles are empty or inverted. The next two have a side of 2^32 - 1, which
  // overflows if right - left or bottom - top is computed in 32 bits. The last two are good
  // rectangles with refused formats.
  const struct {
    ZELM_RECT rect;
    int32_t format;
    int32_t result;
  } cases[] = {
      {{0, 0, 0, 6}, ZELM_COLOR_GRAY8, ZEL_ERR_PARAM},
      {{5, 0, 4, 6}, ZELM_COLOR_GRAY8, ZEL_ERR_PARAM},
      {{0, 3, 12, 3}, ZELM_COLOR_GRAY8, ZEL_ERR_PARAM},
      {{INT32_MIN, 0, INT32_MAX, 1}, ZELM_COLOR_RGB24, ZEL_ERR_IMAGETOOWIDE},
      {{0, INT32_MIN, 40000, INT32_MAX}, ZELM_COLOR_RGB24, ZEL_ERR_IMAGETOOLONG},
      {{0, 0, 12, 6}, 0x1000000, ZEL_ERR_COLOR},
      {{0, 0, 12, 6}, 0x7400000, ZEL_ERR_COLOR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZelmRectGetEx(page, s, 0, &c.rect, buffer.data(), 0, 0, c.format), c.result)
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
  }
  EXPECT_EQ(ZelmRectGetEx(page, s, 0, nullptr, buffer.data(), 0, 0, 0), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelmRectGetEx(page, s, 0, &ok, nullptr, 0, 0, 0), ZEL_ERR_PARAM);
  // The settings object has set 0 alone, so set 1 is refused.
  EXPECT_EQ(ZelmRectGetEx(page, s, 1, &ok, buffer.data(), 0, 0, 0), ZEL_ERR_PARAM);

  PageHandle empty;  // no data
  EXPECT_EQ(ZelmRectGetEx(empty, s, 0, &ok, buffer.data(), 0, 0, 0), ZEL_ERR_NOTREADY);
  PageHandle unusual;  // a layout the library stores but cannot render
  // Four 16-bit samples fill the 8 bytes stored below, so the page ends normally and the refusal
  // comes from rendering.
  Describe(unusual, 4, 16, 1, 1);
  ASSERT_EQ(ZelmPageStore(unusual, buffer.data(), 8), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageEnd(unusual), ZEL_SUCCESS);
  EXPECT_EQ(ZelmRectGetEx(unusual, s, 0, &ok, buffer.data(), 0, 0, 0), ZEL_ERR_COLOR);
}

// Huge scales give huge output coordinates, which are refused once they leave 32 bits.
TEST(RenderArgumentsTest, AbsurdScales) {
  const reference::Page model = RandomPage(40000, 1, 1, 1, 0, 22);
  PageHandle page;
  Load(page, model);
  SettingsHandle s;
  // The scaled page would be 40000 x 65535 = 2621400000 pixels wide, above INT32_MAX, so even a
  // rectangle of 8 pixels at its left edge is refused.
  s.Set(TAG_SCALE_X, Packed(65535, 1));
  uint8_t out[16];
  const ZELM_RECT r{0, 0, 8, 1};
  EXPECT_EQ(ZelmRectGetEx(page, s, 0, &r, out, 0, 0, 0), ZEL_ERR_IMAGETOOWIDE);
  s.Set(TAG_SCALE_X, Packed(1, 65535));  // a whole row becomes one pixel
  const ZELM_RECT one{0, 0, 1, 1};
  EXPECT_EQ(ZelmRectGetEx(page, s, 0, &one, out, 0, 0, ZELM_COLOR_GRAY8), ZEL_SUCCESS);
}

}  // namespace

namespace {
// A page an application keeps in a global is released after main returns, when the library's
// own statics have already been torn down if they are ever torn down.
struct PageKeptPastMain {
  int32_t page = 0;
  // Runs during exit, after the tests have reported, so trouble here shows as a crash of the
  // program and not as a failed test. A page of 0 means the test that fills it did not run, and
  // nothing is released.
  ~PageKeptPastMain() {
    if (page != 0) ZelmPageFree(page);
  }
} g_pageKeptPastMain;
}  // namespace

TEST(Lifetime, APageReleasedDuringExitIsSafe) {
  // The test only creates the page; the release it is about happens in the destructor of the
  // global. The handle must be other than 0, or that destructor would skip it.
  ASSERT_GE(ZelmPageNew(&g_pageKeptPastMain.page), 0);
  EXPECT_GT(g_pageKeptPastMain.page, 0);
}
