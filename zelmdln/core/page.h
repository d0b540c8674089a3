// An image page: 32-bit tags, an optional colour map and the rows stored once. The data and
// the layout (width, height, samples, row distance) are fixed by End; from then on rendering
// reads them without locks while tags such as the photometric and the colour map stay
// writable.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "zeldfltn/zelresult.h"
#include "zelmdln/core/palette.h"

namespace Zelkit::Mdln {

struct PageLayout {
  int64_t width = 0;
  int64_t height = 0;
  int bitsPerSample = 0;
  int samplesPerPixel = 0;
  int64_t stride = 0;  // bytes from one row to the next
};

// What one rendering needs of a page, taken under the page's lock.
struct PageState {
  bool ended = false;
  PageLayout layout;
  int32_t photometric = 0;
  std::vector<Rgb> colormap;  // the first 2^bits entries at most
  uint64_t colormapVersion = 0;
  const uint8_t* data = nullptr;      // valid while the page lives
  int64_t storedRows = 0;             // rows below this one read as white
  const uint8_t* whiteRow = nullptr;  // one row of white, when storedRows < height

  const uint8_t* Row(int64_t y) const {
    return y < storedRows ? data + y * layout.stride : whiteRow;
  }
};

// Longest row a page may have: far beyond any scan, small enough that no row allocation can
// exhaust memory.
inline constexpr int64_t kMaxRowBytes = int64_t{1} << 28;

using Histogram = std::array<uint64_t, 256>;

class Page {
 public:
  ZELRESULT Get(int32_t tag, int32_t* value) const;
  ZELRESULT Set(int32_t tag, int32_t value);
  ZELRESULT SetColormap(const uint16_t* values, int32_t count);
  ZELRESULT Append(const void* bytes, uint64_t count);
  ZELRESULT End();
  PageState State() const;

  // A luminance histogram computed once per key (photometric and colour map version).
  bool FindHistogram(uint64_t key, Histogram* out) const;
  void KeepHistogram(uint64_t key, const Histogram& histogram) const;

 private:
  int32_t TagOrZero(int32_t tag) const;

  mutable std::mutex mutex_;
  std::map<int32_t, int32_t> tags_;
  std::vector<uint16_t> colormap_;  // file form
  uint64_t colormapVersion_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> whiteRow_;
  int64_t storedRows_ = 0;
  bool ended_ = false;
  PageLayout layout_;

  mutable std::mutex cacheMutex_;
  mutable bool histogramValid_ = false;
  mutable uint64_t histogramKey_ = 0;
  mutable Histogram histogram_{};
};

}  // namespace Zelkit::Mdln
