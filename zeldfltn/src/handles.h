// The handles the toolkit gives out for its scanner services: one validated table per kind, so
// a stale, forged or foreign handle (an iteration given for a selection) is refused.
#pragma once

#include <cstdint>

#include "platform/cabi/handle_table.h"

namespace Zelkit::Toolkit {

enum class HandleKind : uint32_t { Selection = 1, Iteration = 2, Installation = 3, Monitor = 4 };

template <class T, HandleKind Kind>
using HandleTable = CAbi::HandleTable<T, CAbi::KindLayout(static_cast<uint32_t>(Kind))>;

}  // namespace Zelkit::Toolkit
