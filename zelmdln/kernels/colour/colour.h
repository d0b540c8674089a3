#pragma once

#include "zelmdln/kernels/registry.h"

namespace Zelkit::Mdln {

extern const Kernel kColorToGray;  // 24-bit to grey or 1 bit at scale 1
extern const Kernel kToColor;      // bi-level, grey and 24-bit to 24-bit at scale 1

}  // namespace Zelkit::Mdln
