// Native palettes and the two colour-table forms: byte form (R, G, B bytes per colour) and
// file form (16-bit values, all reds, then all greens, then all blues).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelkit::Mdln {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline constexpr int kMaxPaletteColors = 65536;

inline uint16_t Widen(uint8_t v) {
  return static_cast<uint16_t>(v * 257);
}
inline uint8_t Narrow(uint16_t v) {
  return static_cast<uint8_t>((v + 128u) / 257u);
}

// File form (3 * count values) to colours.
std::vector<Rgb> ColorsFromFileForm(const uint16_t* values, int count);

class Palette {
 public:
  void Assign(std::vector<Rgb> colors) {
    std::lock_guard lock(mutex_);
    colors_ = std::move(colors);
  }
  std::vector<Rgb> Colors() const {
    std::lock_guard lock(mutex_);
    return colors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Rgb> colors_;
};

}  // namespace Zelkit::Mdln
