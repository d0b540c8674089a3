// Loading a native driver the way every zelkit command does: by name through NativeDriver,
// initialised, with the settings `zelkit set` stored restored into it; and setting tags typed
// as TAG=VALUE on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/zelkit/tag_text.h"
#include "nativedriver/bridge/native_driver.h"

namespace Zelkit::Cli {

// Failures name the driver.
std::shared_ptr<Drivers::NativeDriver> OpenDriver(const std::string& name);

// Sets each assignment on the driver in order, in the value type of the driver's own tag.
// A tag the driver does not have, or a value it refuses, fails naming the driver and the tag.
// The number of a tag by the name the driver gives it (a SANE option's name), any case.
std::optional<int32_t> DriverTagNumber(Drivers::NativeDriver& driver, const std::string& tagName);
// TagLabel, with the driver's own name for a tag that has no well-known one.
std::string DriverTagLabel(Drivers::NativeDriver& driver, int32_t number);

void ApplyAssignments(Drivers::NativeDriver& driver, const std::string& name,
                      std::vector<Assignment>& assignments);

// Sets one integer tag (used by the options that stand for tags, such as --dpi).
void SetNumber(Drivers::NativeDriver& driver, const std::string& name, int32_t tag, int32_t value,
               const std::string& option);

}  // namespace Zelkit::Cli
