// Internal: names of enumeration values for the ToString functions of this library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace Zelkit::Drivers::internal {

using NameTable = std::initializer_list<std::pair<int32_t, std::string_view>>;

// The name of `value` in `names`, or the number when it has none.
inline std::string NameOf(int32_t value, NameTable names) {
  for (const auto& [number, name] : names) {
    if (number == value) return std::string(name);
  }
  return std::to_string(value);
}

}  // namespace Zelkit::Drivers::internal

// ToString and operator<< of an enumeration declared with ZELCORE_ENUM, from the same list.
#define ZELCORE_NAME_ENTRY(name, value) {value, #name},
#define ZELCORE_ENUM_NAMES(Enum, list)                                      \
  std::string ToString(Enum value) {                                        \
    return ::Zelkit::Drivers::internal::NameOf(static_cast<int32_t>(value), \
                                               {list(ZELCORE_NAME_ENTRY)}); \
  }                                                                         \
  std::ostream& operator<<(std::ostream& out, Enum value) {                 \
    return out << ToString(value);                                          \
  }
