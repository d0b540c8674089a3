#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kScaleToGray;        // bi-level reduced by 2, 3 or 4 into grey
extern const Kernel kScaleToGrayTurned;  // the same in orientations 5-8

}  // namespace Zelkit::Mdln
