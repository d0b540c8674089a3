// The base of the filters that rewrite the rows of a zone as they stream through, one input
// row at a time (threshold, scale): the form and size tags are held back until the data starts
// (TagRewritingFilter); a zone the filter changes has its data cut into whole input rows, each
// handed to TakeRow, and what that made is sent on in blocks. When the receiver has all of the
// zone it wants, later data is refused with ZEL_ERR_ENDZONE, as a source would.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zeldfltn/kit/tag_rewriting_filter.h"

namespace Zelkit::Filters {

class RowFilter : public DriverKit::TagRewritingFilter {
 public:
  explicit RowFilter(std::vector<DriverKit::TagSpec> tags) : TagRewritingFilter(std::move(tags)) {}

  ZELRESULT OnData(ZelDrvHandle* zone, const uint8_t* data, int32_t size) final {
    if (!rewriting_) return PassOn(zone, ZEL_DRV_DATA, size, reinterpret_cast<intptr_t>(data));
    if (ended_) return ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 1);
    pending_.insert(pending_.end(), data, data + size);
    out_.clear();
    size_t used = 0;
    for (; pending_.size() - used >= inRow_; used += inRow_) TakeRow(pending_.data() + used, out_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    if (out_.empty()) return ZEL_SUCCESS;
    bool ended = false;
    ZELRESULT r = SendData(zone, out_.data(), out_.size(), outRow_, &ended);
    if (r < 0) return r;
    if (ended) {
      ended_ = true;
      return ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 1);
    }
    return ZEL_SUCCESS;
  }

 protected:
  // From SendHeldTags: the current zone's rows of `inRowBytes` are rewritten into rows of
  // `outRowBytes`. Zones where it is not called pass on as they came.
  void RewriteRows(size_t inRowBytes, size_t outRowBytes) {
    rewriting_ = inRowBytes > 0 && outRowBytes > 0;
    inRow_ = inRowBytes;
    outRow_ = outRowBytes;
  }
  // One whole input row: appends to `out` the output rows it completes (none, one or more).
  virtual void TakeRow(const uint8_t* row, std::vector<uint8_t>& out) = 0;

 private:
  void OnZoneStarts() final {
    rewriting_ = ended_ = false;
    pending_.clear();
  }

  bool rewriting_ = false, ended_ = false;
  size_t inRow_ = 0, outRow_ = 0;
  std::vector<uint8_t> pending_, out_;
};

}  // namespace Zelkit::Filters
