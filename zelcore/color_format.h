// A colour format: samples per pixel, bits per sample and photometric interpretation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "zelcore/enums.h"

namespace Zelkit {

struct ColorFormat {
  int32_t SamplesPerPixel = 0;
  int32_t BitsPerSample = 0;
  ZelPhotometric Photometric = ZelPhotometric::WhiteIsZero;

  constexpr ColorFormat() = default;
  constexpr ColorFormat(int32_t samplesPerPixel, int32_t bitsPerSample, ZelPhotometric photometric)
      : SamplesPerPixel(samplesPerPixel), BitsPerSample(bitsPerSample), Photometric(photometric) {}

  // A format without samples stands for "no format" (callers then use a page's own format);
  // its photometric does not matter.
  constexpr bool IsEmpty() const { return SamplesPerPixel == 0 && BitsPerSample == 0; }
  // Bits per pixel.
  constexpr int32_t Depth() const { return SamplesPerPixel * BitsPerSample; }

  friend constexpr bool operator==(const ColorFormat&, const ColorFormat&) = default;
  // An order for maps: samples per pixel, then bits per sample, then photometric.
  friend constexpr auto operator<=>(const ColorFormat&, const ColorFormat&) = default;

  // The name of a named format ("Bgr"), else "3x8 RGB" (samples x bits, photometric).
  std::string ToString() const;

  static const ColorFormat BlackWhite0;  // 1 x 1 bit, white is zero
  static const ColorFormat BlackWhite1;  // 1 x 1 bit, black is zero
  static const ColorFormat Gray4White0;  // 1 x 4 bits, white is zero
  static const ColorFormat Gray4White1;  // 1 x 4 bits, black is zero
  static const ColorFormat Gray8White1;  // 1 x 8 bits, black is zero
  static const ColorFormat Bgr;          // 3 x 8 bits, stored blue, green, red
  static const ColorFormat Empty;
};

inline constexpr ColorFormat ColorFormat::BlackWhite0{1, 1, ZelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::BlackWhite1{1, 1, ZelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Gray4White0{1, 4, ZelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::Gray4White1{1, 4, ZelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Gray8White1{1, 8, ZelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Bgr{3, 8, ZelPhotometric::BGR};
inline constexpr ColorFormat ColorFormat::Empty{};

std::ostream& operator<<(std::ostream& out, const ColorFormat& format);

}  // namespace Zelkit

template <>
struct std::hash<Zelkit::ColorFormat> {
  size_t operator()(const Zelkit::ColorFormat& format) const noexcept {
    const uint64_t key =
        (static_cast<uint64_t>(static_cast<uint32_t>(format.SamplesPerPixel)) << 40) ^
        (static_cast<uint64_t>(static_cast<uint32_t>(format.BitsPerSample)) << 20) ^
        static_cast<uint64_t>(static_cast<uint32_t>(format.Photometric));
    return std::hash<uint64_t>()(key);
  }
};
