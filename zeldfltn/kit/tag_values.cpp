// Tag values: their checks against a tag's type and choices, and their text in settings files.
#include <algorithm>
#include <limits>

#include "platform/text/number_text.h"
#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

// The smallest and largest value a number tag of the type holds.
struct Limits {
  // Both ends are themselves allowed. They are 64-bit so that an incoming value can be compared
  // before it is narrowed.
  int64_t min, max;
};
// Shorts are signed here, so 40000 does not fit one. Types other than byte and short get the
// 32-bit range.
Limits TypeLimits(int32_t type) {
  if (type == ZELTAG_BYTE) return {0, 255};
  if (type == ZELTAG_SHORT)
    return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
  return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
}

std::string RationalText(RAT r) {
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

// Keeps error messages short: a list of 13 values shows the first 12 and then ", ...".
std::string Join(const std::vector<int32_t>& values, size_t max = 12) {
  std::string text;
  for (size_t i = 0; i < values.size() && i < max; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  if (values.size() > max) text += ", ...";
  return text;
}

const char* TypeName(int32_t type) {
  switch (type) {
    case ZELTAG_BYTE:
      return "byte";
    case ZELTAG_ASCII:
      return "text";
    case ZELTAG_SHORT:
      return "short";
    case ZELTAG_LONG:
      return "long";
    case ZELTAG_RATIONAL:
      return "rational";
    default:
      return "unknown";
  }
}

// a/b compared with c/d for positive or negative denominators.
int CompareRational(RAT a, RAT b) {
  // Cross-multiplying avoids division and rounding. Zero denominators have no meaning here, which
  // is why CheckRational turns such a value away before comparing.
  int64_t left = static_cast<int64_t>(a.numerator) * b.denominator;
  int64_t right = static_cast<int64_t>(b.numerator) * a.denominator;
  // Multiplying by one negative denominator reverses the order, so the sides are swapped; two
  // negatives cancel out. For 1/-2 and 1/3 the products are 3 and -2, swapped to -2 and 3, giving
  // -1: the first is smaller.
  if ((a.denominator < 0) != (b.denominator < 0)) std::swap(left, right);
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Looks through every case, not just the one in force, because a new value of the tag may have
// switched away from the case that applied before. Branches held by other tags' choices are not
// followed.
bool DependsOn(const Choice& choice, uint16_t tag) {
  if (choice.kind != Choice::Kind::kBranch) return false;
  if (choice.branchTag == tag) return true;
  for (const ChoiceCase& c : choice.cases) {
    if (DependsOn(c.choice, tag)) return true;
  }
  return false;
}

}  // namespace

std::string TagLabel(const TagSpec& spec) {
  return "Tag " + std::to_string(spec.number) + (spec.name.empty() ? "" : " (" + spec.name + ")");
}

// Returns nothing when the value is acceptable. The type limits come first and hold even with
// kAnyChoice, which lifts just the list or range. A null choice likewise leaves the type limits
// alone in force.
std::optional<Problem> CheckNumber(const TagSpec& spec, const Choice* choice, int64_t value) {
  if (value < TypeLimits(spec.type).min) {
    return Problem{ZEL_ERR_VALUE_AT_LEAST, kDetailBelowMinimum,
                   TagLabel(spec) + ": " + std::to_string(value) + " is below " +
                       std::to_string(TypeLimits(spec.type).min) + "."};
  }
  if (value > TypeLimits(spec.type).max) {
    return Problem{ZEL_ERR_VALUE_AT_MOST, kDetailAboveMaximum,
                   TagLabel(spec) + ": " + std::to_string(value) + " is above " +
                       std::to_string(TypeLimits(spec.type).max) + "."};
  }
  if (choice == nullptr || (spec.options & kAnyChoice)) return std::nullopt;
  if (choice->kind == Choice::Kind::kList) {
    if (std::find(choice->numbers.begin(), choice->numbers.end(), value) != choice->numbers.end())
      return std::nullopt;
    return Problem{ZEL_ERR_PARAM, kDetailNotAllowed,
                   TagLabel(spec) + " does not accept " + std::to_string(value) +
                       (choice->numbers.empty() ? "; no value applies now."
                                                : "; allowed: " + Join(choice->numbers) + ".")};
  }
  if (choice->kind == Choice::Kind::kRange && choice->numbers.size() == 3) {
    // Widened to 64 bits so that value - min cannot overflow, even from the lowest to the highest
    // 32-bit number.
    int64_t min = choice->numbers[0], max = choice->numbers[1], step = choice->numbers[2];
    if (value < min) {
      return Problem{ZEL_ERR_VALUE_AT_LEAST, kDetailBelowMinimum,
                     TagLabel(spec) + ": " + std::to_string(value) +
                         " is below the smallest value " + std::to_string(min) + "."};
    }
    if (value > max) {
      return Problem{ZEL_ERR_VALUE_AT_MOST, kDetailAboveMaximum,
                     TagLabel(spec) + ": " + std::to_string(value) +
                         " is above the largest value " + std::to_string(max) + "."};
    }
    // Steps count from min, not from 0: with min 1 and step 2, 3 passes (2 % 2 is 0) and 4 fails
    // (3 % 2 is 1). The value is at least min by now, so the remainder is not negative.
    if (step > 1 && (value - min) % step != 0) {
      return Problem{ZEL_ERR_PARAM, kDetailNotAllowed,
                     TagLabel(spec) + ": " + std::to_string(value) + " is not a step of " +
                         std::to_string(step) + " from " + std::to_string(min) + "."};
    }
  }
  return std::nullopt;
}

std::optional<Problem> CheckRational(const TagSpec& spec, const Choice* choice, RAT value) {
  if (value.denominator == 0) {
    return Problem{ZEL_ERR_DIVBYZERO, kDetailNotAllowed,
                   TagLabel(spec) + ": a rational needs a denominator other than 0."};
  }
  if (choice == nullptr || (spec.options & kAnyChoice)) return std::nullopt;
  if (choice->kind == Choice::Kind::kList) {
    for (RAT r : choice->rationals) {
      // Compares by worth, so 2/4 matches a listed 1/2.
      if (CompareRational(r, value) == 0) return std::nullopt;
    }
    return Problem{ZEL_ERR_PARAM, kDetailNotAllowed,
                   TagLabel(spec) + " does not accept " + RationalText(value) + "."};
  }
  if (choice->kind == Choice::Kind::kRange && choice->rationals.size() == 3) {
    // Both ends of the range are accepted, since only a strict comparison refuses.
    if (CompareRational(value, choice->rationals[0]) < 0) {
      return Problem{ZEL_ERR_VALUE_AT_LEAST, kDetailBelowMinimum,
                     TagLabel(spec) + ": " + RationalText(value) + " is below " +
                         RationalText(choice->rationals[0]) + "."};
    }
    if (CompareRational(value, choice->rationals[1]) > 0) {
      return Problem{ZEL_ERR_VALUE_AT_MOST, kDetailAboveMaximum,
                     TagLabel(spec) + ": " + RationalText(value) + " is above " +
                         RationalText(choice->rationals[1]) + "."};
    }
  }
  return std::nullopt;
}

std::optional<Problem> CheckText(const TagSpec& spec, const Choice* choice,
                                 const std::string& text) {
  // Length is counted in bytes, so a character encoded in several bytes uses up several. This
  // limit holds even with kAnyChoice.
  if (static_cast<int64_t>(text.size()) > spec.maxTextBytes) {
    return Problem{ZEL_ERR_PARAM, kDetailTextTooLong,
                   TagLabel(spec) + ": the text has " + std::to_string(text.size()) +
                       " bytes, at most " + std::to_string(spec.maxTextBytes) + " are allowed."};
  }
  if (choice == nullptr || (spec.options & kAnyChoice) || choice->kind != Choice::Kind::kList)
    return std::nullopt;
  if (std::find(choice->texts.begin(), choice->texts.end(), text) != choice->texts.end())
    return std::nullopt;
  return Problem{ZEL_ERR_PARAM, kDetailNotAllowed,
                 TagLabel(spec) + " does not accept the text \"" + text + "\"."};
}

// Writes the form ParseValue reads: numbers as "1,2", rationals as "300/1,72/1", and text unquoted
// as it stands. An empty list gives an empty string.
std::string ValueText(const TagSpec& spec, const Value& value) {
  if (spec.type == ZELTAG_ASCII) return value.text;
  std::string text;
  if (spec.type == ZELTAG_RATIONAL) {
    for (size_t i = 0; i < value.rationals.size(); ++i)
      text += (i ? "," : "") + RationalText(value.rationals[i]);
  } else {
    for (size_t i = 0; i < value.numbers.size(); ++i)
      text += (i ? "," : "") + std::to_string(value.numbers[i]);
  }
  return text;
}

ZELRESULT WrongType(Driver& d, const TagSpec& spec) {
  return d.Fail(ZEL_ERR_BADTYPE, kDetailWrongType,
                TagLabel(spec) + " holds " + TypeName(spec.type) + " values.");
}

// Runs every stored number and rational through the checks; a returned Problem means refusal. It
// does not look at how many values there are.
bool IsAllowed(const TagSpec& spec, const Choice* choice, const Value& value) {
  for (int64_t n : value.numbers) {
    if (CheckNumber(spec, choice, n)) return false;
  }
  for (RAT r : value.rationals) {
    if (CheckRational(spec, choice, r)) return false;
  }
  // Text counts just for text tags. Otherwise the unused text of a number tag would be searched
  // for in the choice's texts and refused.
  return spec.type != ZELTAG_ASCII || !CheckText(spec, choice, value.text);
}

// Checks the syntax and the number of values, not the type limits or choices; those are left to
// the Check functions. One unreadable item rejects the whole text.
std::optional<Value> ParseValue(const TagSpec& spec, const std::string& text) {
  Value value;
  if (spec.type == ZELTAG_ASCII) {
    // Text is taken whole, so commas in it do not separate values.
    value.text = text;
    return value;
  }
  size_t start = 0;
  // The test includes text.size() so that the empty item after a trailing comma still reaches the
  // parser instead of being dropped. After the last item start is size + 1, which ends the loop:
  // "5,7" is read from 0, then from 2, and stops at 4.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view item(text.data() + start, comma - start);
    if (spec.type == ZELTAG_RATIONAL) {
      std::optional<Platform::Text::RationalParts> r = Platform::Text::ParseRational(item);
      if (!r) return std::nullopt;
      value.rationals.push_back(RAT{r->numerator, r->denominator});
    } else {
      int64_t n;
      if (!Platform::Text::ParseWhole(item, n)) return std::nullopt;
      value.numbers.push_back(n);
    }
    start = comma + 1;
  }
  size_t count = spec.type == ZELTAG_RATIONAL ? value.rationals.size() : value.numbers.size();
  // With counts of 1 to 2, "1,2,3" is refused.
  if (static_cast<int32_t>(count) < spec.minCount || static_cast<int32_t>(count) > spec.maxCount)
    return std::nullopt;
  return value;
}

// Tags whose values the new value of `tag` makes invalid fall back to their default, or to
// their first allowed value.
void Revalidate(Driver& driver, std::vector<TagState>& tags, uint16_t tag,
                std::vector<uint16_t>* changed) {
  for (TagState& t : tags) {
    if (t.spec.number == tag || !DependsOn(t.spec.choice, tag)) continue;
    // Branches are resolved from the values in the driver's table, so the new value of the
    // controlling tag must be stored before this runs.
    const Choice* choice = driver.EffectiveChoice(t.spec.number);
    auto valid = [&](const Value& v) { return IsAllowed(t.spec, choice, v); };
    if (valid(t.value)) continue;
    Value fallback = t.spec.defaults;
    // The default is preferred. When it does not fit either, the first entry of the choice
    // replaces it, which for a range is its minimum.
    if (!valid(fallback) && choice != nullptr) {
      // Every element gets the same allowed number, keeping the default's count but at least one:
      // defaults {0, 0} with the list {8, 16} become {8, 8}.
      if (IsNumberType(t.spec.type) && !choice->numbers.empty())
        fallback.numbers.assign(std::max<size_t>(1, fallback.numbers.size()), choice->numbers[0]);
      if (t.spec.type == ZELTAG_ASCII && !choice->texts.empty()) fallback.text = choice->texts[0];
      if (t.spec.type == ZELTAG_RATIONAL && !choice->rationals.empty())
        fallback.rationals.assign(std::max<size_t>(1, fallback.rationals.size()),
                                  choice->rationals[0]);
    }
    // Nothing better was found than what is already stored, so the tag is not reported as changed.
    if (fallback == t.value) continue;
    t.value = fallback;
    changed->push_back(t.spec.number);
  }
}

}  // namespace Zelkit::DriverKit
