/*
 * Splits a planar 16-bit colour table into 8-bit colours; values must hold three times count
 * entries.
 */
#include "zelmdln/core/palette.h"

namespace Zelkit::Mdln {

std::vector<Rgb> ColorsFromFileForm(const uint16_t* values, int count) {
  std::vector<Rgb> colors(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    colors[i] = {Narrow(values[i]), Narrow(values[count + i]), Narrow(values[2 * count + i])};
  }
  return colors;
}

}  // namespace Zelkit::Mdln
