#include "drivers/filterkit/pix.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Zelkit::Filters {
namespace {

PixPtr Checked(PIX* pix) {
  if (pix == nullptr) throw std::runtime_error("The image library could not make the page.");
  return PixPtr(pix);
}

// Whether the page's 0 samples are black.
bool ZeroIsBlack(const PageImage& image) {
  return image.photometric != kWhiteIsZero;
}

}  // namespace

void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

PixPtr PixOf(const PageImage& image) {
  QuietLeptonica();
  const size_t rowBytes = image.RowBytes();
  if (image.IsRgb24()) {
    PixPtr pix = Checked(pixCreate(image.width, image.height, 32));
    for (int32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = image.rows.data() + static_cast<size_t>(y) * rowBytes;
      l_uint32* out = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
      for (int32_t x = 0; x < image.width; ++x, in += 3)
        composeRGBPixel(in[0], in[1], in[2], out + x);
    }
    pixSetResolution(pix.get(), static_cast<l_int32>(image.xDpi + 0.5),
                     static_cast<l_int32>(image.yDpi + 0.5));
    return pix;
  }
  if (!image.IsBilevel() && !image.IsGray8())
    throw std::runtime_error("The page's form is not one the filter reads.");
  PixPtr pix = Checked(pixCreate(image.width, image.height, image.bits));
  // Leptonica keeps rows as 32-bit words whose most significant byte comes first.
  const size_t wordsPerLine = static_cast<size_t>(pixGetWpl(pix.get()));
  auto* bytes = reinterpret_cast<uint8_t*>(pixGetData(pix.get()));
  for (int32_t y = 0; y < image.height; ++y)
    std::memcpy(bytes + static_cast<size_t>(y) * wordsPerLine * 4,
                image.rows.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
  pixEndianByteSwap(pix.get());
  // Bi-level: 1 is black in Leptonica, as with white-is-zero; grey: 0 is black.
  const bool invert = image.IsBilevel() ? ZeroIsBlack(image) : !ZeroIsBlack(image);
  if (invert) pixInvert(pix.get(), pix.get());
  pixSetResolution(pix.get(), static_cast<l_int32>(image.xDpi + 0.5),
                   static_cast<l_int32>(image.yDpi + 0.5));
  return pix;
}

void StorePix(const PIX* constPix, PageImage& image) {
  PIX* pix = const_cast<PIX*>(constPix);
  image.width = pixGetWidth(pix);
  image.height = pixGetHeight(pix);
  const size_t rowBytes = image.RowBytes();
  image.rows.assign(rowBytes * static_cast<size_t>(image.height), 0);
  const size_t wordsPerLine = static_cast<size_t>(pixGetWpl(pix));
  if (image.IsRgb24()) {
    for (int32_t y = 0; y < image.height; ++y) {
      const l_uint32* in = pixGetData(pix) + static_cast<size_t>(y) * wordsPerLine;
      uint8_t* out = image.rows.data() + static_cast<size_t>(y) * rowBytes;
      for (int32_t x = 0; x < image.width; ++x, out += 3) {
        l_int32 r, g, b;
        extractRGBValues(in[x], &r, &g, &b);
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(b);
      }
    }
    return;
  }
  PixPtr copy = Checked(pixCopy(nullptr, pix));
  const bool invert = image.IsBilevel() ? ZeroIsBlack(image) : !ZeroIsBlack(image);
  if (invert) pixInvert(copy.get(), copy.get());
  pixEndianByteSwap(copy.get());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixGetData(copy.get()));
  for (int32_t y = 0; y < image.height; ++y)
    std::memcpy(image.rows.data() + static_cast<size_t>(y) * rowBytes,
                bytes + static_cast<size_t>(y) * wordsPerLine * 4, rowBytes);
}

PixPtr GreyPixOf(const PageImage& image) {
  PixPtr pix = PixOf(image);
  if (pixGetDepth(pix.get()) == 8) return pix;
  if (pixGetDepth(pix.get()) == 1) return Checked(pixConvert1To8(nullptr, pix.get(), 255, 0));
  return Checked(pixConvertRGBToLuminance(pix.get()));
}

PixPtr BinaryPixOf(const PageImage& image) {
  PixPtr pix = PixOf(image);
  if (pixGetDepth(pix.get()) == 1) return pix;
  if (pixGetDepth(pix.get()) == 32) pix = Checked(pixConvertRGBToLuminance(pix.get()));
  return Checked(pixThresholdToBinary(pix.get(), 128));
}

}  // namespace Zelkit::Filters
