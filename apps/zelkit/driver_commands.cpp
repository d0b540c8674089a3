// zelkit drivers, tags, set and model: what a native driver is and what it can be set to.
#include <iostream>
#include <map>

#include "apps/zelkit/commands.h"
#include "zelkit/zelkit.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/driver_settings.h"
#include "apps/zelkit/tag_text.h"
#include "zelcore/choices.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

// Shared by tags, set and model. The default named in the help text is applied in DriverName, so
// the two must be changed together.
const OptionSpec kDriverOption{"driver", 'd', "DRIVER", "the native driver (default: vscan)"};

std::string DriverName(const ParsedArgs& args) {
  return args.Get("driver", "vscan");
}

// Types other than scanner and processor fall into the default case and print as "other", so an
// unfamiliar driver type does not stop the listing.
std::string DriverTypeText(Drivers::DriverType type) {
  switch (type) {
    case Drivers::DriverType::Scanner:
      return "scanner";
    case Drivers::DriverType::Processor:
      return "processor";
    default:
      return "other";
  }
}

// Constructs the driver directly instead of calling OpenDriver, which would also initialise it and
// restore the stored settings. The whole description runs inside one Attempt, so a failure at any
// point names this driver; lines printed before it stay on the output.
void DescribeDriver(const std::string& name) {
  // The description comes from the driver file; the driver is loaded but not initialised.
  Attempt(name, [&] {
    NativeDriver driver(name);
    std::shared_ptr<Drivers::IOzixDriverInformation> info = driver.DriverInformation();
    std::optional<Drivers::Version> version = info->DriverVersion();
    std::cout << info->Name() << "  " << (version ? version->ToString() : "(no version)") << "  "
              << info->FullPath() << "\n";
    std::cout << "  display name: " << driver.GetDriverString(ZEL_STRING_NAME) << "\n";
    std::cout << "  type: " << DriverTypeText(info->DriverType())
              << ", level: " << info->DriverLevel() << "\n";
    std::cout << "  models:";
    const std::vector<std::string> models = info->SupportedModels();
    if (models.empty()) std::cout << " (none)";
    std::cout << "\n";
    for (const std::string& model : models) std::cout << "    " << model << "\n";
    // No value and an empty list differ: without a value the "connected" section is left out,
    // while an empty list prints the heading with nothing under it.
    std::optional<std::vector<std::string>> connected = driver.GetConnectedScanners();
    if (connected) {
      std::cout << "  connected:\n";
      for (const std::string& scanner : *connected) std::cout << "    " << scanner << "\n";
    }
  });
}

// Names are described one after the other, and the first failure ends the command with the earlier
// descriptions already printed.
int RunDrivers(const ParsedArgs& args) {
  if (args.Positional().empty()) return RunInstalledDrivers(args.Has("json"));
  if (args.Has("json")) throw UsageError("--json lists the installed drivers: give no NAME");
  for (const std::string& name : args.Positional()) DescribeDriver(name);
  return kExitSuccess;
}

// Prints one tag as a line with its value, followed by its choices: a single line when they do not
// depend on other tags, otherwise one line per conditional choice. The name is used only to word
// failures.
void PrintTag(NativeDriver& driver, const std::string& name, const ITag& tag) {
  const int32_t number = tag.TagId();
  std::cout << "  " << DriverTagLabel(driver, number) << " = " << ValuesText(tag);
  std::shared_ptr<ITag> defaults =
      AttemptValue<std::shared_ptr<ITag>>(name, [&] { return driver.GetDefaultTag(number); });
  // The default is shown only when it differs from the current value; a driver that returns no
  // default tag gets no remark either.
  if (defaults && !defaults->Equals(tag))
    std::cout << "  (default " << ValuesText(*defaults) << ")";
  std::cout << "\n";

  // The choices under the current values come from the driver's choice calls, which know
  // ranges, texts and rationals; the configuration adds the choices that hold under other
  // values of the tags this one depends on.
  std::shared_ptr<Drivers::IChoiceItem> now = AttemptValue<std::shared_ptr<Drivers::IChoiceItem>>(
      name, [&] { return driver.GetTagChoice(number); });
  std::shared_ptr<Drivers::IChoice> configuration = AttemptValue<std::shared_ptr<Drivers::IChoice>>(
      name, [&] { return driver.GetTagChoiceConfiguration(number); });
  std::vector<std::shared_ptr<Drivers::IChoiceItem>> conditional;
  // The cast yields null both for a missing configuration and for one that is not a collection. In
  // either case the conditional list stays empty and the plain output below is used.
  if (const auto* collection =
          dynamic_cast<const Drivers::ChoiceCollection*>(configuration.get())) {
    for (const std::shared_ptr<Drivers::IChoiceItem>& item : collection->Choices()) {
      // Items without conditions are left out, because the current choice fetched above is what
      // stands for the unconditional case.
      if (item && !item->Conditions().empty()) conditional.push_back(item);
    }
  }
  // Nothing depends on another tag, so the current choice is the whole answer. If the driver gives
  // none, the tag has no choices line.
  if (conditional.empty()) {
    if (now) std::cout << "      " << ChoiceValuesText(*now) << "\n";
    return;
  }
  // Each item is checked against the driver's present values. If an item requires BitsPerSample =
  // 8 and the tag is now 8, its line shows the current choice and ends in "(now)"; if the tag is
  // 1, the line shows the item's own values without that mark.
  for (const std::shared_ptr<Drivers::IChoiceItem>& item : conditional) {
    bool met = true;
    for (const Drivers::ChoiceCondition& condition : item->Conditions()) {
      // A condition that names no tag cannot be checked and does not count against the item.
      if (!condition.Tag()) continue;
      std::shared_ptr<ITag> current = AttemptValue<std::shared_ptr<ITag>>(
          name, [&] { return driver.GetTag(condition.Tag()->TagId()); });
      // All conditions of an item have to hold together; a tag that the driver returns as null
      // counts as not met.
      met = met && current && condition.IsMet(*current);
    }
    // When the conditions hold, the driver's live choice is preferred to the stored item; the
    // item's values serve as the fallback if there is no live choice.
    const std::string values = met && now ? ChoiceValuesText(*now) : ChoiceValuesText(*item);
    std::cout << "      " << values << "  if " << ConditionsText(*item) << (met ? "  (now)" : "")
              << "\n";
  }
}

