// The options of an open SANE device as tags of the driver kit: types, values and choices,
// and the unit conversions of the scan area.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zeldfltn/kit/driver_kit.h"

namespace SaneDriver {

using Zelkit::DriverKit::Choice;
using Zelkit::DriverKit::TagSpec;
using Zelkit::DriverKit::Value;

// One option as it is now.
struct Option {
  SANE_Int index = 0;
  SANE_Option_Descriptor descriptor{};
  std::string name;
  bool active = false;
  bool settable = false;  // software-settable and active
  size_t Count() const;   // values of the option
};

std::vector<Option> ReadOptions(SANE_Handle handle);
uint16_t TagOfOption(SANE_Int index);

// The option's kit type and its choice (the constraint), without regard to activity.
int32_t KitType(const SANE_Option_Descriptor& d);
Choice ChoiceOf(const SANE_Option_Descriptor& d);
// "No value applies now" in the option's kit type.
Choice NothingApplies(const SANE_Option_Descriptor& d);

// The option's value read from the device (nullopt where it cannot be read) and a kit value
// turned into the device's form.
std::optional<Value> ReadValue(SANE_Handle handle, const Option& option);
std::vector<uint8_t> DeviceValue(const SANE_Option_Descriptor& d, const Value& value);

// Fixed-point numbers as rationals (n/65536, reduced) and back (to the nearest step).
RAT FixedToRational(SANE_Word fixed);
SANE_Word RationalToFixed(RAT value);

// Scan-area lengths: millimetres (fixed point) and pixels at `dpi` to 1/1000 inch and back,
// rounded to the nearest.
int64_t MillimetresToMils(SANE_Word fixed);
SANE_Word MilsToMillimetres(int64_t mils);
int64_t PixelsToMils(int64_t pixels, int64_t dpi);
int64_t MilsToPixels(int64_t mils, int64_t dpi);

std::string Lower(std::string text);

}  // namespace SaneDriver
