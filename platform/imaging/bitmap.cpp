/*
 * Holds pixel rows, owned or supplied by the caller, and gives access to them through locks,
 * single-pixel calls and PNG files. Rows are addressed from scan0_ with a signed stride, so the
 * same code serves both row orders. A lock in another format works on a separate buffer, converted
 * through an intermediate row in blue, green, red, alpha order, and what is written there reaches
 * the bitmap only on unlock. Loading a PNG checks the chunk lengths first, lets libpng decode
 * straight into the new bitmap's rows, then reads the resolution in a separate pass.
 */
#include "platform/imaging/bitmap.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/imaging/pixel_rows.h"
#include "platform/imaging/png_io.h"

namespace Zelkit::Platform {

// Keeps what UnlockBits needs to finish a lock. The rectangle and format are taken from here and
// not from the caller's BitmapData, so changes to that struct's size or pointer have no effect on
// the write-back; only its Reserved id is compared.
struct Bitmap::Lock {
  intptr_t id;
  Rectangle rect;
  ImageLockMode mode;
  Platform::PixelFormat format;
  std::unique_ptr<uint8_t[]> converted;  // null when the rows are reached in place
  int convertedStride = 0;
};

namespace {

constexpr uint32_t kStandard16[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFF808080,
    0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

ColorPalette DefaultPalette(PixelFormat format) {
  ColorPalette palette;
  switch (format) {
    case PixelFormat::Format1bppIndexed:
      palette.Flags = ColorPalette::GrayScale;
      palette.Entries = {Color::FromArgb(0xFF000000), Color::FromArgb(0xFFFFFFFF)};
      break;
    case PixelFormat::Format4bppIndexed:
      for (uint32_t argb : kStandard16) palette.Entries.push_back(Color::FromArgb(argb));
      break;
    case PixelFormat::Format8bppIndexed:
      // The 16 standard colours, a 6 x 6 x 6 colour cube, then 24 greys.
      palette.Flags = ColorPalette::Halftone;
      // 16 + 216 + 24 colours make exactly 256 entries, one for each 8-bit index.
      for (uint32_t argb : kStandard16) palette.Entries.push_back(Color::FromArgb(argb));
      // Steps of 51 spread six levels evenly from 0 to 255. Blue varies fastest, so the cube
      // colour r, g, b sits at index 16 + 36 * r + 6 * g + b.
      for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
          for (int b = 0; b < 6; ++b)
            palette.Entries.push_back(Color::FromArgb(r * 51, g * 51, b * 51));
        }
      }
      for (int i = 1; i <= 24; ++i) {
        // Dividing by 25 leaves out pure black and white, which the palette already has: i = 1
        // gives 10 and i = 24 gives 244.
        const int v = i * 255 / 25;
        palette.Entries.push_back(Color::FromArgb(v, v, v));
      }
      break;
    default:
      break;
  }
  return palette;
}

void CheckFormat(PixelFormat format) {
  if (!IsSupportedPixelFormat(format)) throw std::invalid_argument("unsupported pixel format");
}

// Bytes of a padded row, refusing sizes whose rows or whole image do not fit.
int RowBytes(int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("bitmap size must be positive");
  const int64_t row = PixelRows::AlignedBytes(format, width);
  // The division tests row * height against the limit without a multiplication that could
  // overflow. Callers can then compute row offsets and the allocation size directly.
  if (row > std::numeric_limits<int>::max() ||
      row > std::numeric_limits<ptrdiff_t>::max() / height) {
    throw std::invalid_argument("bitmap too large");
  }
  return static_cast<int>(row);
}

// Tests bit 0 of the mode, as HasWrite tests bit 1, so a mode value of 3 passes both.
bool HasRead(ImageLockMode mode) {
  return (static_cast<int>(mode) & 1) != 0;
}
bool HasWrite(ImageLockMode mode) {
  return (static_cast<int>(mode) & 2) != 0;
}

}  // namespace

