// TagMany<T>: a framework tag whose values travel to a native driver in one message
// (ZEL_TAG_SET_LONG_MANY, _SHORT_MANY, _BYTE_MANY) instead of one call per value. It adds
// nothing to Tag<T> but its type, which the proxy recognises exactly: a type derived further
// from TagMany<T> travels value by value.
#pragma once

#include <cstdint>
#include <vector>

#include "zelcore/tags.h"

namespace Zelkit::Drivers {

template <class T>
class TagMany : public Tag<T> {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int16_t> ||
                    std::is_same_v<T, uint8_t>,
                "TagMany holds signed 32-bit, signed 16-bit or unsigned 8-bit values");

 public:
  explicit TagMany(Drivers::TagId tagID) : Tag<T>(tagID) {}
  TagMany(Drivers::TagId tagID, T value) : Tag<T>(tagID, value) {}
  TagMany(Drivers::TagId tagID, std::vector<T> values) : Tag<T>(tagID, std::move(values)) {}
};

}  // namespace Zelkit::Drivers
