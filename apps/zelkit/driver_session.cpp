/*
 * Opens native drivers with their stored settings and reads, names and sets their tags, wording
 * failures for the user. OpenDriver supplies the initialised driver that the other functions work
 * on. Tag names are resolved to numbers before values are set, and labels go the other way, from
 * number to name. A name that resolves to nothing is a usage error, while a tag the driver lacks
 * or a value it refuses becomes a ToolFailure naming the driver.
 */
#include "apps/zelkit/driver_session.h"

#include <cctype>

#include "apps/zelkit/cli.h"
#include "apps/zelkit/driver_settings.h"

namespace Zelkit::Cli {

using Drivers::NativeDriver;

// The driver is initialised before the settings are restored into it. The nested Attempt decides
// who gets the blame: a failed restore names the driver and passes the outer call unchanged, while
// a failed load names the settings file.
std::shared_ptr<NativeDriver> OpenDriver(const std::string& name) {
  std::shared_ptr<NativeDriver> driver;
  Attempt(name, [&] {
    driver = std::make_shared<NativeDriver>(name);
    driver->Initialize({});
  });
  const std::string settingsPath = DriverSettings::DefaultPath();
  Attempt(settingsPath.empty() ? name : settingsPath, [&] {
    DriverSettings settings = DriverSettings::Load(settingsPath);
    Attempt(name, [&] { settings.RestoreInto(*driver); });
  });
  return driver;
}

// The number of a tag the driver names itself (a SANE option's name), case-insensitive.
std::optional<int32_t> DriverTagNumber(NativeDriver& driver, const std::string& tagName) {
  auto lower = [](std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(tagName);
  std::shared_ptr<Drivers::ITag> list;
  try {
    // A driver that cannot list its tags has no names to search, so this counts as "not found" and
    // not as a failure.
    list = driver.GetTag(ZEL_TAG_LIST);
  } catch (const Drivers::ZelkitFailure&) {
    return std::nullopt;
  }
  for (int32_t i = 0; list && i < list->Length(); ++i) {
    const int32_t number = list->ValueAsInt32(i);
    // Failures are caught per tag, so one tag without a readable name does not end the search. The
    // first matching name in list order wins.
    try {
      if (lower(driver.GetDriverString(ZEL_STRING_TAG_NAME + number)) == wanted) return number;
    } catch (const Drivers::ZelkitFailure&) {
    }
  }
  return std::nullopt;
}

// A name known to TagName comes first, then the driver's own, so tag 5000 called "depth" by the
// driver gives "5000 depth". If the driver has no name or fails, the plain label is used; a label
// never causes an error.
std::string DriverTagLabel(NativeDriver& driver, int32_t number) {
  if (TagName(number)) return TagLabel(number);
  try {
    const std::string name = driver.GetDriverString(ZEL_STRING_TAG_NAME + number);
    if (!name.empty()) return std::to_string(number) + " " + name;
  } catch (const Drivers::ZelkitFailure&) {
  }
  return TagLabel(number);
}

// Works in two passes: all names are resolved before the first value is set, so an unknown name
// leaves the driver unchanged. The numbers are written back into the assignments, where RunSet
// reads them afterwards. In the second pass a refusal stops the loop, with the earlier values
// already set in this instance.
void ApplyAssignments(NativeDriver& driver, const std::string& name,
                      std::vector<Assignment>& assignments) {
  for (Assignment& assignment : assignments) {
    if (assignment.name.empty()) continue;
    std::optional<int32_t> number = DriverTagNumber(driver, assignment.name);
    if (!number) {
      throw UsageError("'" + assignment.name + "' is not a tag number or a known tag name of " +
                       name);
    }
    assignment.tag = *number;
  }
  for (const Assignment& assignment : assignments) {
    const std::string label = TagLabel(assignment.tag);
    if (!AttemptValue<bool>(name, [&] { return driver.TagExists(assignment.tag); })) {
      throw ToolFailure(name, "has no tag " + label);
    }
    // The current tag is read because MakeTag needs it, along with the text, to build the new one.
    std::shared_ptr<Drivers::ITag> current = AttemptValue<std::shared_ptr<Drivers::ITag>>(
        name, [&] { return driver.GetTag(assignment.tag); });
    if (!current) throw ToolFailure(name, "tag " + label + " cannot be read");
    std::shared_ptr<Drivers::ITag> tag = MakeTag(*current, assignment.value);
    try {
      Attempt(name, [&] { driver.SetTag(tag); });
    } catch (const ToolFailure& failure) {
      // Adds the tag and the requested value to the driver's message and passes on the result
      // code, so that the report still shows it.
      throw ToolFailure(name, "tag " + label + " = " + assignment.value + ": " + failure.Message(),
                        failure.Code());
    }
  }
}

// Sets an integer tag on behalf of a command-line option, so failures name the option the user
// typed as well as the driver's message and code. The existence check comes first to tell a
// missing setting from a refused value.
void SetNumber(NativeDriver& driver, const std::string& name, int32_t tag, int32_t value,
               const std::string& option) {
  if (!AttemptValue<bool>(name, [&] { return driver.TagExists(tag); })) {
    throw ToolFailure(name, "has no setting for " + option + " (tag " + TagLabel(tag) + ")");
  }
  try {
    Attempt(name, [&] { driver.SetTag(std::make_shared<Drivers::TagInt>(tag, value)); });
  } catch (const ToolFailure& failure) {
    throw ToolFailure(name, option + " " + std::to_string(value) + ": " + failure.Message(),
                      failure.Code());
  }
}

}  // namespace Zelkit::Cli
