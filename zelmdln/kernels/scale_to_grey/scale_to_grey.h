#pragma once

#include "zelmdln/kernels/registry.h"

namespace zelm {

extern const Kernel kScaleToGrey;  // bi-level reduced by 2, 3 or 4 into grey

}  // namespace zelm
