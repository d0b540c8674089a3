// The library's handles and how each kind packs into a positive 32-bit number.
#pragma once

#include <cstdint>

#include "platform/cabi/handle_table.h"

namespace Zelkit::Mdln {

using Zelkit::CAbi::HandleLayout;

// Pages and settings: kind in bits 28-30, generation in bits 16-27, slot in bits 0-15.
inline constexpr HandleLayout kPageLayout{0x10000000u, 0, 16, 16, 12};
inline constexpr HandleLayout kSettingsLayout{0x20000000u, 0, 16, 16, 12};
// Palettes leave bits 20-27 and bit 7 free (they carry the colour-format code and the fill
// flag next to a palette handle): kind in bits 28-30, slot in bits 8-19, generation in 0-6.
inline constexpr HandleLayout kPaletteLayout{0x30000000u, 8, 12, 0, 7};

template <typename T, HandleLayout Layout>
using HandleTable = Zelkit::CAbi::HandleTable<T, Layout>;

}  // namespace Zelkit::Mdln
