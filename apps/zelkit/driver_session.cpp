#include "apps/zelkit/driver_session.h"

#include "apps/zelkit/cli.h"
#include "apps/zelkit/driver_settings.h"

namespace Zelkit::Cli {

using Drivers::NativeDriver;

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

void ApplyAssignments(NativeDriver& driver, const std::string& name,
                      const std::vector<Assignment>& assignments) {
  for (const Assignment& assignment : assignments) {
    const std::string label = TagLabel(assignment.tag);
    if (!AttemptValue<bool>(name, [&] { return driver.TagExists(assignment.tag); })) {
      throw ToolFailure(name, "has no tag " + label);
    }
    std::shared_ptr<Drivers::ITag> current = AttemptValue<std::shared_ptr<Drivers::ITag>>(
        name, [&] { return driver.GetTag(assignment.tag); });
    if (!current) throw ToolFailure(name, "tag " + label + " cannot be read");
    std::shared_ptr<Drivers::ITag> tag = MakeTag(*current, assignment.value);
    try {
      Attempt(name, [&] { driver.SetTag(tag); });
    } catch (const ToolFailure& failure) {
      throw ToolFailure(name, "tag " + label + " = " + assignment.value + ": " + failure.Message(),
                        failure.Code());
    }
  }
}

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
