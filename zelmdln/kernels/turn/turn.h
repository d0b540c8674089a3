#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kGrayTurned;   // 8-bit grey to 8 bits, scale 1, orientations 5-8
extern const Kernel kColorTurned;  // 24-bit to 24-bit, scale 1, orientations 5-8

}  // namespace Zelkit::Mdln
