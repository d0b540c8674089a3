/*
 * Runs the benchmark operations through libvips. Load widens a page to whole bytes and wraps them
 * in a VipsImage; Run builds a pipeline for the operation and then writes it to memory, which is
 * where the pixels get computed. StartVips has to run before the first page is loaded.
 */
#include <vips/vips.h>

#include "peers.h"

namespace bench {
namespace {

// libvips has no 1-bit images: bi-level pages become one-band 8-bit images of 0 and 255.
class VipsPeerImage : public PeerImage {
 public:
  VipsPeerImage(std::vector<uint8_t> pixels, int w, int h, int bands) : pixels(std::move(pixels)) {
    // libvips doesn't copy this memory, so the member vector must live as long as the image.
    // `this->` matters: the parameter of the same name has already been moved from.
    image = vips_image_new_from_memory(this->pixels.data(), this->pixels.size(), w, h, bands,
                                       VIPS_FORMAT_UCHAR);
    if (bands == 3) {
      VipsImage* tagged;
      // The colour conversion chooses its path by this tag. The copy holds its own reference to
      // the original, which can then be released.
      vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
      g_object_unref(image);
      image = tagged;
    }
  }
  ~VipsPeerImage() override { g_object_unref(image); }
  std::vector<uint8_t> pixels;
  VipsImage* image;
};

std::unique_ptr<PeerImage> Load(const Image& img) {
  std::vector<uint8_t> pixels;
  if (img.bits == 1) {
    pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        pixels[static_cast<size_t>(y) * img.width + x] =
            (img.rows[static_cast<size_t>(y) * img.RowBytes() + x / 8] & (0x80 >> (x % 8))) ? 0
                                                                                            : 255;
  } else {
    // 8-bit rows carry no padding, so they already have the layout libvips expects.
    pixels = img.rows;
  }
  return std::make_unique<VipsPeerImage>(std::move(pixels), img.width, img.height, img.samples);
}

bool Run(Op op, PeerImage& peerImage) {
  VipsImage* in = static_cast<VipsPeerImage&>(peerImage).image;
  VipsImage* out = nullptr;
  // Stays a failure unless a case below replaces it.
  int r = -1;
  switch (op) {
    case Op::ScaleToGray2:
    case Op::Reduce2:
      // Averages each 2x2 block. As bi-level pages are already 0 and 255 here, scaling to grey and
      // reducing grey are the same call.
      r = vips_shrink(in, &out, 2, 2, nullptr);
      break;
    case Op::ScaleToGray3:
    case Op::Reduce3:
      r = vips_shrink(in, &out, 3, 3, nullptr);
      break;
    case Op::ScaleToGray4:
      r = vips_shrink(in, &out, 4, 4, nullptr);
      break;
    case Op::Rotate90:
      r = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr);
      break;
    case Op::Rotate270:
      r = vips_rot(in, &out, VIPS_ANGLE_D270, nullptr);
      break;
    case Op::Rotate180:
      r = vips_rot(in, &out, VIPS_ANGLE_D180, nullptr);
      break;
    case Op::Threshold:
      // Gives 255 where the pixel is at least 128, otherwise 0.
      r = vips_moreeq_const1(in, &out, 128, nullptr);
      break;
    case Op::Invert:
      r = vips_invert(in, &out, nullptr);
      break;
    case Op::ColorToGray:
      r = vips_colourspace(in, &out, VIPS_INTERPRETATION_B_W, nullptr);
      break;
    case Op::ScaleToGrayFraction:
    case Op::ReduceFraction:  // the closest: a linear kernel over the same footprint
      // Factors are source pixels per output pixel, the inverse of the scale: 25/8 = 3.125 for
      // 0.32.
      r = vips_reduce(in, &out, 25.0 / 8, 25.0 / 8, "kernel", VIPS_KERNEL_LINEAR, nullptr);
      break;
    case Op::ReduceTwoThirds:
      r = vips_reduce(in, &out, 1.5, 1.5, "kernel", VIPS_KERNEL_LINEAR, nullptr);
      break;
    case Op::ReduceThreeQuarters:
      r = vips_reduce(in, &out, 4.0 / 3, 4.0 / 3, "kernel", VIPS_KERNEL_LINEAR, nullptr);
      break;
    case Op::Rotate90Gray3: {
      VipsImage* turned = nullptr;
      if (vips_rot(in, &turned, VIPS_ANGLE_D90, nullptr) != 0) return false;
      r = vips_shrink(turned, &out, 3, 3, nullptr);
      // The shrink holds its own reference to its input, so this one can go before any pixel is
      // computed.
      g_object_unref(turned);
      break;
    }
    case Op::ScaleToGray3Bits4:
    case Op::Tiles:
      return false;  // no 4-bit images; tiles are regions of one pipeline there
  }
  if (r != 0) return false;
  size_t size = 0;
  void* memory = vips_image_write_to_memory(out, &size);  // makes libvips compute the pixels
  // g_free accepts null, so a failed write takes the same way out and is reported by the return
  // value.
  g_free(memory);
  g_object_unref(out);
  return memory != nullptr;
}

}  // namespace

// The null entry is the result function: this peer provides no output to compare.
const Peer kVips{"libvips", Load, Run, nullptr};

void StartVips(const char* argv0, int threads) {
  VIPS_INIT(argv0);
  vips_concurrency_set(threads);  // single-threaded unless asked, like the others
  // Otherwise a repeated call with the same input and arguments could return the cached operation,
  // and the benchmark would time a lookup.
  vips_cache_set_max(0);          // no reuse of earlier results
}

}  // namespace bench
