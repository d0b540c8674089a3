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

// The operation's result (nullptr for tiles, which make many).
PIX* Apply(Op op, PIX* s) {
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
    case Op::Rotate90:  // clockwise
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
      if (!grey) return nullptr;
      d = pixThresholdTo4bpp(grey, 16, 0);
      pixDestroy(&grey);
      break;
    }
    case Op::Rotate90Grey3: {
      PIX* turned = pixRotateOrth(s, 1);
      if (!turned) return nullptr;
      d = pixScaleToGray3(turned);
      pixDestroy(&turned);
      break;
    }
    case Op::Tiles: {
      const int w = pixGetWidth(s), h = pixGetHeight(s);
      for (int y = 0; y < h; y += kTileSize)
        for (int x = 0; x < w; x += kTileSize) {
          BOX* box = boxCreate(x, y, kTileSize, kTileSize);
          PIX* tile = pixClipRectangle(s, box, nullptr);
          boxDestroy(&box);
          if (!tile) return nullptr;
          pixDestroy(&tile);
        }
      return nullptr;
    }
  }
  return d;
}

bool Run(Op op, PeerImage& image) {
  PIX* d = Apply(op, static_cast<LeptImage&>(image).pix);
  if (op == Op::Tiles) return true;
  if (!d) return false;
  pixDestroy(&d);
  return true;
}

bool Result(Op op, PeerImage& image, Image* out) {
  if (op == Op::Tiles) return false;
  PIX* d = Apply(op, static_cast<LeptImage&>(image).pix);
  if (!d) return false;
  const int depth = pixGetDepth(d);
  out->width = pixGetWidth(d), out->height = pixGetHeight(d);
  out->bits = depth == 32 ? 8 : depth, out->samples = depth == 32 ? 3 : 1;
  out->rows.assign(static_cast<size_t>(out->RowBytes()) * out->height, 0);
  const l_uint32* data = pixGetData(d);
  const int wpl = pixGetWpl(d);
  for (int y = 0; y < out->height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    uint8_t* row = out->rows.data() + static_cast<size_t>(y) * out->RowBytes();
    if (depth == 32) {
      for (int x = 0; x < out->width; ++x) {
        row[3 * x] = static_cast<uint8_t>(line[x] >> 24);
        row[3 * x + 1] = static_cast<uint8_t>(line[x] >> 16);
        row[3 * x + 2] = static_cast<uint8_t>(line[x] >> 8);
      }
    } else {
      for (int i = 0; i < out->RowBytes(); ++i)
        row[i] = static_cast<uint8_t>(line[i / 4] >> (24 - 8 * (i % 4)));
      if (const int tail = (out->width * depth) % 8)  // bits past the width
        row[out->RowBytes() - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
    }
  }
  pixDestroy(&d);
  return true;
}

}  // namespace

const Peer kLeptonica{"leptonica", Load, Run, Result};

}  // namespace bench
