// The tag model: declaring tags and choices, and a driver's table of tags with their current
// values.
#include <algorithm>
#include <stdexcept>

#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {

// Builds tag declarations through chained setters and keeps a driver's live table of them, where a
// value sits beside the declaration it must satisfy. A table is built from specs in one go, each
// tag starting at its defaults, with an index from tag number to table position. The setters for
// numbers and text first work out which choice applies now, following branches through the current
// values of other tags, then check the new value, store it and report a real change through
// OnTagChanged. Readers answer an unknown tag with a neutral value instead of an error.
Choice Choice::List(std::vector<int32_t> values) {
  Choice c;
  c.kind = Kind::kList;
  c.numbers = std::move(values);
  return c;
}

Choice Choice::Texts(std::vector<std::string> values) {
  Choice c;
  c.kind = Kind::kList;
  c.texts = std::move(values);
  return c;
}

Choice Choice::Rationals(std::vector<RAT> values) {
  Choice c;
  c.kind = Kind::kList;
  c.rationals = std::move(values);
  return c;
}

// The three numbers are read back by position in CheckNumber, and Revalidate takes the first as a
// fallback, so min must stay in front. A step of 0 or less becomes 1, which keeps the later
// remainder test from dividing by 0.
Choice Choice::Range(int32_t min, int32_t max, int32_t step) {
  Choice c;
  c.kind = Kind::kRange;
  c.numbers = {min, max, step > 0 ? step : 1};
  return c;
}

Choice Choice::RationalRange(RAT min, RAT max, RAT step) {
  Choice c;
  c.kind = Kind::kRange;
  c.rationals = {min, max, step};
  return c;
}

// The first number currently held by onTag selects the case. Cases may hold further branches,
// which EffectiveChoice follows.
Choice Choice::Branch(uint16_t onTag, std::vector<ChoiceCase> cases) {
  Choice c;
  c.kind = Kind::kBranch;
  c.branchTag = onTag;
  c.cases = std::move(cases);
  return c;
}

// Rationals are compared as written, not by worth: 1/2 and 2/4 differ here, although
// CompareRational treats them as equal.
bool Value::operator==(const Value& other) const {
  if (numbers != other.numbers || text != other.text || rationals.size() != other.rationals.size())
    return false;
  for (size_t i = 0; i < rationals.size(); ++i) {
    if (rationals[i].numerator != other.rationals[i].numerator ||
        rationals[i].denominator != other.rationals[i].denominator) {
      return false;
    }
  }
  return true;
}

Tag::Tag(uint16_t number, int32_t type, std::string name) {
  spec_.number = number;
  spec_.type = type;
  spec_.name = std::move(name);
  if (IsNumberType(type)) spec_.defaults.numbers = {0};
  // The default is 0/1 because CheckRational refuses a denominator of 0.
  if (type == ZELTAG_RATIONAL) spec_.defaults.rationals = {RAT{0, 1}};
}
Tag& Tag::Default(int64_t value) {
  spec_.defaults.numbers = {value};
  return *this;
}
Tag& Tag::Defaults(std::vector<int64_t> values) {
  spec_.defaults.numbers = std::move(values);
  int32_t count = static_cast<int32_t>(spec_.defaults.numbers.size());
  // The count range is widened to take in the defaults: with a range of 1 to 1, three defaults
  // make it 1 to 3. A later call to Count replaces the widened range.
  spec_.minCount = std::min(spec_.minCount, count);
  spec_.maxCount = std::max(spec_.maxCount, count);
  return *this;
}
Tag& Tag::Default(RAT value) {
  spec_.defaults.rationals = {value};
  return *this;
}
Tag& Tag::Default(std::string text) {
  spec_.defaults.text = std::move(text);
  return *this;
}
Tag& Tag::Allow(Choice choice) {
  spec_.choice = std::move(choice);
  return *this;
}
Tag& Tag::Options(uint32_t options) {
  // Replaces the earlier options instead of adding to them. An address tag also becomes hidden.
  spec_.options = options;
  if (options & kAddress) spec_.options |= kHidden;
  return *this;
}
Tag& Tag::Count(int32_t minCount, int32_t maxCount) {
  spec_.minCount = minCount;
  spec_.maxCount = maxCount;
  return *this;
}
Tag& Tag::MaxText(int32_t bytes) {
  spec_.maxTextBytes = bytes;
  return *this;
}

namespace {

void BuildTags(std::vector<TagSpec> specs, std::vector<TagState>* tags,
               std::unordered_map<uint16_t, size_t>* index) {
  tags->clear();
  index->clear();
  for (TagSpec& spec : specs) {
    // Numbers must be unique, since the index holds one position per number. A throw leaves the
    // output tables partly filled.
    if (index->count(spec.number) != 0 || spec.number == ZEL_TAG_LIST) {
      throw std::invalid_argument("tag " + std::to_string(spec.number) +
                                  " is declared twice or is 0");
    }
    TagState state;
    // The defaults must be copied before the next line moves the spec away.
    state.value = spec.defaults;
    state.spec = std::move(spec);
    (*index)[state.spec.number] = tags->size();
    // The position was noted before this push, while size() still equalled the index the new
    // element gets.
    tags->push_back(std::move(state));
  }
}

}  // namespace

