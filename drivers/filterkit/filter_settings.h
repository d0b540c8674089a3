// The settings the filters offer, in one form: saved numbers in a range and saved on/off
// switches. A settings file keeps them; a value outside the range is refused.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zeldfltn/kit/driver_kit.h"

namespace Zelkit::Filters {

// A LONG setting kept in settings files: SavedNumber(4300, "Threshold", 10, 0, 10000).
inline DriverKit::TagSpec SavedNumber(uint16_t tag, std::string name, int32_t value, int32_t min,
                                      int32_t max) {
  return DriverKit::Tag(tag, ZELTAG_LONG, std::move(name))
      .Default(value)
      .Allow(DriverKit::Choice::Range(min, max, 1))
      .Options(DriverKit::kSaved);
}

// A SHORT 0/1 setting kept in settings files, off until set.
inline DriverKit::TagSpec SavedSwitch(uint16_t tag, std::string name) {
  return DriverKit::Tag(tag, ZELTAG_SHORT, std::move(name))
      .Default(0)
      .Allow(DriverKit::Choice::List({0, 1}))
      .Options(DriverKit::kSaved);
}

}  // namespace Zelkit::Filters
