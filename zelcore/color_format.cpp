/*
 * Gives a colour format its readable text, for strings and for streams.
 */
#include "zelcore/color_format.h"

#include <ostream>

namespace Zelkit {

std::string ColorFormat::ToString() const {
  // Tested first because Empty is not in the table, and whatever the photometric.
  if (IsEmpty()) return "Empty";
  static constexpr struct {
    const ColorFormat* format;
    const char* name;
  } kNamed[] = {
      {&BlackWhite0, "BlackWhite0"}, {&BlackWhite1, "BlackWhite1"}, {&Gray4White0, "Gray4White0"},
      {&Gray4White1, "Gray4White1"}, {&Gray8White1, "Gray8White1"}, {&Bgr, "Bgr"},
  };
  for (const auto& named : kNamed) {
    if (*named.format == *this) return named.name;
  }
  // One sample of 8 bits with white as zero has no name, so its text starts with "1x8".
  return std::to_string(SamplesPerPixel) + "x" + std::to_string(BitsPerSample) + " " +
         Zelkit::ToString(Photometric);
}

std::ostream& operator<<(std::ostream& out, const ColorFormat& format) {
  return out << format.ToString();
}

}  // namespace Zelkit
