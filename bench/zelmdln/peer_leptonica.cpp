#include <leptonica/allheaders.h>

#include "peers.h"

namespace bench {
namespace {

class LeptImage : public PeerImage {
 public:
  explicit LeptImage(PIX* pix) : pix(pix) {}
  ~LeptImage() override { pixDestroy(&pix); }
  PIX* pix;
};

// Leptonica keeps pixels in 32-bit words, the first pixel in the high bits.
std::unique_ptr<PeerImage> Load(const Image& img) {
  const int depth = img.samples == 3 ? 32 : img.bits;
  PIX* pix = pixCreate(img.width, img.height, depth);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.rows.data() + static_cast<size_t>(y) * img.RowBytes();
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    if (depth == 32) {
      for (int x = 0; x < img.width; ++x)
        line[x] = l_uint32(row[3 * x]) << 24 | l_uint32(row[3 * x + 1]) << 16 |
                  l_uint32(row[3 * x + 2]) << 8;
    } else {
      for (int i = 0; i < img.RowBytes(); ++i) {
        line[i / 4] |= l_uint32(row[i]) << (24 - 8 * (i % 4));
      }
    }
  }
  return std::make_unique<LeptImage>(pix);
}

bool Run(Op op, PeerImage& image) {
  PIX* s = static_cast<LeptImage&>(image).pix;
  PIX* d = nullptr;
  switch (op) {
    case Op::ScaleToGrey2:
      d = pixScaleToGray2(s);
      break;
    case Op::ScaleToGrey3:
      d = pixScaleToGray3(s);
      break;
    case Op::ScaleToGrey4:
      d = pixScaleToGray4(s);
      break;
    case Op::Reduce2:
      d = pixScaleAreaMap2(s);
      break;
    case Op::Reduce3:
      d = pixScaleAreaMap(s, 1.0f / 3, 1.0f / 3);
      break;
    case Op::Rotate90:
      d = pixRotateOrth(s, 1);
      break;
    case Op::Rotate180:
      d = pixRotate180(nullptr, s);
      break;
    case Op::Threshold:
      d = pixThresholdToBinary(s, 128);
      break;
    case Op::Invert:
      d = pixInvert(nullptr, s);
      break;
    case Op::ColourToGrey:
      d = pixConvertRGBToLuminance(s);
      break;
    case Op::ScaleToGreyFraction:
      d = pixScaleToGray(s, 0.32f);
      break;
    case Op::ReduceFraction:
      d = pixScaleAreaMap(s, 0.32f, 0.32f);
      break;
    case Op::ReduceTwoThirds:
      d = pixScaleAreaMap(s, 2.0f / 3, 2.0f / 3);
      break;
    case Op::ReduceThreeQuarters:
      d = pixScaleAreaMap(s, 0.75f, 0.75f);
      break;
    case Op::ScaleToGrey3Bits4: {
      PIX* grey = pixScaleToGray3(s);
      if (!grey) return false;
      d = pixThresholdTo4bpp(grey, 16, 0);
      pixDestroy(&grey);
      break;
    }
    case Op::Tiles: {
      const int w = pixGetWidth(s), h = pixGetHeight(s);
      for (int y = 0; y < h; y += kTileSize)
        for (int x = 0; x < w; x += kTileSize) {
          BOX* box = boxCreate(x, y, kTileSize, kTileSize);
          PIX* tile = pixClipRectangle(s, box, nullptr);
          boxDestroy(&box);
          if (!tile) return false;
          pixDestroy(&tile);
        }
      return true;
    }
  }
  if (!d) return false;
  pixDestroy(&d);
  return true;
}

}  // namespace

const Peer kLeptonica{"leptonica", Load, Run};

}  // namespace bench
