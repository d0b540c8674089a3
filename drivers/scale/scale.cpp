// scale, a filter that changes the resolution of the pages passing through it: to the
// target resolution of its settings (tags 4200 and 4201, dots per inch; 0 keeps the page's
// own). Reducing averages the source pixels an output pixel covers; enlarging repeats them.
// 8-bit pages with any number of samples and bi-level pages (a pixel is black when most of
// what it covers is) are scaled; pages of other forms, or without a resolution, pass
// unchanged. Rows stream through: only the source rows of one output row are held.
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/row_filter.h"

namespace {

using Zelkit::Filters::SavedNumber;

enum : int32_t {
  kTagTargetX = 4200,
  kTagTargetY = 4201,
};
constexpr int32_t kMaxResolution = 9600;

class Scale : public Zelkit::Filters::RowFilter {
 public:
  Scale()
      : RowFilter({SavedNumber(kTagTargetX, "TargetXResolution", 0, 0, kMaxResolution),
                   SavedNumber(kTagTargetY, "TargetYResolution", 0, 0, kMaxResolution)}) {}
  std::string Name() const override { return "scale"; }

  // The size tags are held back until the data starts, when the new size is known.
  bool HoldsBack(int32_t tag) const override {
    return tag == ZEL_TAG_IMAGEWIDTH || tag == ZEL_TAG_IMAGELENGTH || tag == ZEL_TAG_XRESOLUTION ||
           tag == ZEL_TAG_YRESOLUTION;
  }

  void TakeRow(const uint8_t* row, std::vector<uint8_t>& out) override {
    if (received_ >= inHeight_) return;  // rows beyond the page's length are dropped
    window_.emplace_back(row, row + inRow_);
    ++received_;
    EmitReadyRows(out);
  }

 private:
  ZELRESULT SendHeldTags(ZelDrvHandle* zone) override {
    const Zelkit::DriverKit::StreamTags& tags = ZoneTags();
    const int64_t width = tags.Number(ZEL_TAG_IMAGEWIDTH, 0);
    const int64_t height = tags.Number(ZEL_TAG_IMAGELENGTH, 0);
    const int64_t bits = tags.Number(ZEL_TAG_BITSPERSAMPLE, 1);
    const int64_t samples = tags.Number(ZEL_TAG_SAMPLESPERPIXEL, 1);
    const int64_t xDpi = tags.Number(ZEL_TAG_XRESOLUTION, 0),
                  yDpi = tags.Number(ZEL_TAG_YRESOLUTION, 0);
    const int64_t tx = Number(kTagTargetX) > 0 ? Number(kTagTargetX) : xDpi;
    const int64_t ty = Number(kTagTargetY) > 0 ? Number(kTagTargetY) : yDpi;
    const bool scaling = width > 0 && height > 0 && xDpi > 0 && yDpi > 0 &&
                         (bits == 1 || bits == 8) && samples >= 1 && samples <= 4 &&
                         (tx != xDpi || ty != yDpi);
    ZELRESULT r;
    if (!scaling) {
      // Unchanged: the held tags go on as they came.
      for (int32_t tag : {ZEL_TAG_IMAGEWIDTH, ZEL_TAG_IMAGELENGTH}) {
        if (!tags.Has(tag)) continue;
        const int32_t v = static_cast<int32_t>(tags.Number(tag));
        if ((r = SendNumbers(zone, static_cast<uint16_t>(tag), {&v, 1})) < 0) return r;
      }
      for (int32_t tag : {ZEL_TAG_XRESOLUTION, ZEL_TAG_YRESOLUTION}) {
        if (!tags.Has(tag)) continue;
        const RAT v = tags.Rational(tag);
        if (v.denominator != 0) {
          if ((r = SendRationals(zone, static_cast<uint16_t>(tag), {&v, 1})) < 0) return r;
        } else {
          const int32_t n = static_cast<int32_t>(tags.Number(tag));
          if ((r = SendNumbers(zone, static_cast<uint16_t>(tag), {&n, 1})) < 0) return r;
        }
      }
      return ZEL_SUCCESS;
    }
    bitonal_ = bits == 1;
    samples_ = bitonal_ ? 1 : static_cast<size_t>(samples);
    inWidth_ = static_cast<size_t>(width);
    inHeight_ = static_cast<size_t>(height);
    outWidth_ = static_cast<size_t>(std::max<int64_t>(1, (width * tx + xDpi / 2) / xDpi));
    outHeight_ = static_cast<size_t>(std::max<int64_t>(1, (height * ty + yDpi / 2) / yDpi));
    inRow_ = bitonal_ ? (inWidth_ + 7) / 8 : inWidth_ * samples_;
    outRow_ = bitonal_ ? (outWidth_ + 7) / 8 : outWidth_ * samples_;
    received_ = firstInWindow_ = nextOut_ = 0;
    window_.clear();
    RewriteRows(inRow_, outRow_);
    const int32_t w = static_cast<int32_t>(outWidth_), h = static_cast<int32_t>(outHeight_);
    const RAT xr{static_cast<int32_t>(tx), 1}, yr{static_cast<int32_t>(ty), 1};
    if ((r = SendNumbers(zone, ZEL_TAG_IMAGEWIDTH, {&w, 1})) < 0) return r;
    if ((r = SendNumbers(zone, ZEL_TAG_IMAGELENGTH, {&h, 1})) < 0) return r;
    if ((r = SendRationals(zone, ZEL_TAG_XRESOLUTION, {&xr, 1})) < 0) return r;
    return SendRationals(zone, ZEL_TAG_YRESOLUTION, {&yr, 1});
  }

