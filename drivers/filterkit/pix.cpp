/*
 * Turns a page's packed rows into a Leptonica picture and writes a picture back into the page's
 * rows. PixOf picks the depth from the page's form, then fills the picture row by row, and
 * StorePix runs the same path in reverse. Both ask Inverted for the polarity, so a page that was
 * flipped on the way in is flipped back on the way out as long as its photometric value stays the
 * same. GrayPixOf and BinaryPixOf derive the 8-bit and 1-bit forms from a picture.
 */
#include "drivers/filterkit/pix.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Zelkit::Filters {
namespace {

// Takes ownership of a raw Leptonica result. Leptonica reports failure as a null pointer, which
// becomes an exception here, so callers can use the result without testing it.
PixPtr Checked(PIX* pix) {
  if (pix == nullptr) throw std::runtime_error("The image library could not make the page.");
  return PixPtr(pix);
}

void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Whether the page's samples must be inverted to be Leptonica's (bi-level: 1 is black, as in
// white-is-zero pages; grey: 0 is black).
bool Inverted(const PageImage& image) {
  const bool zeroIsBlack = image.photometric != kWhiteIsZero;
  return image.IsBilevel() ? zeroIsBlack : !zeroIsBlack;
}

// Leptonica keeps rows as 32-bit words whose most significant byte is the first: on a
// little-endian machine the bytes of each word are swapped on the way in and out.
uint32_t Word(const uint8_t* p) {
  // The copy through memcpy allows `p` to have any alignment.
  uint32_t w;
  std::memcpy(&w, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
}

// Writes whole words first, then the leftover bytes as one zero-filled word. With 5 bytes, one
// word is copied, one byte remains, and the mask keeps 0xFF000000 of the second word.
void RowIn(const uint8_t* in, size_t bytes, l_uint32* out, bool invert) {
  const size_t whole = bytes / 4;
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0;
  for (size_t i = 0; i < whole; ++i) out[i] = Word(in + 4 * i) ^ flip;
  if (bytes % 4 != 0) {
    uint8_t tail[4] = {};
    std::memcpy(tail, in + 4 * whole, bytes % 4);
    // Padding beyond the row stays 0 (white for bi-level) whatever the inversion.
    const uint32_t valid = ~0u << (8 * (4 - bytes % 4));
    out[whole] = (Word(tail) ^ flip) & valid;
  }
}

void RowOut(const l_uint32* in, size_t bytes, uint8_t* out, bool invert) {
  const size_t whole = bytes / 4;
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0;
  for (size_t i = 0; i < whole; ++i) {
    const uint32_t w = in[i] ^ flip;
    const uint32_t stored = std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
    std::memcpy(out + 4 * i, &stored, 4);
  }
  // Leftover bytes are taken from the top of the word, by shifts of 24, 16 and 8, so no byte past
  // `bytes` is written.
  for (size_t k = 0; k < bytes % 4; ++k)
    out[4 * whole + k] = static_cast<uint8_t>(((in[whole] ^ flip) >> (24 - 8 * k)) & 0xFF);
}

}  // namespace

PixPtr PixOf(const PageImage& image) {
  QuietLeptonica();
  const size_t rowBytes = image.RowBytes();
  const bool color = image.IsRgb24();
  if (!color && !image.IsBilevel() && !image.IsGray8())
    throw std::runtime_error("The page's form is not one the filter reads.");
  // The new picture's memory is uninitialised; the loop below has to write each row completely.
  PixPtr pix = Checked(pixCreateNoInit(image.width, image.height, color ? 32 : image.bits));
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
  l_uint32* data = pixGetData(pix.get());
  const bool invert = Inverted(image);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.rows.data() + static_cast<size_t>(y) * rowBytes;
    l_uint32* out = data + static_cast<size_t>(y) * wpl;
    if (color) {
      for (int32_t x = 0; x < image.width; ++x, in += 3)
        composeRGBPixel(in[0], in[1], in[2], out + x);
    } else {
      // Inverting also sets the unused bits of the last byte, hence the mask below: at width 10 it
      // keeps the top 10 bits, 0xFFC00000.
      RowIn(in, rowBytes, out, invert);
      // Pixels past the width are white, whatever the row's padding held.
      if (image.IsBilevel() && image.width % 32 != 0)
        out[(image.width - 1) / 32] &= ~0u << (32 - image.width % 32);
    }
  }
  // Adding 0.5 rounds to the nearest whole number, and an unknown resolution of 0 stays 0.
  pixSetResolution(pix.get(), static_cast<l_int32>(image.xDpi + 0.5),
                   static_cast<l_int32>(image.yDpi + 0.5));
  return pix;
}

void StorePix(PixPtr pix, PageImage& image) {
  image.width = pixGetWidth(pix.get());
  image.height = pixGetHeight(pix.get());
  // Must follow the new width, since RowBytes depends on it; a quarter turn changes both
  // dimensions.
  const size_t rowBytes = image.RowBytes();
  image.rows.assign(rowBytes * static_cast<size_t>(image.height), 0);
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
  const bool invert = Inverted(image);
  for (int32_t y = 0; y < image.height; ++y) {
    const l_uint32* in = pixGetData(pix.get()) + static_cast<size_t>(y) * wpl;
    uint8_t* out = image.rows.data() + static_cast<size_t>(y) * rowBytes;
    if (image.IsRgb24()) {
      for (int32_t x = 0; x < image.width; ++x, out += 3) {
        l_int32 r, g, b;
        extractRGBValues(in[x], &r, &g, &b);
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(b);
      }
    } else {
      RowOut(in, rowBytes, out, invert);
      if (image.IsBilevel() && image.width % 8 != 0)
        out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - image.width % 8));
    }
  }
}

PixPtr GrayPixOf(PIX* pix) {
  // A clone is another reference to the same pixels, so writing to the result would also change
  // `pix`.
  if (pixGetDepth(pix) == 8) return Checked(pixClone(pix));
  if (pixGetDepth(pix) == 1) return Checked(pixConvert1To8(nullptr, pix, 255, 0));
  return Checked(pixConvertRGBToLuminance(pix));
}

PixPtr BinaryPixOf(PIX* pix) {
  if (pixGetDepth(pix) == 1) return Checked(pixClone(pix));
  PixPtr gray = GrayPixOf(pix);
  return Checked(pixThresholdToBinary(gray.get(), 128));
}

}  // namespace Zelkit::Filters
