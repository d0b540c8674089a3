// Bitmaps: width x height pixels in one of the supported pixel formats, with a palette for
// the indexed formats and a resolution. Pixels are reached by locking a rectangle of rows.
// Rows are `stride` bytes apart; a negative stride means the rows run bottom-up in memory
// (the first row is the top one, the next one lies below it in the picture and before it in
// memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/color.h"
#include "platform/imaging/geometry.h"
#include "platform/imaging/pixel_format.h"

namespace Zelkit::Platform {

// A palette as a bitmap hands it out: a copy that is read, changed and assigned back.
struct ColorPalette {
  enum PaletteFlags : int { HasAlpha = 1, GrayScale = 2, Halftone = 4 };

  int Flags = 0;
  std::vector<Color> Entries;
};

// A locked rectangle: Scan0 is its top row, Stride the distance to the row below.
struct BitmapData {
  int Width = 0;
  int Height = 0;
  int Stride = 0;
  Platform::PixelFormat PixelFormat = Platform::PixelFormat::Undefined;
  void* Scan0 = nullptr;
  intptr_t Reserved = 0;  // identifies the lock for UnlockBits
};

class Bitmap {
 public:
  enum class RowOrder { TopDown, BottomUp };

  static constexpr float kDefaultResolution = 96.0f;

  // A bitmap that owns its pixels, cleared to 0, with the default palette of its format
  // (1 bit: black, white; 4 bits: the 16 standard colours; 8 bits: a halftone palette).
  // Rows are padded to 4 bytes. Throws std::invalid_argument for a size that is not positive
  // or too large, or an unsupported format; std::bad_alloc when memory is short.
  Bitmap(int width, int height,
         Platform::PixelFormat format = Platform::PixelFormat::Format32bppArgb,
         RowOrder order = RowOrder::TopDown);
  // A bitmap over caller memory: `scan0` is the top row, `stride` (negative: bottom-up) the
  // distance to the next row; |stride| must hold a row. The caller keeps the memory alive.
  Bitmap(int width, int height, int stride, Platform::PixelFormat format, void* scan0);

  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap();

  // A copy that owns its pixels (top-down), with the same format, palette and resolution.
  Bitmap Clone() const;

  // Reads a PNG file: grey images become 8-bit indexed with a grey-scale palette, palette
  // images 8-bit indexed with their colours, colour images 24-bit, images with transparency
  // 32-bit ARGB. Throws std::system_error when the file cannot be opened, std::runtime_error
  // when it is not a readable PNG.
  static Bitmap FromPng(const std::string& path);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Platform::Size Size() const { return {width_, height_}; }
  Platform::PixelFormat PixelFormat() const { return format_; }

  // Dots per inch; 96 until set.
  float HorizontalResolution() const { return xDpi_; }
  float VerticalResolution() const { return yDpi_; }
  // Throws std::invalid_argument unless both are positive and finite.
  void SetResolution(float xDpi, float yDpi);

  ColorPalette Palette() const { return palette_; }
  void SetPalette(const ColorPalette& palette) { palette_ = palette; }

  // Locks `rect` (inside the bitmap, not empty) for reading, writing or both, in `format`.
  // In the bitmap's own format the rows are reached in place, with the bitmap's stride; the
  // left edge must then start on a byte. In another format (24- or 32-bit only) the rows are
  // converted into a buffer (and back on unlock when writing; an indexed bitmap can only be
  // read that way). One lock at a time: a second one throws std::logic_error.
  BitmapData LockBits(const Rectangle& rect, ImageLockMode mode, Platform::PixelFormat format);
  // Ends the lock that `data` came from; throws std::invalid_argument for any other data.
  void UnlockBits(const BitmapData& data);

  // One pixel (x, y inside the bitmap, else std::out_of_range). SetPixel refuses indexed
  // formats with std::logic_error.
  Color GetPixel(int x, int y) const;
  void SetPixel(int x, int y, Color color);

  // Writes the bitmap as PNG (indexed formats with their palette, resolution as physical
  // size), replacing `path` only when complete; `threads` may deflate it at once (the bytes are
  // the same for any number). Throws std::system_error on failure.
  void SavePng(const std::string& path, int threads = 1) const;

 private:
  friend class Graphics;  // reads rows in place while drawing
  struct Lock;

  Bitmap() = default;
  uint8_t* RowAt(int y) const { return scan0_ + static_cast<ptrdiff_t>(y) * stride_; }
  std::vector<uint32_t> PaletteArgb() const;

  int width_ = 0;
  int height_ = 0;
  Platform::PixelFormat format_ = Platform::PixelFormat::Undefined;
  int stride_ = 0;
  uint8_t* scan0_ = nullptr;
  std::unique_ptr<uint8_t[]> owned_;
  float xDpi_ = kDefaultResolution;
  float yDpi_ = kDefaultResolution;
  ColorPalette palette_;
  std::unique_ptr<Lock> lock_;
  intptr_t lockCount_ = 0;
};

}  // namespace Zelkit::Platform
