// threshold, a filter that makes bi-level pages: 8-bit grey or colour pages that pass
// through it leave as 1-bit pages (1 = black), a pixel being black when its brightness is
// below the threshold. Bi-level pages and pages of any other form pass unchanged.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/row_filter.h"

namespace {

enum : int32_t {
  kTagThreshold = 4103,
};
enum : int32_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2 };

class Threshold : public Zelkit::Filters::RowFilter {
 public:
  Threshold()
      : RowFilter({Zelkit::Filters::SavedNumber(kTagThreshold, "Threshold", 128, 0, 256)}) {}
  std::string Name() const override { return "threshold"; }

  // The form tags are held back until the data starts, when the form is known.
  bool HoldsBack(int32_t tag) const override {
    return tag == ZEL_TAG_BITSPERSAMPLE || tag == ZEL_TAG_SAMPLESPERPIXEL ||
           tag == ZEL_TAG_PHOTOMETRIC;
  }

  void TakeRow(const uint8_t* row, std::vector<uint8_t>& out) override {
    const size_t start = out.size();
    out.resize(start + outRow_, 0);
    ConvertRow(row, &out[start]);
  }

 private:
  ZELRESULT SendHeldTags(ZelDrvHandle* zone) override {
    const Zelkit::DriverKit::StreamTags& tags = ZoneTags();
    const int64_t bits = tags.Number(ZEL_TAG_BITSPERSAMPLE, 1);
    samples_ = static_cast<int>(tags.Number(ZEL_TAG_SAMPLESPERPIXEL, 1));
    photometric_ = static_cast<int>(tags.Number(ZEL_TAG_PHOTOMETRIC, kBlackIsZero));
    width_ = static_cast<size_t>(std::max<int64_t>(0, tags.Number(ZEL_TAG_IMAGEWIDTH, 0)));
    const bool convert =
        bits == 8 && width_ > 0 &&
        ((samples_ == 1 && photometric_ != kRgb) || (samples_ == 3 && photometric_ == kRgb));
    ZELRESULT r = ZEL_SUCCESS;
    if (convert) {
      outRow_ = (width_ + 7) / 8;
      RewriteRows(width_ * static_cast<size_t>(samples_), outRow_);
      const int threshold = static_cast<int>(Number(kTagThreshold));
      for (int v = 0; v < 256; ++v) black_[static_cast<size_t>(v)] = v < threshold;
      const int16_t one = 1;
      const int32_t single = 1, whiteIsZero = kWhiteIsZero;
      if ((r = SendShortsMany(zone, ZEL_TAG_BITSPERSAMPLE, {&one, 1})) < 0) return r;
      if ((r = SendNumbers(zone, ZEL_TAG_SAMPLESPERPIXEL, {&single, 1})) < 0) return r;
      return SendNumbers(zone, ZEL_TAG_PHOTOMETRIC, {&whiteIsZero, 1});
    }
    // Not ours to change: the held tags go on as they came.
    for (int32_t tag : {ZEL_TAG_BITSPERSAMPLE, ZEL_TAG_SAMPLESPERPIXEL, ZEL_TAG_PHOTOMETRIC}) {
      if (!tags.Has(tag)) continue;
      std::vector<int32_t> values;
      for (int64_t v : tags.Numbers(tag)) values.push_back(static_cast<int32_t>(v));
      if (tag == ZEL_TAG_BITSPERSAMPLE) {
        std::vector<int16_t> shorts(values.begin(), values.end());
        r = SendShortsMany(zone, static_cast<uint16_t>(tag), shorts);
      } else {
        r = SendNumbers(zone, static_cast<uint16_t>(tag), values);
      }
      if (r < 0) return r;
    }
    return ZEL_SUCCESS;
  }

  void ConvertRow(const uint8_t* in, uint8_t* out) const {
    for (size_t x = 0; x < width_; ++x) {
      int level;
      if (samples_ == 3) {
        const uint8_t* p = in + x * 3;
        level = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
      } else {
        level = photometric_ == kWhiteIsZero ? 255 - in[x] : in[x];
      }
      if (black_[static_cast<size_t>(level)])
        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
    }
  }

  int samples_ = 1, photometric_ = kBlackIsZero;
  size_t width_ = 0, outRow_ = 0;
  std::array<bool, 256> black_{};
};

}  // namespace

ZELKIT_DRIVER(Threshold, 1, 0, 0, 0, "|Threshold filter")
