/*
 * Turns tags, their values and choice items into text for people or JSON, and typed text back into
 * tag numbers and tags. ValueAt is the shared reader of one value: ValuesText and ValuesJson both
 * go through it and differ in the quoting function they hand over. In the other direction
 * ParseAssignment cuts the typed text and resolves its left side with ParseTagNumber, while
 * MakeTag parses a value by the type that an existing tag holds. Nothing is remembered between
 * calls, so the functions can be used in any order.
 */
#include "apps/zelkit/tag_text.h"

#include <algorithm>
#include <any>
#include <cstdio>
#include <limits>
#include <utility>

#include "apps/zelkit/cli.h"
#include "platform/text/number_text.h"
#include "zelcore/rational.h"
#include "zelkit/tags.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::Rational;
using Platform::Text::ParseWhole;

namespace {

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one empty part, so a
// stray comma reaches the number parser instead of vanishing.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The zero check comes before the Rational is built, and `value` is left untouched when the result
// is false.
bool ParseRational(const std::string& text, Rational& value) {
  std::optional<Platform::Text::RationalParts> parts = Platform::Text::ParseRational(text);
  if (!parts || parts->denominator == 0) return false;
  value = Rational(parts->numerator, parts->denominator);
  return true;
}

// One value of a tag as text, or none for a value type this tool does not show.
template <typename Render>
std::optional<std::string> ValueAt(const ITag& tag, int32_t index, Render&& quote) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing, and it matches the
  // exact type only. That is why each integer width needs its own line; a width without one would
  // end in nullopt.
  std::any value = tag.ValueAt(index);
  if (auto* v = std::any_cast<int32_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<int16_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<uint16_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<uint8_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<uint32_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<int64_t>(&value)) return std::to_string(*v);
  if (auto* v = std::any_cast<std::string>(&value)) return quote(*v);
  if (auto* v = std::any_cast<Rational>(&value)) return quote(v->ToString());
  return std::nullopt;
}

}  // namespace

// The names come from the API's one table: the TIFF and document tags, then the settings of the
// virtual scanner, which the drivers of the family share.
std::optional<std::string> TagName(int32_t number) {
  std::optional<std::string_view> name = Api::Tags::NameOf(number);
  // The second table is asked only when the first has no name, so the first wins for a number
  // found in both.
  if (!name) name = Api::Tags::NameOf(number, "vscan");
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::string TagLabel(int32_t number) {
  std::optional<std::string> name = TagName(number);
  return name ? std::to_string(number) + " " + *name : std::to_string(number);
}

std::optional<int32_t> ParseTagNumber(const std::string& text) {
  int32_t number = 0;
  if (ParseWhole(text, number)) {
    // Text that parses as a number is never tried as a name: "70000" gives none. Zero is refused
    // too, which leaves 0 free to mean "not resolved" in an Assignment.
    if (number <= 0 || number > 0xFFFF) return std::nullopt;
    return number;
  }
  std::optional<int32_t> named = Api::Tags::Find(text);
  return named ? named : Api::Tags::Find(text, "vscan");
}

std::string ValuesText(const ITag& tag, int32_t limit) {
  if (tag.Length() == 0) return "(no value)";
  std::string text;
  // A limit below 1 counts as 1, so at least one value is shown. With limit 2 and 1169 values the
  // loop writes two and the count is added after them.
  const int32_t shown = std::min(tag.Length(), std::max(limit, 1));
  for (int32_t i = 0; i < shown; ++i) {
    if (i != 0) text += ", ";
    std::optional<std::string> value =
        ValueAt(tag, i, [](const std::string& s) { return std::string(s); });
    // One value that ValueAt cannot show discards the text built so far in favour of the tag's
    // own.
    if (!value) return tag.ToString();
    text += *value;
  }
  // The quotes go round the joined text, not round each string.
  if (tag.HoldsValuesOf<std::string>()) text = "\"" + text + "\"";
  if (shown < tag.Length()) text += ", ... (" + std::to_string(tag.Length()) + " values)";
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8, pass through
  // unchanged. As signed char they could be negative and would fall into the control character
  // branch below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string ValuesJson(const ITag& tag) {
  std::vector<std::string> values;
  for (int32_t i = 0; i < tag.Length(); ++i) {
    // Numbers stay numbers: a rational is [numerator, denominator].
    if (tag.HoldsValuesOf<Rational>()) {
      const Rational& r = tag.ValueAs<Rational>(i);
      values.push_back("[" + std::to_string(r.Numerator) + "," + std::to_string(r.Denominator) +
                       "]");
      // Rationals never reach ValueAt, which would turn them into quoted text such as "22/10".
      continue;
    }
    std::optional<std::string> value = ValueAt(tag, i, JsonString);
    values.push_back(value.value_or(JsonString(tag.ToString())));
  }
  // Only a single value stands without the outer array; a tag with no values gives "[]". One
  // rational 300/1 is therefore written as [300,1].
  if (values.size() == 1) return values.front();
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : ", ") + values[i];
  return text + "]";
}