  // The source range [first, last) output index i covers along a dimension.
  static void Span(size_t i, size_t in, size_t out, size_t* first, size_t* last) {
    *first = i * in / out;
    *last = std::max(*first + 1, (i + 1) * in / out);
    *last = std::min(*last, in);
  }

  unsigned Sample(const std::vector<uint8_t>& row, size_t x, size_t s) const {
    if (bitonal_) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    return row[x * samples_ + s];
  }

  void EmitReadyRows(std::vector<uint8_t>& out) {
    while (nextOut_ < outHeight_) {
      size_t first, last;
      Span(nextOut_, inHeight_, outHeight_, &first, &last);
      if (received_ < last) return;
      const size_t start = out.size();
      out.resize(start + outRow_, 0);
      uint8_t* row = &out[start];
      for (size_t x = 0; x < outWidth_; ++x) {
        size_t x0, x1;
        Span(x, inWidth_, outWidth_, &x0, &x1);
        for (size_t s = 0; s < samples_; ++s) {
          uint64_t sum = 0;
          for (size_t y = first; y < last; ++y) {
            const std::vector<uint8_t>& in = window_[y - firstInWindow_];
            for (size_t sx = x0; sx < x1; ++sx) sum += Sample(in, sx, s);
          }
          const uint64_t count = (last - first) * (x1 - x0);
          if (bitonal_) {
            if (sum * 2 >= count)
              row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
          } else {
            row[x * samples_ + s] = static_cast<uint8_t>((sum + count / 2) / count);
          }
        }
      }
      ++nextOut_;
      // Rows before the next output row's range are not needed again.
      size_t keepFrom = nextOut_ < outHeight_ ? nextOut_ * inHeight_ / outHeight_ : received_;
      while (firstInWindow_ < keepFrom && !window_.empty()) {
        window_.pop_front();
        ++firstInWindow_;
      }
    }
  }

  bool bitonal_ = false;
  size_t samples_ = 1, inWidth_ = 0, inHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
  size_t inRow_ = 0, outRow_ = 0, received_ = 0, firstInWindow_ = 0, nextOut_ = 0;
  std::deque<std::vector<uint8_t>> window_;
};

}  // namespace

ZELKIT_DRIVER(Scale, 1, 0, 0, 0, "|Scale filter")
