// Tags as people read and type them: names of the well-known tag numbers, value texts, and
// TAG=VALUE assignments turned into framework tags of the driver's own value type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/choices.h"
#include "zelcore/rational.h"
#include "zelcore/tags.h"

namespace Zelkit::Cli {

// The name of a well-known tag number (image tags, the scanner settings of the driver family),
// or none.
std::optional<std::string> TagName(int32_t number);
// "282 XResolution", or "4121" for a number without a name.
std::string TagLabel(int32_t number);
// A tag number from a number ("282", "0x11A") or a well-known name (case-insensitive).
std::optional<int32_t> ParseTagNumber(const std::string& text);

// The values of a tag: "200", "0, 0, 8000, 11000", "22/10", "\"VScan Compact\"", "(no value)".
// At most `limit` values are shown, then the count ("8, 123, ... (1169 values)").
std::string ValuesText(const Drivers::ITag& tag, int32_t limit = 64);
// The values for JSON: a number, a string, or an array when there are several.
std::string ValuesJson(const Drivers::ITag& tag);
// A JSON string literal.
std::string JsonString(const std::string& text);

// A choice item without its conditions: "{1, 8}", "0..255", "1/10..40/10 step 1/10".
std::string ChoiceValuesText(const Drivers::IChoiceItem& item);
// The conditions of an item: "BitsPerSample = 8 and SamplesPerPixel = 1"; empty for none.
std::string ConditionsText(const Drivers::IChoiceItem& item);

// "n/d", a whole number or a decimal ("0.5" is 5/10); none for anything else.
std::optional<Drivers::Rational> ParseRationalText(const std::string& text);

struct Assignment {
  int32_t tag = 0;
  std::string value;  // as typed
  std::string name;   // a name that only the driver knows (its own tag names); tag is 0 until
                      // ApplyAssignments finds it
};
// "TAG=VALUE"; UsageError when the form is not understood. A TAG that is neither a number nor
// a well-known name is kept as a name for the driver to resolve.
Assignment ParseAssignment(const std::string& text);

// The framework tag for `value` in the value type of `current` (the driver's tag as read):
// integers and rationals may be lists ("0,0,8000,11000"); rationals are "n/d", whole numbers or
// decimals ("2.2"); texts are taken as they are. UsageError naming the tag for a value that does
// not fit.
std::shared_ptr<Drivers::ITag> MakeTag(const Drivers::ITag& current, const std::string& value);

}  // namespace Zelkit::Cli
