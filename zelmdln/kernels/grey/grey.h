#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kGrayReduce;     // 8-bit grey, integer area reductions
extern const Kernel kGrayThreshold;  // 8-bit grey to 1 bit at scale 1: levels and dithering
extern const Kernel kGrayCopy;       // 8-bit grey to grey at scale 1
extern const Kernel kGraySauvola;    // 8-bit grey, Sauvola thresholds at scale 1

}  // namespace Zelkit::Mdln
