/*
 * Runs the benchmark operations through Leptonica. Load converts a page to a PIX once; Run applies
 * an operation to it and discards the result, while Result applies it again and copies the pixels
 * back into the packed Image layout for comparison. Both go through Apply, which tries OneCall
 * first and otherwise chains several calls. The source PIX is left unchanged, so one loaded image
 * serves repeated runs, and each PIX made along the way is destroyed here.
 */
#include <leptonica/allheaders.h>

#include "peers.h"

namespace bench {
namespace {

class LeptImage : public PeerImage {
 public:
  // Takes ownership of the PIX; the destructor releases it.
  explicit LeptImage(PIX* pix) : pix(pix) {}
  ~LeptImage() override { pixDestroy(&pix); }
  PIX* pix;
};

// Leptonica keeps pixels in 32-bit words, the first pixel in the high bits.
std::unique_ptr<PeerImage> Load(const Image& img) {
  // Colour is stored as 32 bits per pixel, while 1-bit and 8-bit pages keep their depth.
  const int depth = img.samples == 3 ? 32 : img.bits;
  PIX* pix = pixCreate(img.width, img.height, depth);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.rows.data() + static_cast<size_t>(y) * img.RowBytes();
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    if (depth == 32) {
      // Red goes in the top byte, then green and blue, with the low byte zero: 210, 200, 175
      // becomes 0xD2C8AF00.
      for (int x = 0; x < img.width; ++x)
        line[x] = l_uint32(row[3 * x]) << 24 | l_uint32(row[3 * x + 1]) << 16 |
                  l_uint32(row[3 * x + 2]) << 8;
    } else {
      for (int i = 0; i < img.RowBytes(); ++i) {
        // Byte 5 goes to word 1, shifted by 16. Shifts instead of a memory copy make this
        // independent of the machine's byte order. The OR relies on pixCreate clearing the pixels.
        // Set bits mean black on both sides, so nothing is inverted.
        line[i / 4] |= l_uint32(row[i]) << (24 - 8 * (i % 4));
      }
    }
  }
  return std::make_unique<LeptImage>(pix);
}

// Leptonica's one-call counterpart of each operation, or nullptr for those made of steps.
PIX* (*OneCall(Op op))(PIX*) {
  // Functions that need more arguments are wrapped in lambdas without captures, which convert to
  // the plain function pointer returned here.
  switch (op) {
    case Op::ScaleToGray2:
      return pixScaleToGray2;
    case Op::ScaleToGray3:
      return pixScaleToGray3;
    case Op::ScaleToGray4:
      return pixScaleToGray4;
    case Op::Reduce2:
      return pixScaleAreaMap2;
    case Op::ColorToGray:
      return pixConvertRGBToLuminance;
    case Op::Rotate90:
      return [](PIX* s) { return pixRotateOrth(s, 1); };  // clockwise
    case Op::Rotate270:
      return [](PIX* s) { return pixRotateOrth(s, 3); };
    case Op::Rotate180:
      // A null destination asks for a new image, which keeps the source intact for the next run.
      return [](PIX* s) { return pixRotate180(nullptr, s); };
    case Op::Threshold:
      // Values below 128 become 1, that is black.
      return [](PIX* s) { return pixThresholdToBinary(s, 128); };
    case Op::Invert:
      return [](PIX* s) { return pixInvert(nullptr, s); };
    case Op::ScaleToGrayFraction:
      // 0.32 is 8/25, the same ratio the other libraries are given.
      return [](PIX* s) { return pixScaleToGray(s, 0.32f); };
    case Op::Reduce3:
      return [](PIX* s) { return pixScaleAreaMap(s, 1.0f / 3, 1.0f / 3); };
    case Op::ReduceFraction:
      return [](PIX* s) { return pixScaleAreaMap(s, 0.32f, 0.32f); };
    case Op::ReduceTwoThirds:
      return [](PIX* s) { return pixScaleAreaMap(s, 2.0f / 3, 2.0f / 3); };
    case Op::ReduceThreeQuarters:
      return [](PIX* s) { return pixScaleAreaMap(s, 0.75f, 0.75f); };
    default:
      return nullptr;
  }
}

// The operation's result (nullptr for tiles, which make many).
PIX* Apply(Op op, PIX* s) {
  if (auto* call = OneCall(op)) return call(s);
  switch (op) {
    case Op::ScaleToGray3Bits4: {
      PIX* gray = pixScaleToGray3(s);
      if (!gray) return nullptr;
      // 16 grey levels, no colormap.
      PIX* d = pixThresholdTo4bpp(gray, 16, 0);
      pixDestroy(&gray);
      return d;
    }
    case Op::Rotate90Gray3: {
      // Turning first means the rotation handles 1-bit pixels, not the 8-bit grey that scaling
      // produces.
      PIX* turned = pixRotateOrth(s, 1);
      if (!turned) return nullptr;
      PIX* d = pixScaleToGray3(turned);
      pixDestroy(&turned);
      return d;
    }
    case Op::Tiles: {
      const int w = pixGetWidth(s), h = pixGetHeight(s);
      for (int y = 0; y < h; y += kTileSize)
        for (int x = 0; x < w; x += kTileSize) {
          BOX* box = boxCreate(x, y, kTileSize, kTileSize);
          // The box is clipped to the image, so tiles at the right and bottom edges come out
          // smaller.
          PIX* tile = pixClipRectangle(s, box, nullptr);
          boxDestroy(&box);
          if (!tile) return nullptr;
          pixDestroy(&tile);
        }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

bool Run(Op op, PeerImage& image) {
  PIX* d = Apply(op, static_cast<LeptImage&>(image).pix);
  // Apply returns nullptr for tiles by design, so this has to precede the null check.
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
  // Size, bits and samples must be set before RowBytes is used to size the buffer. The name is
  // left as the caller had it.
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
      // Clears padding so that rows can be compared bytewise. With tail 3, 0xFF00 >> 3 is 0x1FE0,
      // whose low byte 0xE0 keeps the top three bits. Tail 0 is skipped because its mask would
      // wipe a full byte.
      if (const int tail = (out->width * depth) % 8)  // bits past the width
        row[out->RowBytes() - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
    }
  }
  // Only now, since `data` points into this image.
  pixDestroy(&d);
  return true;
}

}  // namespace

const Peer kLeptonica{"leptonica", Load, Run, Result};

}  // namespace bench
