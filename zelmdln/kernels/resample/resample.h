#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kResample;  // any scale, orientations 1-4, separable box sums

}  // namespace Zelkit::Mdln
