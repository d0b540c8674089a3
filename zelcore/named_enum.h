// Enumerations written once as a list of X(name, value): ZELCORE_ENUM declares the enumeration
// with its ToString and operator<<, and ZELCORE_ENUM_NAMES (name_table.h) defines those two
// from the same list, so a value's name can never drift from the value.
//
//   #define ZELCORE_FEEDER_TYPE_VALUES(X) X(Default, 0) X(Flatbed, 1)
//   ZELCORE_ENUM(FeederType, ZELCORE_FEEDER_TYPE_VALUES)
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#define ZELCORE_ENUMERATOR(name, value) name = value,

#define ZELCORE_ENUM(Enum, list)                          \
  enum class Enum : int32_t { list(ZELCORE_ENUMERATOR) }; \
  std::string ToString(Enum value);                       \
  std::ostream& operator<<(std::ostream& out, Enum value);