Bitmap::Bitmap(int width, int height, Platform::PixelFormat format, RowOrder order) {
  CheckFormat(format);
  const int row = RowBytes(width, height, format);
  const size_t bytes = static_cast<size_t>(row) * static_cast<size_t>(height);
  // The empty parentheses value-initialise the array; without them the pixels would start out
  // indeterminate.
  owned_.reset(new uint8_t[bytes]());
  width_ = width;
  height_ = height;
  format_ = format;
  if (order == RowOrder::TopDown) {
    stride_ = row;
    scan0_ = owned_.get();
  } else {
    // The top row is the last one in memory. With rows of 12 bytes and a height of 3, scan0_
    // points at offset 24 and stride_ is -12, so RowAt(2) arrives at offset 0.
    stride_ = -row;
    scan0_ = owned_.get() + static_cast<size_t>(row) * static_cast<size_t>(height - 1);
  }
  palette_ = DefaultPalette(format);
}

Bitmap::Bitmap(int width, int height, int stride, Platform::PixelFormat format, void* scan0) {
  CheckFormat(format);
  // Called for its size checks alone; the padded length it returns is not needed, as the caller's
  // stride sets the row distance.
  RowBytes(width, height, format);
  if (scan0 == nullptr) throw std::invalid_argument("scan0");
  // Widening before abs matters for the smallest int, whose positive counterpart does not fit in
  // an int.
  const int64_t magnitude = std::abs(static_cast<int64_t>(stride));
  if (magnitude < PixelRows::PackedBytes(format, width)) {
    throw std::invalid_argument("stride too small for the row");
  }
  width_ = width;
  height_ = height;
  format_ = format;
  stride_ = stride;
  // owned_ stays null, so the destructor leaves the caller's memory alone.
  scan0_ = static_cast<uint8_t*>(scan0);
  palette_ = DefaultPalette(format);
}

Bitmap::Bitmap(Bitmap&& other) noexcept {
  *this = std::move(other);
}

// The source ends up with no size and no rows. An open lock moves along with its id, so its
// BitmapData must then be passed to the new object's UnlockBits.
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = std::exchange(other.format_, Platform::PixelFormat::Undefined);
    stride_ = std::exchange(other.stride_, 0);
    scan0_ = std::exchange(other.scan0_, nullptr);
    // Moving the array keeps its address, so scan0_ and a Scan0 already handed out by a lock stay
    // valid. Any array this object owned before is freed here.
    owned_ = std::move(other.owned_);
    xDpi_ = other.xDpi_;
    yDpi_ = other.yDpi_;
    palette_ = std::move(other.palette_);
    lock_ = std::move(other.lock_);
    lockCount_ = other.lockCount_;
  }
  return *this;
}

Bitmap::~Bitmap() = default;

Bitmap Bitmap::Clone() const {
  Bitmap copy(width_, height_, format_);
  const size_t bytes = static_cast<size_t>(PixelRows::PackedBytes(format_, width_));
  // Copies row by row because the two strides can differ in size and sign. Only the packed bytes
  // are taken, so padding in the copy stays zero.
  for (int y = 0; y < height_; ++y) std::memcpy(copy.RowAt(y), RowAt(y), bytes);
  copy.palette_ = palette_;
  copy.xDpi_ = xDpi_;
  copy.yDpi_ = yDpi_;
  return copy;
}

void Bitmap::SetResolution(float xDpi, float yDpi) {
  // The negated comparisons also refuse NaN, for which a plain "<= 0" test would be false.
  if (!(xDpi > 0) || !(yDpi > 0) || !std::isfinite(xDpi) || !std::isfinite(yDpi)) {
    throw std::invalid_argument("resolution must be positive");
  }
  xDpi_ = xDpi;
  yDpi_ = yDpi;
}

std::vector<uint32_t> Bitmap::PaletteArgb() const {
  std::vector<uint32_t> argb;
  argb.reserve(palette_.Entries.size());
  for (const Color& c : palette_.Entries) argb.push_back(c.Argb());
  return argb;
}