// Collects the tags first and prints afterwards, so an unknown word or a missing tag ends the
// command before any output. Without words, the driver's own tag list is used.
int RunTags(const ParsedArgs& args) {
  const std::string name = DriverName(args);
  std::shared_ptr<NativeDriver> driver = OpenDriver(name);
  std::vector<std::shared_ptr<ITag>> tags;
  if (args.Positional().empty()) {
    // A driver that returns no list leaves the vector empty, which prints as "0 tags", or as []
    // with --json.
    std::optional<Drivers::TagList> list =
        AttemptValue<std::optional<Drivers::TagList>>(name, [&] { return driver->GetTagList(); });
    if (list) tags = *list;
  } else {
    for (const std::string& word : args.Positional()) {
      // The word is first tried without the driver; only if that gives no number are the names the
      // driver reports for its own tags searched.
      std::optional<int32_t> number = ParseTagNumber(word);
      if (!number) number = DriverTagNumber(*driver, word);
      if (!number) throw UsageError("'" + word + "' is not a tag number or a known tag name");
      // A word that resolves to no number is wrong usage, exit status 2. A valid number that this
      // driver lacks is a failure of the driver, exit status 1, and is found here before GetTag is
      // called.
      if (!AttemptValue<bool>(name, [&] { return driver->TagExists(*number); })) {
        throw ToolFailure(name, "has no tag " + TagLabel(*number));
      }
      tags.push_back(
          AttemptValue<std::shared_ptr<ITag>>(name, [&] { return driver->GetTag(*number); }));
    }
  }
  if (args.Has("json")) {
    std::cout << "[";
    // Tracks whether an element was written, not the position in the vector: null tags are
    // skipped, and with null, A, B the comma must come before B only.
    bool first = true;
    for (const std::shared_ptr<ITag>& tag : tags) {
      if (!tag) continue;
      const int32_t number = tag->TagId();
      std::shared_ptr<ITag> defaults =
          AttemptValue<std::shared_ptr<ITag>>(name, [&] { return driver->GetDefaultTag(number); });
      std::shared_ptr<Drivers::IChoiceItem> now =
          AttemptValue<std::shared_ptr<Drivers::IChoiceItem>>(
              name, [&] { return driver->GetTagChoice(number); });
      // The JSON name comes from TagName alone and is null for a number it does not know, whereas
      // PrintTag falls back on the driver's own name. The choices are those under the current
      // values, as the same text PrintTag shows; conditional choices are not included.
      std::optional<std::string> label = TagName(number);
      std::cout << (first ? "" : ", ") << "{\"tag\": " << number
                << ", \"name\": " << (label ? JsonString(*label) : "null")
                << ", \"value\": " << ValuesJson(*tag)
                << ", \"default\": " << (defaults ? ValuesJson(*defaults) : "null")
                << ", \"choices\": " << (now ? JsonString(ChoiceValuesText(*now)) : "null") << "}";
      first = false;
    }
    std::cout << "]\n";
    return kExitSuccess;
  }
  std::cout << name << ": " << tags.size() << (tags.size() == 1 ? " tag" : " tags") << "\n";
  for (const std::shared_ptr<ITag>& tag : tags) {
    if (tag) PrintTag(*driver, name, *tag);
  }
  return kExitSuccess;
}

