#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kBilevelRows;        // orientations 1-4, scale 1
extern const Kernel kBilevelTransposed;  // orientations 5-8, scale 1

}  // namespace Zelkit::Mdln