BitmapData Bitmap::LockBits(const Rectangle& rect, ImageLockMode mode,
                            Platform::PixelFormat format) {
  if (lock_) throw std::logic_error("bitmap is already locked");
  if (mode != ImageLockMode::ReadOnly && mode != ImageLockMode::WriteOnly &&
      mode != ImageLockMode::ReadWrite) {
    throw std::invalid_argument("lock mode");
  }
  if (rect.Width <= 0 || rect.Height <= 0 || !Rectangle(0, 0, width_, height_).Contains(rect)) {
    throw std::invalid_argument("rectangle outside the bitmap");
  }
  CheckFormat(format);
  auto lock = std::make_unique<Lock>();
  // Ids start at 1 and rise with each attempt, so a default BitmapData, whose Reserved is 0, does
  // not match a lock.
  lock->id = ++lockCount_;
  lock->rect = rect;
  lock->mode = mode;
  lock->format = format;

  BitmapData data;
  data.Width = rect.Width;
  data.Height = rect.Height;
  data.PixelFormat = format;
  data.Reserved = lock->id;
  if (format == format_) {
    // Scan0 can only address whole bytes. A 4-bit bitmap can be locked from x = 2 (bit 8, byte 1)
    // but not from x = 3 (bit 12).
    const int64_t bit = static_cast<int64_t>(rect.X) * GetPixelFormatSize(format);
    if (bit % 8 != 0) throw std::invalid_argument("locked rectangle must start on a byte");
    data.Stride = stride_;
    data.Scan0 = RowAt(rect.Y) + bit / 8;
  } else {
    if (IsIndexedPixelFormat(format)) {
      throw std::invalid_argument("an indexed bitmap is locked in its own format");
    }
    if (HasWrite(mode) && IsIndexedPixelFormat(format_)) {
      throw std::invalid_argument("an indexed bitmap cannot be written through another format");
    }
    const int row = RowBytes(rect.Width, rect.Height, format);
    // A write-only lock leaves this buffer zeroed, and the whole rectangle is still written back
    // on unlock. Pixels the caller does not set therefore end up as converted zeros, not as their
    // old values.
    lock->converted.reset(new uint8_t[static_cast<size_t>(row) * rect.Height]());
    lock->convertedStride = row;
    if (HasRead(mode)) {
      const std::vector<uint32_t> palette = PaletteArgb();
      std::vector<uint8_t> bgra(static_cast<size_t>(rect.Width) * 4);
      for (int y = 0; y < rect.Height; ++y) {
        // The source row is read from pixel rect.X on, while the buffer holds only the rectangle,
        // so its rows begin at the rectangle's left edge.
        PixelRows::ToBgra(RowAt(rect.Y + y), format_, rect.X, rect.Width, palette, bgra.data());
        PixelRows::FromBgra(bgra.data(), format, rect.Width,
                            lock->converted.get() + static_cast<size_t>(y) * row);
      }
    }
    data.Stride = row;
    data.Scan0 = lock->converted.get();
  }
  // Stored last, so that an exception from any check or allocation above leaves the bitmap
  // unlocked.
  lock_ = std::move(lock);
  return data;
}

void Bitmap::UnlockBits(const BitmapData& data) {
  if (!lock_ || data.Reserved != lock_->id)
    throw std::invalid_argument("not a lock of this bitmap");
  // Taking the lock out first ends it even if the row buffer below cannot be allocated. A
  // converted buffer is freed on return, so the caller's Scan0 must not be used after that.
  std::unique_ptr<Lock> lock = std::move(lock_);
  // An in-place lock has no buffer because the caller wrote straight into the rows, and a
  // read-only conversion is simply dropped.
  if (lock->converted && HasWrite(lock->mode)) {
    const Rectangle& rect = lock->rect;
    std::vector<uint8_t> bgra(static_cast<size_t>(rect.Width) * 4);
    // Neither format can be indexed here. LockBits refuses an indexed format for a converted lock,
    // so no palette is needed, and it refuses writes to an indexed bitmap this way, so a pixel of
    // format_ is not smaller than a byte.
    const std::vector<uint32_t> none;
    const int bytesPerPixel = GetPixelFormatSize(format_) / 8;
    for (int y = 0; y < rect.Height; ++y) {
      PixelRows::ToBgra(lock->converted.get() + static_cast<size_t>(y) * lock->convertedStride,
                        lock->format, 0, rect.Width, none, bgra.data());
      PixelRows::FromBgra(bgra.data(), format_, rect.Width,
                          RowAt(rect.Y + y) + static_cast<ptrdiff_t>(rect.X) * bytesPerPixel);
    }
  }
}