std::string ChoiceValuesText(const Drivers::IChoiceItem& item) {
  if (const auto* range = dynamic_cast<const Drivers::RangeChoiceItem<int32_t>*>(&item)) {
    std::string text = std::to_string(range->Minimum()) + ".." + std::to_string(range->Maximum());
    // A step of 1 goes without saying for whole numbers, but the rational range below always names
    // its step.
    if (range->Step() > 1) text += " step " + std::to_string(range->Step());
    return text;
  }
  if (const auto* range = dynamic_cast<const Drivers::RangeChoiceItem<Rational>*>(&item)) {
    return range->Minimum().ToString() + ".." + range->Maximum().ToString() + " step " +
           range->Step().ToString();
  }
  // Lists: the item's own text up to its conditions.
  std::string text = item.ToString();
  const std::string conditions = Drivers::internal::ConditionsText(item.Conditions());
  // The conditions are cut off only if the text really ends with them; otherwise it stays whole.
  if (!conditions.empty() && text.ends_with(conditions))
    text.resize(text.size() - conditions.size());
  return text == "{}" ? "(none)" : text;
}

std::string ConditionsText(const Drivers::IChoiceItem& item) {
  std::string text;
  for (const Drivers::ChoiceCondition& condition : item.Conditions()) {
    if (!condition.Tag()) continue;
    // Testing the text rather than a position keeps " and " from leading when the first condition
    // was skipped for having no tag.
    if (!text.empty()) text += " and ";
    const int32_t number = condition.Tag()->TagId();
    text += TagName(number).value_or("tag " + std::to_string(number)) + " = " +
            ValuesText(*condition.Tag());
  }
  return text;
}

std::optional<Rational> ParseRationalText(const std::string& text) {
  Rational value;
  if (!ParseRational(text, value)) return std::nullopt;
  return value;
}

Assignment ParseAssignment(const std::string& text) {
  const size_t equals = text.find('=');
  // Only the first "=" divides, so "270=a=b" has the value "a=b". An empty value, as in "270=", is
  // accepted here.
  if (equals == std::string::npos || equals == 0) {
    throw UsageError("'" + text + "' is not of the form TAG=VALUE");
  }
  const std::string name = text.substr(0, equals);
  std::optional<int32_t> number = ParseTagNumber(name);
  if (!number) return {0, text.substr(equals + 1), name};
  return {*number, text.substr(equals + 1), std::string()};
}

// Only the number and the value type are taken from `current`. The count of values typed is not
// compared with its length.
std::shared_ptr<ITag> MakeTag(const ITag& current, const std::string& value) {
  const int32_t number = current.TagId();
  auto wrong = [&](const std::string& what) {
    return UsageError("tag " + TagLabel(number) + " takes " + what + ", not '" + value + "'");
  };
  // Text is tested first and never split, so a comma in it stays part of the value.
  if (current.HoldsValuesOf<std::string>()) {
    return std::make_shared<Drivers::TagString>(number, value);
  }
  if (current.HoldsValuesOf<Rational>()) {
    std::vector<Rational> values;
    for (const std::string& part : SplitList(value)) {
      Rational parsed;
      if (!ParseRational(part, parsed)) throw wrong("rationals (n/d or a decimal)");
      values.push_back(parsed);
    }
    return std::make_shared<Drivers::Tag<Rational>>(number, std::move(values));
  }
  // Everything that is neither text nor rational is parsed as int32_t and becomes a TagInt,
  // whatever integer width `current` holds.
  std::vector<int32_t> values;
  for (const std::string& part : SplitList(value)) {
    int32_t parsed = 0;
    if (!ParseWhole(part, parsed)) throw wrong("whole numbers");
    values.push_back(parsed);
  }
  return std::make_shared<Drivers::TagInt>(number, std::move(values));
}

}  // namespace Zelkit::Cli
