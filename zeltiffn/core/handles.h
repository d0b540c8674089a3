// The library's handles: one validated table per kind of object, each kind with its own bits,
// so that a tag handle is never taken for a list.
#pragma once

#include <cstdint>

#include "platform/cabi/handle_table.h"

namespace Zelkit::Tiffn {

enum class HandleKind : uint32_t { Environment = 1, Document, Page, TagList, Tag, Bookmark };

template <class T, HandleKind Kind>
using HandleTable = CAbi::HandleTable<T, CAbi::KindLayout(static_cast<uint32_t>(Kind))>;

}  // namespace Zelkit::Tiffn