// Converts a one-pixel row. The palette is rebuilt as a new vector on each call, so reading many
// pixels costs less through a single LockBits.
Color Bitmap::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw std::out_of_range("pixel outside the bitmap");
  uint8_t bgra[4];
  PixelRows::ToBgra(RowAt(y), format_, x, 1, PaletteArgb(), bgra);
  return Color::FromArgb(uint32_t{bgra[3]} << 24 | uint32_t{bgra[2]} << 16 |
                         uint32_t{bgra[1]} << 8 | bgra[0]);
}

void Bitmap::SetPixel(int x, int y, Color color) {
  if (IsIndexedPixelFormat(format_)) throw std::logic_error("SetPixel on an indexed bitmap");
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw std::out_of_range("pixel outside the bitmap");
  const uint8_t bgra[4] = {color.B(), color.G(), color.R(), color.A()};
  PixelRows::FromBgra(bgra, format_, 1,
                      RowAt(y) + static_cast<ptrdiff_t>(x) * (GetPixelFormatSize(format_) / 8));
}

void Bitmap::SavePng(const std::string& path, int threads) const {
  PngImage image;
  image.threads = threads;
  image.width = width_;
  image.height = height_;
  image.xDpi = xDpi_;
  image.yDpi = yDpi_;
  std::vector<uint8_t> scratch;
  if (IsIndexedPixelFormat(format_)) {
    // The packing of indexed rows is PNG's own (most significant bits first).
    image.kind = PngImage::Kind::kPalette;
    image.bitDepth = GetPixelFormatSize(format_);
    // The PNG palette is filled to the full range of the bit depth, 16 entries for 4 bits. Indexes
    // beyond a shorter palette come out as opaque black, and surplus entries are left out.
    const size_t size = size_t{1} << image.bitDepth;
    for (size_t i = 0; i < size; ++i) {
      const uint32_t argb = i < palette_.Entries.size() ? palette_.Entries[i].Argb() : 0xFF000000u;
      image.paletteRgba.insert(image.paletteRgba.end(),
                               {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                                static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)});
    }
    image.row = [this](int y) -> const uint8_t* { return RowAt(y); };
  } else {
    const bool alpha = format_ == Platform::PixelFormat::Format32bppArgb;
    image.kind = alpha ? PngImage::Kind::kRgba : PngImage::Kind::kRgb;
    const int channels = alpha ? 4 : 3;
    // One block holds two rows of four bytes per pixel: the BGRA row in front and the PNG row
    // behind it. A width of 100 takes 800 bytes, with out at offset 400.
    scratch.resize(static_cast<size_t>(width_) * 4 * 2);
    uint8_t* bgra = scratch.data();
    uint8_t* out = scratch.data() + static_cast<size_t>(width_) * 4;
    const std::vector<uint32_t> none;
    // The lambda copies bgra and out as pointers into scratch, so scratch must not be resized from
    // here on. Each call overwrites the row returned by the one before, which must be used up by
    // then.
    image.row = [=, this](int y) -> const uint8_t* {
      PixelRows::ToBgra(RowAt(y), format_, 0, width_, none, bgra);
      for (int x = 0; x < width_; ++x) {
        out[x * channels] = bgra[4 * x + 2];
        out[x * channels + 1] = bgra[4 * x + 1];
        out[x * channels + 2] = bgra[4 * x];
        if (alpha) out[x * channels + 3] = bgra[4 * x + 3];
      }
      return out;
    };
  }
  if (!WritePng(path, image)) {
    throw std::system_error(errno, std::generic_category(), "cannot write PNG " + path);
  }
}

