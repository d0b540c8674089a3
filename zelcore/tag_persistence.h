// Where a driver saves its settings and restores them from: a save function or a load
// function the application supplies, each with a parameter object of the application's own.
// Values are addressed by a section name and a tag name; all texts are UTF-8.
#pragma once

#include <any>
#include <functional>
#include <string>

namespace Zelkit::Drivers {

// Stores one value. Raising a ZelException tells the driver the value could not be stored.
using SaveTagFunction = std::function<void(const std::string& section, const std::string& tag,
                                           const std::string& tagValue, std::any& saveParams)>;

// Fetches one value: `value` holds the driver's current value on entry and is replaced by the
// stored one, or left alone when nothing is stored (then `defaultValue` may be used).
using LoadTagFunction =
    std::function<void(const std::string& section, const std::string& tag,
                       const std::string& defaultValue, std::string& value, std::any& loadParams)>;

struct SaveTagParameters {
  SaveTagFunction SaveFunc;
  std::any SaveParams;
};

struct LoadTagParameters {
  LoadTagFunction LoadFunc;
  std::any LoadParams;
};

}  // namespace Zelkit::Drivers