// All words are parsed before the driver is opened, so a malformed assignment fails without
// touching it. The order then matters: apply, save, and only afterwards open the second instance,
// which has to load what was just saved.
int RunSet(const ParsedArgs& args) {
  const std::string name = DriverName(args);
  std::vector<Assignment> assignments;
  for (const std::string& word : args.Positional()) assignments.push_back(ParseAssignment(word));

  std::shared_ptr<NativeDriver> driver = OpenDriver(name);
  ApplyAssignments(*driver, name, assignments);
  const std::string path = DriverSettings::DefaultPath();
  // ApplyAssignments throws at the first refused value, so this is reached only when every
  // assignment was accepted. A failed save names the settings file, or the driver if there is no
  // path.
  Attempt(path.empty() ? name : path, [&] { DriverSettings::SaveFrom(*driver, path); });

  // What the driver made of each value, and whether it keeps it: a fresh instance restores
  // the stored settings and must read the same values back.
  // Nothing is reported as set before that is known.
  std::shared_ptr<NativeDriver> check = OpenDriver(name);
  std::vector<std::string> notKept;
  std::string report;
  // Reads each tag from both instances: the one that was set and the fresh one that was restored
  // from the settings file.
  for (const Assignment& assignment : assignments) {
    auto now =
        AttemptValue<std::shared_ptr<ITag>>(name, [&] { return driver->GetTag(assignment.tag); });
    auto kept =
        AttemptValue<std::shared_ptr<ITag>>(name, [&] { return check->GetTag(assignment.tag); });
    const std::string label = DriverTagLabel(*driver, assignment.tag);
    report += name + ": " + label + " = " + ValuesText(*now) + "\n";
    // The comparison is with what the driver made of the value, not with the typed text. If 290
    // were requested and the driver settled on 300, the tag counts as kept when the fresh instance
    // also reads 300.
    if (!kept || !kept->Equals(*now)) notKept.push_back(label);
  }
  if (!notKept.empty()) {
    std::string list;
    // The separator goes before every label except the first, so two labels read "A, B".
    for (const std::string& label : notKept) list += (list.empty() ? "" : ", ") + label;
    throw ToolFailure(name,
                      "does not keep " + list +
                          " between runs; give it to the command that uses it (zelkit scan --tag)");
  }
  // Printed only when every tag was kept; a single lost value replaces the whole report with the
  // failure above.
  std::cout << report;
  return kExitSuccess;
}

// The model is checked first, so a failure there leaves the current scanner setting as it was.
// Taking front() relies on ModelCommand requiring exactly one argument.
int RunModel(const ParsedArgs& args) {
  const std::string name = DriverName(args);
  const std::string model = args.Positional().front();
  Attempt(name, [&] { Api::Scanner::CheckModel(name, model); });
  Attempt(name, [&] { NativeDriver::SetScannerModel(name, model); });
  std::cout << name << ": model " << model << " is the current scanner\n";
  return kExitSuccess;
}

}  // namespace

// Zero positional arguments have to be allowed, because RunDrivers takes an empty list as the
// request for all installed drivers.
CommandSpec DriversCommand() {
  return {
      .name = "drivers",
      .summary = "the installed scanner drivers, or describe the drivers named",
      .arguments = "[NAME...]",
      .description =
          "Without NAME: every installed scanner driver with its version, file and models (a\n"
          "progress bar on a terminal while the list is built). Each NAME is the name of a driver\n"
          "file (vscan, passthru, ...), described with its type and connected scanners.",
      .options = {{"json", 0, "", "the installed drivers as one JSON array"}},
      .minPositional = 0,
      .maxPositional = 64,
      .run = RunDrivers,
  };
}

// As with drivers, no arguments is a valid call and selects every tag.
CommandSpec TagsCommand() {
  return {
      .name = "tags",
      .summary = "a driver's tags with current and default values and their choices",
      .arguments = "[TAG...]",
      .description =
          "Lists every tag of the driver, or the tags named (by number or name). Below each tag\n"
          "stand the values it accepts: lists {..}, ranges min..max, and choices that depend on\n"
          "other tags with their condition (if BitsPerSample = 8).",
      .options = {kDriverOption,
                  {"json", 0, "", "one JSON array: tag, name, value, default, choices"}},
      .minPositional = 0,
      .maxPositional = 64,
      .run = RunTags,
  };
}

// At least one assignment is required, so RunSet never saves settings without having something to
// apply.
CommandSpec SetCommand() {
  return {
      .name = "set",
      .summary = "set driver tags and keep them for later runs",
      .arguments = "TAG=VALUE...",
      .description =
          "Sets each tag (by number or name) to VALUE and keeps the driver's settings in the\n"
          "settings file (ZELKIT_SETTINGS, else ~/.config/zelkit/driver-settings.ini), from which\n"
          "every later zelkit command restores them. Lists are comma-separated "
          "(4111=0,0,4000,4000),\n"
          "rationals n/d or decimal (Gamma=1.8). Fails for a value the driver refuses and for a "
          "tag\n"
          "the driver does not keep between runs.",
      .options = {kDriverOption},
      .minPositional = 1,
      .maxPositional = 256,
      .run = RunSet,
  };
}

// The minimum and maximum of one guarantee the argument that RunModel reads without checking.
CommandSpec ModelCommand() {
  return {
      .name = "model",
      .summary = "make a driver's model the current scanner",
      .arguments = "MODEL",
      .description =
          "Records DRIVER and MODEL as the current scanner in the toolkit settings; a model that\n"
          "was not set up yet runs the driver's configuration first.",
      .options = {kDriverOption},
      .minPositional = 1,
      .maxPositional = 1,
      .run = RunModel,
  };
}

}  // namespace Zelkit::Cli