namespace {

// The resolution a PNG file records in its pHYs chunk, in dots per inch; nullopt when it has
// none (or records only an aspect ratio). The chunk walk stops at the image data, where pHYs
// can no longer appear, and never reads past what the file holds.
std::optional<std::pair<float, float>> ReadPngResolution(const std::string& path) {
  // The "e" in the mode is the C library's close-on-exec flag, which keeps the descriptor from
  // leaking into programs the process starts.
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  const auto be32 = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  };
  std::optional<std::pair<float, float>> result;
  uint8_t header[8];
  // The 8-byte signature is only skipped, since FromPng calls this after libpng has decoded the
  // file.
  if (std::fread(header, 1, 8, file) == 8) {
    // The cap bounds the walk through a file with a very long run of small chunks before the image
    // data.
    for (int chunks = 0; chunks < 1000; ++chunks) {
      uint8_t chunk[8];
      if (std::fread(chunk, 1, 8, file) != 8) break;
      const uint32_t length = be32(chunk);
      if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || length > 0x7FFFFFFFu) break;
      if (std::memcmp(chunk + 4, "pHYs", 4) == 0) {
        uint8_t data[9];
        // The chunk holds pixels per unit for x and y, then a unit byte in which 1 means the
        // metre. A value of 3780 gives 3780 * 0.0254 = 96.012 dots per inch.
        if (length == 9 && std::fread(data, 1, 9, file) == 9 && data[8] == 1) {
          constexpr double kMetresPerInch = 0.0254;
          result = std::pair{static_cast<float>(be32(data) * kMetresPerInch),
                             static_cast<float>(be32(data + 4) * kMetresPerInch)};
        }
        break;
      }
      if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;  // data + CRC
    }
  }
  std::fclose(file);
  return result;
}

// Whether every chunk the PNG file announces fits in what is left of the file. libpng buffers
// an ancillary chunk whole at the length its header gives, so a damaged length would have it
// allocate up to 2 GB for a file of a few bytes; the file's own size is the sound bound.
bool ChunksFitInFile(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 8, SEEK_SET) != 0) return false;  // after the signature
  long at = 8;
  bool fits = true;
  for (;;) {
    unsigned char header[8];
    if (at + 8 > size || std::fread(header, 1, 8, file) != 8) break;  // libpng reports the end
    const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                            (uint32_t{header[2]} << 8) | uint32_t{header[3]};
    // The 12 covers the length, type and CRC fields of 4 bytes each: with 20 bytes left, a chunk
    // may carry at most 8 bytes of data. Adding in 64 bits keeps a length near 4 GB from wrapping
    // round to a small one.
    if (static_cast<int64_t>(length) + 12 > static_cast<int64_t>(size) - at) {
      fits = false;
      break;
    }
    if (std::memcmp(header + 4, "IEND", 4) == 0) break;
    at += 12 + static_cast<long>(length);
    if (std::fseek(file, at, SEEK_SET) != 0) break;
  }
  // libpng reads the signature itself, so the stream has to be back at its start.
  std::rewind(file);
  return fits;
}

}  // namespace

