/*
 * Turns a benchmark operation into page tags and render settings, then renders through them into a
 * buffer the object owns. The constructor does the whole setup: it loads the page, picks scale,
 * orientation and pixel format, and derives the output size from them. Run and Bands both go
 * through Render, which reuses that state, so repeated runs overwrite the same buffer and allocate
 * none here. The thread count is file-wide and read at construction, so SetOurThreads has to come
 * before the object is made.
 */
#include "ours.h"

#include <algorithm>

#include "zelmdln/zelmdln.h"

namespace bench {
namespace {

// Scale fraction in one tag value: denominator in the high 16 bits, numerator in the low 16. 8/25
// becomes 0x00190008.
int32_t Packed(int n, int d) {
  return static_cast<int32_t>((uint32_t(d) << 16) | uint32_t(n));
}

// Samples are tested before bits because colour pages also have 8 bits per sample.
int32_t NativeFormat(const Image& img) {
  return img.samples == 3 ? ZELM_COLOR_RGB24 : img.bits == 1 ? ZELM_COLOR_BW1 : ZELM_COLOR_GRAY8;
}

int FormatBits(int32_t format) {
  switch (format) {
    case ZELM_COLOR_BW1:
      return 1;
    case ZELM_COLOR_GRAY4:
      return 4;
    case ZELM_COLOR_RGB24:
      return 24;
    default:
      return 8;
  }
}

int ourThreads = 1;

}  // namespace

void SetOurThreads(int threads) {
  ourThreads = threads;
}

// The 1-bit and 8-bit operations are kept apart even at equal ratios: ScaleToGrayFraction and
// ReduceFraction both scale by 8/25, but from different sources.
bool Applies(Op op, const Image& img) {
  switch (op) {
    case Op::Rotate90:
    case Op::Rotate270:
      return true;
    case Op::ScaleToGray2:
    case Op::ScaleToGray3:
    case Op::ScaleToGray4:
    case Op::Rotate180:
    case Op::Invert:
    case Op::ScaleToGrayFraction:
    case Op::ScaleToGray3Bits4:
    case Op::Tiles:
    case Op::Rotate90Gray3:
      return img.bits == 1;
    case Op::Reduce2:
    case Op::Reduce3:
    case Op::Threshold:
    case Op::ReduceFraction:
    case Op::ReduceTwoThirds:
    case Op::ReduceThreeQuarters:
      return img.bits == 8 && img.samples == 1;
    case Op::ColorToGray:
      return img.samples == 3;
  }
  return false;
}

Ours::Ours(const Image& img, Op op) : op_(op) {
  ZelmPageNew(&page_);
  ZelmPageSet(page_, ZELM_TAG_IMAGEWIDTH, img.width);
  ZelmPageSet(page_, ZELM_TAG_BITSPERSAMPLE, img.bits);
  ZelmPageSet(page_, ZELM_TAG_SAMPLESPERPIXEL, img.samples);
  // Photometric values as in TIFF: 0 means zero is white, matching the 1 = black rows of bi-level
  // pages; 1 means zero is black, 2 is RGB.
  ZelmPageSet(page_, ZELM_TAG_PHOTOMETRIC, img.bits == 1 ? 0 : img.samples == 3 ? 2 : 1);
  ZelmPageStoreHuge(page_, img.rows.data(), static_cast<int64_t>(img.rows.size()));
  ZelmPageEnd(page_);
  ZelmSettingsNew(&settings_, 1);
  // Scale is n/k. Cases that leave these alone render at full size and upright.
  int n = 1, k = 1, orientation = 1;
  format_ = ZELM_COLOR_GRAY8;
  switch (op) {
    case Op::ScaleToGray2:
    case Op::Reduce2:
      k = 2;
      break;
    case Op::ScaleToGray3:
    case Op::Reduce3:
      k = 3;
      break;
    case Op::ScaleToGray4:
      k = 4;
      break;
    case Op::ScaleToGray3Bits4:
      k = 3, format_ = ZELM_COLOR_GRAY4;
      break;
    case Op::Rotate90:
      orientation = 6, format_ = NativeFormat(img);
      break;
    case Op::Rotate270:
      orientation = 8, format_ = NativeFormat(img);
      break;
    case Op::Rotate180:
      orientation = 3, format_ = ZELM_COLOR_BW1;
      break;
    case Op::Rotate90Gray3:
      orientation = 6, k = 3;
      break;
    case Op::Threshold:
      format_ = ZELM_COLOR_BW1;
      Set(TAG_ZELM_THRESHOLDTYPE, ZELM_THRESHOLD_FIXED);
      Set(TAG_ZELM_THRESHOLDMODE, 128 + 1);
      break;
    case Op::Invert:
      format_ = ZELM_COLOR_BW1, Set(TAG_INVERT, 1);
      break;
    case Op::ColorToGray:
      break;
    case Op::Tiles:
      format_ = NativeFormat(img);
      break;
    case Op::ScaleToGrayFraction:
    case Op::ReduceFraction:
      n = 8, k = 25;
      break;
    case Op::ReduceTwoThirds:
      n = 2, k = 3;
      break;
    case Op::ReduceThreeQuarters:
      n = 3, k = 4;
      break;
  }
  Set(TAG_ORIENTATION, orientation);
  Set(TAG_SCALE_X, Packed(n, k));
  Set(TAG_SCALE_Y, Packed(n, k));
  Set(TAG_SCALING_EX, 500);
  Set(TAG_ZELM_THREADS, ourThreads);
  // Orientations 5 to 8 swap the axes, so output width comes from the page height.
  const bool turned = orientation >= 5;
  // Rounds size * n / k to the nearest integer, halves up: 2480 * 8/25 = 793.6 gives (39680 + 25)
  // / 50 = 794.
  width_ = ((turned ? img.height : img.width) * 2 * n + k) / (2 * k);
  height_ = ((turned ? img.width : img.height) * 2 * n + k) / (2 * k);
  bpl_ = (width_ * FormatBits(format_) + 7) / 8;
  out_.resize(static_cast<size_t>(bpl_) * height_);
}

Ours::Ours(const Image& img) : Ours(img, Op::Tiles) {}

Ours::~Ours() {
  ZelmSettingsFree(settings_);
  ZelmPageFree(page_);
}

void Ours::Set(int32_t tag, int32_t value) {
  ZelmSettingsSet(settings_, tag, 0, 0, value);
}

// Right and bottom are exclusive. The stride is that of the whole output, so a partial rectangle
// lands in place when `at` points to its first byte.
bool Ours::Render(int left, int top, int right, int bottom, uint8_t* at) const {
  const ZELM_RECT r{left, top, right, bottom};
  return ZelmRectGetEx(page_, settings_, 0, &r, at, bpl_, 0, format_) == ZEL_SUCCESS;
}

bool Ours::Run() {
  if (op_ != Op::Tiles) return Render(0, 0, width_, height_, out_.data());
  // Each tile into its place of the output, as a viewer fills its tile cache.
  const int bits = FormatBits(format_);
  for (int y = 0; y < height_; y += kTileSize)
    for (int x = 0; x < width_; x += kTileSize) {
      // The tile's left edge must fall on a byte boundary, so for 1-bit pages kTileSize has to be
      // a multiple of 8.
      uint8_t* at = out_.data() + static_cast<size_t>(y) * bpl_ + x * bits / 8;
      if (!Render(x, y, std::min(width_, x + kTileSize), std::min(height_, y + kTileSize), at))
        return false;
    }
  return true;
}

bool Ours::Bands() {
  // Whole rows only, and at least one: a 310-byte row gives 105 lines, or 32550 bytes per band.
  const int lines = std::max(1, 32767 / bpl_);
  for (int top = 0; top < height_; top += lines)
    if (!Render(0, top, width_, std::min(height_, top + lines),
                out_.data() + static_cast<size_t>(top) * bpl_))
      return false;
  return true;
}

}  // namespace bench
