// Rendering settings: one object holds one or more parameter sets; rendering takes a copy of
// one set, so a settings object may change while a rendering that uses it runs elsewhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "zeldfltn/zelresult.h"

namespace Zelkit::Mdln {

struct RenderSettings {
  int32_t orientation = 1;
  uint32_t scaleX = 0x00010001u;  // packed rational: numerator low 16 bits
  uint32_t scaleY = 0x00010001u;
  int32_t scaling = 0;
  int32_t invert = 0;
  int32_t dither = 1;
  int32_t contrast[3] = {127, 127, 127};
  int32_t brightness[3] = {127, 127, 127};
  uint32_t overscan = 0xFFFFFFu;  // colour reference, red in the low byte
  int32_t thresholdType = 0;
  int32_t thresholdMode = 0;  // public mode + 1; 0 when never set
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t fastKernels = 1;
  int32_t threads = 0;  // 0: the library's default

  uint32_t ScaleXNum() const { return scaleX & 0xFFFFu; }
  uint32_t ScaleXDen() const { return scaleX >> 16; }
  uint32_t ScaleYNum() const { return scaleY & 0xFFFFu; }
  uint32_t ScaleYDen() const { return scaleY >> 16; }
  // The threshold parameter as the caller wrote it (0 when never set). The stored mode is the
  // parameter plus one, so the smallest mode has no parameter below it: it stays the smallest.
  int32_t ThresholdParameter() const {
    if (thresholdMode == 0) return 0;
    return thresholdMode == INT32_MIN ? INT32_MIN : thresholdMode - 1;
  }
};

class Settings {
 public:
  explicit Settings(int count) : sets_(static_cast<size_t>(count)) {}

  ZELRESULT Set(int32_t tag, int32_t index, int32_t value);
  ZELRESULT Get(int32_t tag, int32_t index, int32_t* value) const;
  // A copy of one set; false for an index out of range.
  bool Snapshot(int32_t index, RenderSettings* out) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RenderSettings> sets_;
};

}  // namespace Zelkit::Mdln