Bitmap Bitmap::FromPng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot open PNG " + path);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Builds the message, releases libpng's state and closes the file, then returns the exception
  // for the caller to throw. Neither image nor file may be used after it has run.
  const auto fail = [&](const std::string& what) {
    const std::string message = what + " " + path + ": " + image.message;
    png_image_free(&image);
    std::fclose(file);
    return std::runtime_error(message);
  };
  if (!ChunksFitInFile(file)) {
    // Closes the file directly, as libpng has not been started and has neither a message to add
    // nor state to free.
    std::fclose(file);
    throw std::runtime_error("not a readable PNG " + path +
                             ": a chunk runs past the end of the file");
  }
  if (!png_image_begin_read_from_stdio(&image, file)) throw fail("not a readable PNG");
  if (image.width > static_cast<png_uint_32>(std::numeric_limits<int>::max()) ||
      image.height > static_cast<png_uint_32>(std::numeric_limits<int>::max())) {
    throw fail("PNG too large");
  }
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  const png_uint_32 format = image.format;
  Platform::PixelFormat pixelFormat;
  std::vector<uint8_t> colormap;
  // The order of these tests matters. A palette image with transparent entries carries the alpha
  // flag as well and must stay indexed, grey with alpha becomes 32-bit, and only plain grey
  // reaches the last branch.
  if ((format & PNG_FORMAT_FLAG_COLORMAP) != 0) {
    pixelFormat = Platform::PixelFormat::Format8bppIndexed;
    // Must be set before the colormap is sized, because the size macro works from image.format: at
    // four bytes an entry, 16 entries need 64 bytes.
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    colormap.resize(PNG_IMAGE_COLORMAP_SIZE(image));
  } else if ((format & PNG_FORMAT_FLAG_ALPHA) != 0) {
    pixelFormat = Platform::PixelFormat::Format32bppArgb;
    image.format = PNG_FORMAT_BGRA;
  } else if ((format & PNG_FORMAT_FLAG_COLOR) != 0) {
    pixelFormat = Platform::PixelFormat::Format24bppRgb;
    image.format = PNG_FORMAT_BGR;
  } else {
    pixelFormat = Platform::PixelFormat::Format8bppIndexed;
    image.format = PNG_FORMAT_GRAY;
  }
  Bitmap bitmap;
  // libpng's state and the FILE have no destructors, so a size or memory exception from the
  // constructor has to release both before it travels on.
  try {
    bitmap = Bitmap(width, height, pixelFormat);
  } catch (...) {
    png_image_free(&image);
    std::fclose(file);
    throw;
  }
  // libpng counts the row stride in components, which equals bytes for the 8-bit formats chosen
  // above.
  if (!png_image_finish_read(&image, nullptr, bitmap.scan0_, bitmap.stride_,
                             colormap.empty() ? nullptr : colormap.data())) {
    throw fail("cannot decode PNG");
  }
  if (!colormap.empty()) {
    bitmap.palette_.Flags = 0;
    bitmap.palette_.Entries.clear();
    // Only the entries libpng reports are kept, so the palette may hold fewer than 256. The bytes
    // arrive as red, green, blue, alpha, while FromArgb takes alpha first.
    for (png_uint_32 i = 0; i < image.colormap_entries; ++i) {
      const uint8_t* c = &colormap[4 * i];
      bitmap.palette_.Entries.push_back(Color::FromArgb(c[3], c[0], c[1], c[2]));
      if (c[3] != 255) bitmap.palette_.Flags |= ColorPalette::HasAlpha;
    }
  } else if (pixelFormat == Platform::PixelFormat::Format8bppIndexed) {
    bitmap.palette_.Flags = ColorPalette::GrayScale;
    bitmap.palette_.Entries.clear();
    // Grey samples were decoded straight into the index bytes, so entry i has to be grey level i
    // for them to show correctly.
    for (int i = 0; i < 256; ++i) bitmap.palette_.Entries.push_back(Color::FromArgb(i, i, i));
  }
  png_image_free(&image);
  std::fclose(file);
  // Opens the file again by its path, now that the first handle is closed. Without a usable pHYs
  // chunk the bitmap keeps its default resolution.
  if (const auto dpi = ReadPngResolution(path); dpi && dpi->first > 0 && dpi->second > 0) {
    bitmap.SetResolution(std::round(dpi->first), std::round(dpi->second));
  }
  return bitmap;
}

}  // namespace Zelkit::Platform