Driver::Driver(std::vector<TagSpec> tags) : state_(std::make_unique<State>()) {
  BuildTags(std::move(tags), &state_->tags, &state_->index);
}

void Driver::ReplaceTags(std::vector<TagSpec> tags) {
  std::vector<TagState> built;
  std::unordered_map<uint16_t, size_t> index;
  // Builds into locals first, so a rejected declaration throws before the current table is
  // touched. Current values are not carried over: the new tags start at their defaults, and
  // pointers into the old table become invalid.
  BuildTags(std::move(tags), &built, &index);
  state_->tags = std::move(built);
  state_->index = std::move(index);
  Attach(main_);
}

std::optional<Value> Driver::CurrentValue(uint16_t tag) const {
  const TagState* t = state_->Find(tag);
  if (t == nullptr) return std::nullopt;
  return t->value;
}

// Stores without any check and without calling OnTagChanged; an unknown tag is ignored. Callers
// that need either use SetNumber or SetText.
void Driver::StoreValue(uint16_t tag, Value value) {
  if (TagState* t = state_->Find(tag)) t->value = std::move(value);
}

std::vector<TagSpec> Driver::Tags() const {
  std::vector<TagSpec> specs;
  for (const TagState& t : state_->tags) specs.push_back(t.spec);
  return specs;
}

// Defined here, where State is a complete type, as its unique_ptr needs for deletion.
Driver::~Driver() = default;

bool Driver::HasTag(uint16_t tag) const {
  return state_->Find(tag) != nullptr;
}

// Returns the list or range that applies now, or null when there is none, which the checks take as
// no restriction beyond the type or length limits. The pointer leads into the tag table, so it
// must not be kept across ReplaceTags.
const Choice* Driver::EffectiveChoice(uint16_t tag) const {
  const TagState* t = state_->Find(tag);
  if (t == nullptr) return nullptr;
  const Choice* choice = &t->spec.choice;
  for (int depth = 0; choice->kind == Choice::Kind::kBranch; ++depth) {
    const TagState* on = state_->Find(choice->branchTag);
    // The depth cap bounds how many nested branches are followed. A controlling tag that is absent
    // or has no number leaves the choice undecided.
    if (depth > 32 || on == nullptr || on->value.numbers.empty()) return nullptr;
    int64_t current = on->value.numbers[0];
    const Choice* next = nullptr;
    for (const ChoiceCase& c : choice->cases) {
      // The first matching case wins, so a duplicate case value further on has no effect.
      if (c.value == current) {
        next = &c.choice;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    choice = next;
  }
  return choice->kind == Choice::Kind::kNone ? nullptr : choice;
}

// A missing tag or index also gives 0, so a caller that must tell this from a stored 0 asks HasTag
// or CurrentValue.
int64_t Driver::Number(uint16_t tag, int32_t index) const {
  const TagState* t = state_->Find(tag);
  if (t == nullptr || index < 0 || static_cast<size_t>(index) >= t->value.numbers.size()) return 0;
  return t->value.numbers[static_cast<size_t>(index)];
}

std::vector<int64_t> Driver::Numbers(uint16_t tag) const {
  const TagState* t = state_->Find(tag);
  return t == nullptr ? std::vector<int64_t>{} : t->value.numbers;
}

RAT Driver::Rational(uint16_t tag, int32_t index) const {
  const TagState* t = state_->Find(tag);
  if (t == nullptr || index < 0 || static_cast<size_t>(index) >= t->value.rationals.size())
    return RAT{0, 1};
  return t->value.rationals[static_cast<size_t>(index)];
}

std::string Driver::Text(uint16_t tag) const {
  const TagState* t = state_->Find(tag);
  return t == nullptr ? std::string() : t->value.text;
}

ZELRESULT Driver::SetNumber(uint16_t tag, int64_t value) {
  TagState* t = state_->Find(tag);
  if (t == nullptr || !IsNumberType(t->spec.type))
    return Fail(ZEL_ERR_BADTAG, kDetailNoTag, "No number tag " + std::to_string(tag) + ".");
  if (auto problem = CheckNumber(t->spec, EffectiveChoice(tag), value)) {
    return Fail(problem->code, problem->detail, problem->text);
  }
  Value v = t->value;
  // Changes the first value and keeps the rest: setting 4 on {3, 5} gives {4, 5}. The push gives
  // an empty list an element 0 to write to.
  if (v.numbers.empty()) v.numbers.push_back(value);
  v.numbers[0] = value;
  // The new value is in the table before OnTagChanged runs, so the handler reads the new state.
  // Setting an equal value triggers no call.
  if (!(v == t->value)) {
    t->value = std::move(v);
    OnTagChanged(tag);
  }
  return ZEL_SUCCESS;
}

ZELRESULT Driver::SetText(uint16_t tag, const std::string& text) {
  TagState* t = state_->Find(tag);
  if (t == nullptr || t->spec.type != ZELTAG_ASCII)
    return Fail(ZEL_ERR_BADTAG, kDetailNoTag, "No text tag " + std::to_string(tag) + ".");
  if (auto problem = CheckText(t->spec, EffectiveChoice(tag), text))
    return Fail(problem->code, problem->detail, problem->text);
  if (t->value.text != text) {
    t->value.text = text;
    OnTagChanged(tag);
  }
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::DriverKit
