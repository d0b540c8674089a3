/*
 * Checks how a bitmap stores, lends out and saves its pixels. Most tests lock a rectangle, read or
 * write raw bytes through Scan0 and Stride, unlock, and then look at the result by another way:
 * GetPixel, the caller's own memory or a second lock. Stride is signed and may be negative, so a
 * row is reached by adding it to Scan0 whatever the order in memory. The PNG tests write to
 * temporary files, read them back and delete them at the end.
 */
#include "platform/imaging/bitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/platform/png_reader.h"

namespace Zelkit::Platform {
namespace {

// The process id keeps test processes running at the same time from using each other's files.
// Within one process the same name gives the same path.
std::string TempPng(const std::string& name) {
  return ::testing::TempDir() + "zelkit-bmp-" + std::to_string(getpid()) + "-" + name + ".png";
}

TEST(BitmapTest, CallerMemoryWithNegativeStrideRunsBottomUp) {
  // Three rows of 4 bytes stored bottom-up: memory row 2 is the picture's top row.
  const int width = 4, height = 3, stride = 4;
  std::vector<uint8_t> memory(stride * height);
  // Memory rows 0, 1 and 2 are filled with 0, 10 and 20, so the value of a byte tells which row it
  // came from.
  for (int m = 0; m < height; ++m) std::memset(&memory[m * stride], 10 * m, stride);
  // With a negative stride the pointer given to the constructor is the picture's top row, which is
  // the last row in memory and not the start of the block.
  uint8_t* top = &memory[(height - 1) * stride];
  Bitmap bitmap(width, height, -stride, PixelFormat::Format8bppIndexed, top);

  const BitmapData data =
      bitmap.LockBits({0, 1, 4, 2}, ImageLockMode::ReadWrite, PixelFormat::Format8bppIndexed);
  EXPECT_EQ(data.Stride, -stride);
  EXPECT_EQ(data.Height, 2);
  const auto* rows = static_cast<uint8_t*>(data.Scan0);
  EXPECT_EQ(rows, &memory[1 * stride]);  // picture row 1 is memory row 1
  EXPECT_EQ(rows[data.Stride], 0);       // picture row 2 lies below it in the picture
  // Scan0 is at memory[4]; adding -4 + 3 gives memory[3], the last pixel of the bottom picture
  // row.
  static_cast<uint8_t*>(data.Scan0)[data.Stride + 3] = 77;
  bitmap.UnlockBits(data);
  // The write is visible in the caller's vector, so a lock in the bitmap's own format works on
  // that memory directly.
  EXPECT_EQ(memory[3], 77);

  // A row of 4 one-byte pixels does not fit into 3 bytes, whatever the sign of the stride.
  EXPECT_THROW(Bitmap(4, 3, -3, PixelFormat::Format8bppIndexed, top), std::invalid_argument);
  EXPECT_THROW(Bitmap(4, 3, 4, PixelFormat::Format8bppIndexed, nullptr), std::invalid_argument);
}

TEST(BitmapTest, OwnedBottomUpRowsAndSubRectangles) {
  Bitmap bitmap(20, 5, PixelFormat::Format1bppIndexed, Bitmap::RowOrder::BottomUp);
  // The rectangle starts at x = 8, a byte boundary at one bit per pixel, so Scan0 points at the
  // second byte of picture row 2.
  BitmapData data =
      bitmap.LockBits({8, 2, 12, 3}, ImageLockMode::WriteOnly, PixelFormat::Format1bppIndexed);
  EXPECT_EQ(data.Stride, -4);                   // 20 bits padded to 4 bytes, rows upward in memory
  static_cast<uint8_t*>(data.Scan0)[0] = 0x80;  // pixel (8, 2)
  // The leftmost pixel is the highest bit, so 0x01 is the last of pixels 8 to 15. Two strides of
  // -4 lead to picture row 2 + 2 = 4.
  static_cast<uint8_t*>(data.Scan0)[2 * data.Stride] = 0x01;  // pixel (15, 4)
  bitmap.UnlockBits(data);
  // A set bit is index 1, which is white in the default two-colour palette; the untouched
  // neighbour below reads as index 0, black.
  EXPECT_EQ(bitmap.GetPixel(8, 2), Color::FromArgb(255, 255, 255));
  EXPECT_EQ(bitmap.GetPixel(15, 4), Color::FromArgb(255, 255, 255));
  EXPECT_EQ(bitmap.GetPixel(9, 2), Color::FromArgb(0, 0, 0));
}

TEST(BitmapTest, LockingRulesAreEnforced) {
  Bitmap bitmap(16, 4, PixelFormat::Format4bppIndexed);
  // Unlocks at once, so a lock that succeeds unexpectedly does not stay open and upset the checks
  // that follow.
  const auto lock = [&](Rectangle r, ImageLockMode mode, PixelFormat f) {
    bitmap.UnlockBits(bitmap.LockBits(r, mode, f));
  };
  const auto read = ImageLockMode::ReadOnly;
  // Two pixels share a byte at 4 bits each, so a rectangle starting at x = 1 would begin in the
  // middle of a byte. The lock at x = 2 further down is accepted.
  EXPECT_THROW(lock({1, 0, 2, 2}, read, PixelFormat::Format4bppIndexed), std::invalid_argument);
  EXPECT_THROW(lock({0, 0, 17, 1}, read, PixelFormat::Format4bppIndexed), std::invalid_argument);
  EXPECT_THROW(lock({0, 0, 0, 1}, read, PixelFormat::Format4bppIndexed), std::invalid_argument);
  // INT32_MAX + 8 does not fit into 32 bits. A bounds check that simply added x and width could
  // wrap round and accept this rectangle.
  EXPECT_THROW(lock({INT32_MAX, 0, 8, 1}, read, PixelFormat::Format4bppIndexed),
               std::invalid_argument);
  EXPECT_THROW(lock({0, 0, 1, 1}, read, PixelFormat::Format8bppIndexed), std::invalid_argument);
  // Colours cannot be written back into an indexed bitmap through an RGB lock. Reading is
  // different: the next test reads indexed pixels as 32-bit colours.
  EXPECT_THROW(lock({0, 0, 1, 1}, ImageLockMode::WriteOnly, PixelFormat::Format24bppRgb),
               std::invalid_argument);
  EXPECT_THROW(lock({0, 0, 1, 1}, static_cast<ImageLockMode>(4), PixelFormat::Format4bppIndexed),
               std::invalid_argument);

  const BitmapData data = bitmap.LockBits({2, 0, 2, 2}, read, PixelFormat::Format4bppIndexed);
  // One lock at a time: even a rectangle that overlaps no pixel of the open one is refused until
  // UnlockBits.
  EXPECT_THROW(bitmap.LockBits({0, 0, 1, 1}, read, PixelFormat::Format4bppIndexed),
               std::logic_error);
  BitmapData forged = data;
  // Reserved ties the data to its lock. A changed value is refused without ending the lock, so the
  // genuine data can still be unlocked afterwards.
  forged.Reserved += 1;
  EXPECT_THROW(bitmap.UnlockBits(forged), std::invalid_argument);
  bitmap.UnlockBits(data);
  // The lock was closed by the line before, so its data has become invalid.
  EXPECT_THROW(bitmap.UnlockBits(data), std::invalid_argument);
}

TEST(BitmapTest, LockingInAnotherFormatConverts) {
  Bitmap indexed(3, 2, PixelFormat::Format8bppIndexed);
  ColorPalette palette = indexed.Palette();
  palette.Entries[5] = Color::FromArgb(255, 1, 2, 3);
  // The palette was changed in a local copy; the bitmap takes the new entry 5 from this call.
  indexed.SetPalette(palette);
  BitmapData rows =
      indexed.LockBits({0, 0, 3, 2}, ImageLockMode::WriteOnly, PixelFormat::Format8bppIndexed);
  // One stride down and two bytes in: pixel (2, 1) gets index 5.
  static_cast<uint8_t*>(rows.Scan0)[rows.Stride + 2] = 5;
  indexed.UnlockBits(rows);
  const BitmapData argb =
      indexed.LockBits({2, 1, 1, 1}, ImageLockMode::ReadOnly, PixelFormat::Format32bppArgb);
  const auto* p = static_cast<uint8_t*>(argb.Scan0);
  // Index 5 is looked up in the palette as (255, 1, 2, 3) and comes out with blue first in memory.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{3, 2, 1, 255}));  // B, G, R, A
  indexed.UnlockBits(argb);

  Bitmap color(2, 2, PixelFormat::Format32bppArgb, Bitmap::RowOrder::BottomUp);
  BitmapData bgr =
      color.LockBits({1, 0, 1, 2}, ImageLockMode::ReadWrite, PixelFormat::Format24bppRgb);
  // The bitmap is stored bottom-up, but the rows lent out for a converted lock run downwards, so
  // the sign of Stride may differ from that of a lock in the bitmap's own format.
  EXPECT_GT(bgr.Stride, 0);
  uint8_t* q = static_cast<uint8_t*>(bgr.Scan0) + bgr.Stride;
  q[0] = 30, q[1] = 20, q[2] = 10;
  // The converted pixels go back into the bitmap here. The 24-bit form has no alpha, so the
  // written pixel becomes opaque.
  color.UnlockBits(bgr);
  EXPECT_EQ(color.GetPixel(1, 1), Color::FromArgb(255, 10, 20, 30));
  // Pixel (0, 1) lies outside the locked column and keeps its initial value with alpha 0; writing
  // back must not touch it.
  EXPECT_EQ(color.GetPixel(0, 1), Color::FromArgb(0u));
}

TEST(BitmapTest, DefaultsPalettesAndResolution) {
  const struct {
    PixelFormat format;
    size_t entries;
    int flags;
  } cases[] = {
      {PixelFormat::Format1bppIndexed, 2, ColorPalette::GrayScale},
      {PixelFormat::Format4bppIndexed, 16, 0},
      {PixelFormat::Format8bppIndexed, 256, ColorPalette::Halftone},
      {PixelFormat::Format24bppRgb, 0, 0},
  };
  for (const auto& c : cases) {
    const Bitmap bitmap(3, 3, c.format);
    EXPECT_EQ(bitmap.Palette().Entries.size(), c.entries);
    EXPECT_EQ(bitmap.Palette().Flags, c.flags);
  }
  Bitmap bitmap(1, 1, PixelFormat::Format1bppIndexed);
  EXPECT_EQ(bitmap.Palette().Entries[0], Color::FromArgb(0, 0, 0));
  EXPECT_FLOAT_EQ(bitmap.HorizontalResolution(), 96.0f);
  // A fractional resolution is kept as given and not rounded to a whole number.
  bitmap.SetResolution(96.7f, 300.0f);
  EXPECT_FLOAT_EQ(bitmap.HorizontalResolution(), 96.7f);
  EXPECT_FLOAT_EQ(bitmap.VerticalResolution(), 300.0f);
  EXPECT_THROW(bitmap.SetResolution(0, 300), std::invalid_argument);
  EXPECT_THROW(Bitmap(0, 1), std::invalid_argument);
  EXPECT_THROW(Bitmap(1, 1, static_cast<PixelFormat>(0x101004)), std::invalid_argument);
  // One row would need 2^30 * 4 = 2^32 bytes, more than a 32-bit size can hold, so the size has to
  // be checked before memory is requested.
  EXPECT_THROW(Bitmap(1 << 30, 8, PixelFormat::Format32bppArgb), std::invalid_argument);
  // Single pixels of an indexed bitmap cannot be set by colour; the tests write their indexes
  // through LockBits.
  EXPECT_THROW(bitmap.SetPixel(0, 0, Color::Red()), std::logic_error);
  EXPECT_THROW(bitmap.GetPixel(1, 0), std::out_of_range);
}

TEST(BitmapTest, PngRoundTripKeepsPixelsPaletteAndTransparency) {
  Bitmap color(3, 2, PixelFormat::Format24bppRgb, Bitmap::RowOrder::BottomUp);
  color.SetPixel(0, 0, Color::FromArgb(255, 0, 0));
  color.SetPixel(2, 1, Color::FromArgb(1, 2, 3));
  Bitmap bilevel(10, 2, PixelFormat::Format1bppIndexed);
  BitmapData rows =
      bilevel.LockBits({0, 0, 10, 2}, ImageLockMode::WriteOnly, PixelFormat::Format1bppIndexed);
  // Byte 1 of the row holds pixels 8 to 15, and 0x40 is the second highest bit, hence x = 9.
  static_cast<uint8_t*>(rows.Scan0)[rows.Stride + 1] = 0x40;  // pixel (9, 1) white
  bilevel.UnlockBits(rows);
  Bitmap alpha(2, 1, PixelFormat::Format32bppArgb);
  alpha.SetPixel(1, 0, Color::FromArgb(128, 10, 20, 30));

  // Covers a bottom-up colour image, a two-colour palette image whose width is no multiple of 8,
  // and partial transparency beside a fully transparent pixel.
  for (const Bitmap* bitmap : {&color, &bilevel, &alpha}) {
    const std::string path = TempPng("roundtrip");
    bitmap->SavePng(path);
    Testing::RgbaImage image;
    // The file is read by the test's own reader as well as by FromPng, so an error that saving and
    // loading share, such as swapped colours, cannot cancel itself out.
    ASSERT_TRUE(Testing::ReadPngRgba(path, &image));
    const Bitmap back = Bitmap::FromPng(path);
    ASSERT_EQ(back.Width(), bitmap->Width());
    for (int y = 0; y < bitmap->Height(); ++y) {
      for (int x = 0; x < bitmap->Width(); ++x) {
        const Color expected = bitmap->GetPixel(x, y);
        const uint8_t* got = image.At(x, y);
        // The reader delivers red, green, blue, alpha, while FromArgb expects alpha first.
        EXPECT_EQ(Color::FromArgb(got[3], got[0], got[1], got[2]), expected) << x << "," << y;
        EXPECT_EQ(back.GetPixel(x, y), expected) << x << "," << y;
      }
    }
    unlink(path.c_str());
  }
}

TEST(BitmapTest, PngKeepsTheResolution) {
  Bitmap bitmap(4, 4, PixelFormat::Format24bppRgb);
  const std::string path = TempPng("resolution");
  // Two different values, so that exchanging the axes would be noticed.
  bitmap.SetResolution(300, 150);
  bitmap.SavePng(path);
  Bitmap back = Bitmap::FromPng(path);
  // PNG's physical size field counts whole pixels per metre: 300 dpi becomes 11811, which converts
  // back to about 299.9994. The exact comparison therefore demands more than a plain conversion.
  EXPECT_EQ(back.HorizontalResolution(), 300);
  EXPECT_EQ(back.VerticalResolution(), 150);
  unlink(path.c_str());
}

TEST(BitmapTest, PngErrorsAreReportedAndLeaveNoFile) {
  const Bitmap bitmap(2, 2, PixelFormat::Format24bppRgb);
  EXPECT_THROW(bitmap.SavePng(::testing::TempDir() + "no-such-dir/x.png"), std::system_error);
  EXPECT_THROW(Bitmap::FromPng(TempPng("missing")), std::system_error);
  const std::string garbage = TempPng("garbage");
  FILE* file = std::fopen(garbage.c_str(), "wb");
  // The text starts with the genuine PNG signature, so the failure has to come from what follows
  // it and not from the signature check.
  std::fputs("\x89PNG\r\n\x1a\n this is not a PNG", file);
  std::fclose(file);
  EXPECT_THROW(Bitmap::FromPng(garbage), std::runtime_error);
  unlink(garbage.c_str());
}

// A chunk whose length runs past the end of the file is refused before libpng would buffer
// it whole (here 1.5 GB for a file of 60 bytes).
TEST(BitmapTest, APngChunkLongerThanTheFileIsRefusedWithoutReadingIt) {
  const std::string path = TempPng("long-chunk");
  ASSERT_NO_THROW(Bitmap(2, 2, PixelFormat::Format24bppRgb).SavePng(path));
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A chunk takes 12 bytes besides its data: length, type and checksum of 4 each. IHDR has 13
  // bytes of data, so the next chunk begins at byte 33.
  const size_t afterHeader = 8 + 12 + 13;  // signature, IHDR
  ASSERT_GT(bytes.size(), afterHeader);
  // The length bytes 5d 00 00 25 are big-endian and announce 1,560,281,125 bytes. The count 13
  // covers length, type and "date" with its zero; without it the string would end at the first
  // zero byte.
  bytes.insert(afterHeader, std::string("\x5d\x00\x00\x25tEXtdate\0", 13));
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before FromPng opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  try {
    (void)Bitmap::FromPng(path);
    ADD_FAILURE() << "a chunk longer than the file was read";
  } catch (const std::runtime_error& error) {
    // The message is checked too, because other damage to a PNG also raises std::runtime_error and
    // would not prove that the length was the reason.
    EXPECT_NE(std::string(error.what()).find("runs past the end of the file"), std::string::npos)
        << error.what();
  }
  unlink(path.c_str());
}

}  // namespace
}  // namespace Zelkit::Platform
