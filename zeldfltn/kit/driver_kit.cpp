#include "zeldfltn/kit/driver_kit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace Zelkit::DriverKit {
namespace {

constexpr size_t kSettingsBuffer = 8192;

bool IsNumberType(int32_t type) {
  return type == ZELTAG_BYTE || type == ZELTAG_SHORT || type == ZELTAG_LONG;
}

int64_t TypeMin(int32_t type) {
  switch (type) {
    case ZELTAG_BYTE:
      return 0;
    case ZELTAG_SHORT:
      return std::numeric_limits<int16_t>::min();
    default:
      return std::numeric_limits<int32_t>::min();
  }
}

int64_t TypeMax(int32_t type) {
  switch (type) {
    case ZELTAG_BYTE:
      return 255;
    case ZELTAG_SHORT:
      return std::numeric_limits<int16_t>::max();
    default:
      return std::numeric_limits<int32_t>::max();
  }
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
  int64_t left = static_cast<int64_t>(a.numerator) * b.denominator;
  int64_t right = static_cast<int64_t>(b.numerator) * a.denominator;
  if ((a.denominator < 0) != (b.denominator < 0)) std::swap(left, right);
  return left < right ? -1 : (left > right ? 1 : 0);
}

std::string RationalText(RAT r) {
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

std::string Join(const std::vector<int32_t>& values, size_t max = 12) {
  std::string text;
  for (size_t i = 0; i < values.size() && i < max; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  if (values.size() > max) text += ", ...";
  return text;
}

int TagOf(intptr_t param1) {
  return ZelTagParamTag(param1);
}
int IndexOf(intptr_t param1) {
  return ZelTagParamIndex(param1);
}

ZELRESULT CopyOut(const std::string& text, char* buffer, int32_t size, bool* cut) {
  *cut = false;
  if (buffer == nullptr || size <= 0) return ZEL_ERR_PARAM;
  size_t room = static_cast<size_t>(size) - 1;
  size_t count = std::min(room, text.size());
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  *cut = count < text.size();
  return ZEL_SUCCESS;
}

std::string KitDetailText(int32_t detail) {
  switch (detail) {
    case kDetailNoTag:
      return "The driver does not have this tag.";
    case kDetailWrongType:
      return "The tag holds values of another type.";
    case kDetailNotAllowed:
      return "The value is not one of the tag's choices.";
    case kDetailBelowMinimum:
      return "The value is below the tag's smallest value.";
    case kDetailAboveMaximum:
      return "The value is above the tag's largest value.";
    case kDetailBadIndex:
      return "The tag has no value at this index.";
    case kDetailBadCount:
      return "The tag does not take this number of values.";
    case kDetailTooSmall:
      return "The buffer is too small for the text.";
    case kDetailNothingSaved:
      return "No value of the tag was saved.";
    case kDetailNotSupported:
      return "The driver does not handle this message.";
    case kDetailTextTooLong:
      return "The text is longer than the tag allows.";
    case kDetailInternal:
      return "The driver failed internally.";
    case kDetailNoMemory:
      return "The driver ran out of memory.";
    case kDetailReadOnly:
      return "The tag is set by the driver only.";
    case kDetailBadArgument:
      return "A parameter of the message is not valid.";
    default:
      return std::string();
  }
}

// The choice node table in the toolkit's layout: nodes numbered from 1, packed value data.
struct NodeTable {
  std::deque<ZelChoiceNode> nodes;
  std::deque<std::vector<uint8_t>> data;
  std::deque<std::vector<const char*>> texts;
  std::vector<const ZelChoiceNode*> pointers{nullptr};
};

void PackNumber(std::vector<uint8_t>* out, int32_t type, int64_t value) {
  if (type == ZELTAG_BYTE) {
    out->push_back(static_cast<uint8_t>(value));
  } else if (type == ZELTAG_SHORT) {
    int16_t v = static_cast<int16_t>(value);
    auto* p = reinterpret_cast<const uint8_t*>(&v);
    out->insert(out->end(), p, p + sizeof v);
  } else {
    int32_t v = static_cast<int32_t>(value);
    auto* p = reinterpret_cast<const uint8_t*>(&v);
    out->insert(out->end(), p, p + sizeof v);
  }
}

}  // namespace

// ---- Declarations ------------------------------------------------------------------------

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

Choice Choice::Branch(uint16_t onTag, std::vector<ChoiceCase> cases) {
  Choice c;
  c.kind = Kind::kBranch;
  c.branchTag = onTag;
  c.cases = std::move(cases);
  return c;
}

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
  if (type == ZELTAG_RATIONAL) spec_.defaults.rationals = {RAT{0, 1}};
}
Tag& Tag::Default(int64_t value) {
  spec_.defaults.numbers = {value};
  return *this;
}
Tag& Tag::Defaults(std::vector<int64_t> values) {
  spec_.defaults.numbers = std::move(values);
  int32_t count = static_cast<int32_t>(spec_.defaults.numbers.size());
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

// ---- State -------------------------------------------------------------------------------

struct TagState {
  TagSpec spec;
  Value value;
  std::optional<Value> saved;
};

struct Driver::State {
  std::vector<TagState> tags;
  std::unordered_map<uint16_t, size_t> index;
  std::unique_ptr<NodeTable> table;
  uint16_t lastDetail = 0;
  std::string lastText;
  intptr_t paintCallback = 0;
  int changeDepth = 0;

  TagState* Find(uint16_t tag) {
    auto it = index.find(tag);
    return it == index.end() ? nullptr : &tags[it->second];
  }
  const TagState* Find(uint16_t tag) const {
    auto it = index.find(tag);
    return it == index.end() ? nullptr : &tags[it->second];
  }
  std::vector<uint16_t> Listed() const {
    std::vector<uint16_t> listed;
    for (const TagState& t : tags) {
      if ((t.spec.options & (kHidden | kAddress)) == 0) listed.push_back(t.spec.number);
    }
    return listed;
  }
};

namespace {

// What is wrong with a value, if anything.
struct Problem {
  int32_t code;
  uint16_t detail;
  std::string text;
};

bool DependsOn(const Choice& choice, uint16_t tag) {
  if (choice.kind != Choice::Kind::kBranch) return false;
  if (choice.branchTag == tag) return true;
  for (const ChoiceCase& c : choice.cases) {
    if (DependsOn(c.choice, tag)) return true;
  }
  return false;
}

std::string TagLabel(const TagSpec& spec) {
  return "Tag " + std::to_string(spec.number) + (spec.name.empty() ? "" : " (" + spec.name + ")");
}

std::optional<Problem> CheckNumber(const TagSpec& spec, const Choice* choice, int64_t value) {
  if (value < TypeMin(spec.type)) {
    return Problem{ZEL_ERR_VALUE_AT_LEAST, kDetailBelowMinimum,
                   TagLabel(spec) + ": " + std::to_string(value) + " is below " +
                       std::to_string(TypeMin(spec.type)) + "."};
  }
  if (value > TypeMax(spec.type)) {
    return Problem{ZEL_ERR_VALUE_AT_MOST, kDetailAboveMaximum,
                   TagLabel(spec) + ": " + std::to_string(value) + " is above " +
                       std::to_string(TypeMax(spec.type)) + "."};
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
      if (CompareRational(r, value) == 0) return std::nullopt;
    }
    return Problem{ZEL_ERR_PARAM, kDetailNotAllowed,
                   TagLabel(spec) + " does not accept " + RationalText(value) + "."};
  }
  if (choice->kind == Choice::Kind::kRange && choice->rationals.size() == 3) {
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

bool ParseInt(std::string_view text, int64_t* value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Value> ParseValue(const TagSpec& spec, const std::string& text) {
  Value value;
  if (spec.type == ZELTAG_ASCII) {
    value.text = text;
    return value;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view item(text.data() + start, comma - start);
    if (spec.type == ZELTAG_RATIONAL) {
      size_t slash = item.find('/');
      int64_t n, d = 1;
      if (slash == std::string_view::npos
              ? !ParseInt(item, &n)
              : !ParseInt(item.substr(0, slash), &n) || !ParseInt(item.substr(slash + 1), &d)) {
        return std::nullopt;
      }
      if (n < INT32_MIN || n > INT32_MAX || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
      value.rationals.push_back(RAT{static_cast<int32_t>(n), static_cast<int32_t>(d)});
    } else {
      int64_t n;
      if (!ParseInt(item, &n)) return std::nullopt;
      value.numbers.push_back(n);
    }
    start = comma + 1;
  }
  size_t count = spec.type == ZELTAG_RATIONAL ? value.rationals.size() : value.numbers.size();
  if (static_cast<int32_t>(count) < spec.minCount || static_cast<int32_t>(count) > spec.maxCount)
    return std::nullopt;
  return value;
}

}  // namespace

// ---- Driver ------------------------------------------------------------------------------

namespace {

void BuildTags(std::vector<TagSpec> specs, std::vector<TagState>* tags,
               std::unordered_map<uint16_t, size_t>* index) {
  tags->clear();
  index->clear();
  for (TagSpec& spec : specs) {
    if (index->count(spec.number) != 0 || spec.number == ZEL_TAG_LIST) {
      throw std::invalid_argument("tag " + std::to_string(spec.number) +
                                  " is declared twice or is 0");
    }
    TagState state;
    state.value = spec.defaults;
    state.spec = std::move(spec);
    (*index)[state.spec.number] = tags->size();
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

void Driver::StoreValue(uint16_t tag, Value value) {
  if (TagState* t = state_->Find(tag)) t->value = std::move(value);
}

std::vector<TagSpec> Driver::Tags() const {
  std::vector<TagSpec> specs;
  for (const TagState& t : state_->tags) specs.push_back(t.spec);
  return specs;
}

Driver::~Driver() = default;

bool Driver::HasTag(uint16_t tag) const {
  return state_->Find(tag) != nullptr;
}

const Choice* Driver::EffectiveChoice(uint16_t tag) const {
  const TagState* t = state_->Find(tag);
  if (t == nullptr) return nullptr;
  const Choice* choice = &t->spec.choice;
  for (int depth = 0; choice->kind == Choice::Kind::kBranch; ++depth) {
    const TagState* on = state_->Find(choice->branchTag);
    if (depth > 32 || on == nullptr || on->value.numbers.empty()) return nullptr;
    int64_t current = on->value.numbers[0];
    const Choice* next = nullptr;
    for (const ChoiceCase& c : choice->cases) {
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

ZELRESULT Driver::Fail(int32_t code, uint16_t detail, std::string text) {
  state_->lastDetail = detail;
  state_->lastText = std::move(text);
  return ZEL_DRIVER_RESULT(code, detail);
}

std::optional<std::string> Driver::String(int32_t id) const {
  switch (id) {
    case ZEL_STRING_NAME:
      return Name();
    case ZEL_STRING_SETTINGS_SECTION:
      return SettingsSection();
    default:
      if (id > ZEL_STRING_TAG_NAME && id <= ZEL_STRING_TAG_NAME + 0xFFFF) {
        const TagState* t = state_->Find(static_cast<uint16_t>(id - ZEL_STRING_TAG_NAME));
        if (t != nullptr && !t->spec.name.empty()) return t->spec.name;
      }
      return std::nullopt;
  }
}

std::string Driver::DescribeDetail(int32_t detail) const {
  return "Error " + std::to_string(detail) + " of the driver " + Name() + ".";
}

std::pair<intptr_t, intptr_t> Driver::AreaCallback() const {
  intptr_t callback = 0, param = 0;
  if (main_ != nullptr) ZelDrvGetAreaCallback(main_, &callback, &param);
  if (state_->paintCallback != 0)
    return {state_->paintCallback, callback == state_->paintCallback ? param : 0};
  return {callback, param};
}

// Rebuilds the choice node table from the tags and publishes it.
namespace {

int16_t AddNode(NodeTable* table, const Driver& driver, const TagSpec& spec, const Choice& choice,
                const std::unordered_map<uint16_t, int32_t>& types) {
  ZelChoiceNode node{};
  std::vector<uint8_t> data;
  std::vector<const char*> texts;
  if (choice.kind == Choice::Kind::kBranch) {
    auto it = types.find(choice.branchTag);
    int32_t type = it != types.end() && IsNumberType(it->second) ? it->second : ZELTAG_LONG;
    std::vector<int16_t> children;
    for (const ChoiceCase& c : choice.cases)
      children.push_back(AddNode(table, driver, spec, c.choice, types));
    for (const ChoiceCase& c : choice.cases) PackNumber(&data, type, c.value);
    for (int16_t child : children) PackNumber(&data, ZELTAG_SHORT, child);
    node.flags = ZELCHOICEFLAG_BRANCH;
    node.tag = static_cast<int16_t>(choice.branchTag);
    node.type = static_cast<int16_t>(type);
    node.count = static_cast<int16_t>(choice.cases.size());
  } else {
    node.flags = choice.kind == Choice::Kind::kRange ? ZELCHOICEFLAG_RANGE : ZELCHOICEFLAG_LIST;
    if (spec.options & kAnyChoice) node.flags |= ZELTAG_ANYCHOICE;
    node.tag = static_cast<int16_t>(spec.number);
    node.type = static_cast<int16_t>(spec.type);
    if (spec.type == ZELTAG_ASCII) {
      for (const std::string& t : choice.texts) texts.push_back(t.c_str());
      node.count = static_cast<int16_t>(texts.size());
    } else if (spec.type == ZELTAG_RATIONAL) {
      for (RAT r : choice.rationals) {
        auto* p = reinterpret_cast<const uint8_t*>(&r);
        data.insert(data.end(), p, p + sizeof r);
      }
      node.count = static_cast<int16_t>(choice.rationals.size());
    } else {
      for (int32_t v : choice.numbers) PackNumber(&data, spec.type, v);
      node.count = static_cast<int16_t>(choice.numbers.size());
    }
  }
  table->data.push_back(std::move(data));
  table->texts.push_back(std::move(texts));
  node.data = !table->texts.back().empty()
                  ? static_cast<const void*>(table->texts.back().data())
                  : (table->data.back().empty() ? nullptr : table->data.back().data());
  table->nodes.push_back(node);
  table->pointers.push_back(&table->nodes.back());
  return static_cast<int16_t>(table->pointers.size() - 1);
}

}  // namespace

void Driver::SetChoice(uint16_t tag, Choice choice) {
  TagState* t = state_->Find(tag);
  if (t == nullptr) return;
  t->spec.choice = std::move(choice);
  Attach(main_);
  // Values the new choices do not allow fall back to the default or the first choice.
  std::vector<uint16_t> changed;
  const Choice* effective = EffectiveChoice(tag);
  bool valid = true;
  for (int64_t n : t->value.numbers) valid = valid && !CheckNumber(t->spec, effective, n);
  for (RAT r : t->value.rationals) valid = valid && !CheckRational(t->spec, effective, r);
  if (t->spec.type == ZELTAG_ASCII) valid = valid && !CheckText(t->spec, effective, t->value.text);
  if (!valid) {
    Value fallback = t->spec.defaults;
    bool defaultValid = true;
    for (int64_t n : fallback.numbers)
      defaultValid = defaultValid && !CheckNumber(t->spec, effective, n);
    if (t->spec.type == ZELTAG_ASCII) defaultValid = !CheckText(t->spec, effective, fallback.text);
    if (!defaultValid && effective != nullptr) {
      if (!effective->numbers.empty())
        fallback.numbers.assign(fallback.numbers.size(), effective->numbers[0]);
      if (!effective->texts.empty()) fallback.text = effective->texts[0];
      if (!effective->rationals.empty())
        fallback.rationals.assign(fallback.rationals.size(), effective->rationals[0]);
    }
    t->value = fallback;
    OnTagChanged(tag);
  }
}

void Driver::Attach(ZelDrvHandle* main) {
  main_ = main;
  auto table = std::make_unique<NodeTable>();
  std::unordered_map<uint16_t, int32_t> types;
  for (const TagState& t : state_->tags) types[t.spec.number] = t.spec.type;
  std::vector<int16_t> top;
  for (const TagState& t : state_->tags) {
    if (t.spec.choice.kind == Choice::Kind::kNone || (t.spec.options & kHidden)) continue;
    top.push_back(AddNode(table.get(), *this, t.spec, t.spec.choice, types));
  }
  for (size_t i = 0; i + 1 < top.size(); ++i)
    table->nodes[static_cast<size_t>(top[i] - 1)].next = top[i + 1];
  if (main_ != nullptr) {
    int16_t count = static_cast<int16_t>(table->pointers.size() - 1);
    ZelDrvSetChoiceTable(main_, count > 0 ? table->pointers.data() : nullptr, count);
  }
  // The table the toolkit points at is replaced only after the new one is published.
  state_->table = std::move(table);
}

// ---- Hooks' defaults ---------------------------------------------------------------------

ZELRESULT Driver::OnInitialize(ZelDrvHandle*, const char*, intptr_t) {
  return ZEL_SUCCESS;
}
ZELRESULT Driver::OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) {
  return PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
}
ZELRESULT Driver::OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) {
  return PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
}
ZELRESULT Driver::OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) {
  return PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
}
ZELRESULT Driver::OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) {
  return PassOn(zone, ZEL_DRV_END_ZONE, param1, param2);
}
ZELRESULT Driver::OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) {
  return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
}
ZELRESULT Driver::OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) {
  return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
}
ZELRESULT Driver::OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  return PassOn(level, ZEL_DRV_START_DATA, param1, param2);
}
ZELRESULT Driver::OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size) {
  return PassOn(level, ZEL_DRV_DATA, size, reinterpret_cast<intptr_t>(data));
}
ZELRESULT Driver::OnForwardTags(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  return PassOn(level, ZEL_DRV_FORWARD_TAGS, param1, param2);
}
ZELRESULT Driver::OnDialog(ZelDrvHandle*, int32_t, intptr_t, intptr_t) {
  return ZEL_SUCCESS;
}
ZELRESULT Driver::OnPageLoaded(ZelDrvHandle* driver, int32_t flags, int32_t* state) {
  return PassOn(driver, ZEL_DRV_PAGE_LOADED, flags, reinterpret_cast<intptr_t>(state));
}
ZELRESULT Driver::OnCreateIF(ZelDrvHandle*, int32_t, intptr_t*) {
  return Fail(ZEL_ERR_NOFUNC, kDetailNotSupported,
              "The driver " + Name() + " does not take image-file documents.");
}
ZELRESULT Driver::OnLink(ZelDrvHandle*, ZelDrvHandle*) {
  return ZEL_SUCCESS;
}
ZELRESULT Driver::OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                              intptr_t param2) {
  return PassOn(level, message, param1, param2);
}
ZELRESULT Driver::OnMessage(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                            intptr_t param2) {
  if (ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER)
    return PassOn(driver, message, param1, param2);
  return Fail(
      ZEL_ERR_NOFUNC, kDetailNotSupported,
      "The driver " + Name() + " does not handle the message " + std::to_string(message) + ".");
}
void Driver::OnTagChanged(uint16_t) {}
void Driver::OnTagsChanged(const std::vector<uint16_t>& tags) {
  for (uint16_t tag : tags) OnTagChanged(tag);
}
void Driver::OnChoiceQuery(uint16_t) {}
ZELRESULT Driver::OnTagSetting(uint16_t, const Value&) {
  return ZEL_SUCCESS;
}

// ---- Sending down the pipe ---------------------------------------------------------------

ZELRESULT Driver::SendNumbers(ZelDrvHandle* level, uint16_t tag, std::span<const int32_t> values) {
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    r = ZelDrvSendNext(level, ZEL_TAG_SET_LONG, static_cast<intptr_t>(tag | (i << 16)), values[i]);
  }
  return r;
}

ZELRESULT Driver::SendShortsMany(ZelDrvHandle* level, uint16_t tag,
                                 std::span<const int16_t> values) {
  if (values.size() > INT32_MAX) return ZEL_ERR_PARAM;
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  if (r < 0) return r;
  return ZelDrvSendNext(level, ZEL_TAG_SET_SHORT_MANY,
                        static_cast<intptr_t>(tag | (values.size() << 16)),
                        reinterpret_cast<intptr_t>(values.data()));
}

ZELRESULT Driver::SendRationals(ZelDrvHandle* level, uint16_t tag, std::span<const RAT> values) {
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    r = ZelDrvSendNext(level, ZEL_TAG_SET_RATIONAL, static_cast<intptr_t>(tag | (i << 16)),
                       reinterpret_cast<intptr_t>(&values[i]));
  }
  return r;
}

ZELRESULT Driver::SendText(ZelDrvHandle* level, uint16_t tag, const std::string& text) {
  // The length announced is the text's bytes; a receiver takes exactly that many.
  ZELRESULT r = ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(text.size()));
  if (r < 0) return r;
  return ZelDrvSendNext(level, ZEL_TAG_SET_ASCII, tag, reinterpret_cast<intptr_t>(text.c_str()));
}

ZELRESULT Driver::SendData(ZelDrvHandle* level, const uint8_t* data, size_t size, size_t rowBytes,
                           bool* ended) {
  if (ended != nullptr) *ended = false;
  size_t block = rowBytes > 0 && rowBytes <= kMaxDataBlock ? (kMaxDataBlock / rowBytes) * rowBytes
                                                           : kMaxDataBlock;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(block, size - done);
    ZELRESULT r = ZelDrvSendNext(level, ZEL_DRV_DATA, static_cast<intptr_t>(n),
                                 reinterpret_cast<intptr_t>(data + done));
    if (r < 0) {
      bool driverForm = (static_cast<uint32_t>(r) >> 16) != 0xFFFFu;
      if (driverForm && ZEL_RESULT_CODE(r) == ZEL_ERR_ENDZONE) {
        if (ended != nullptr) *ended = true;
        return ZEL_SUCCESS;
      }
      return r;
    }
    done += n;
  }
  return ZEL_SUCCESS;
}

// ---- Setting values ----------------------------------------------------------------------

ZELRESULT Driver::SetNumber(uint16_t tag, int64_t value) {
  TagState* t = state_->Find(tag);
  if (t == nullptr || !IsNumberType(t->spec.type))
    return Fail(ZEL_ERR_BADTAG, kDetailNoTag, "No number tag " + std::to_string(tag) + ".");
  if (auto problem = CheckNumber(t->spec, EffectiveChoice(tag), value)) {
    return Fail(problem->code, problem->detail, problem->text);
  }
  Value v = t->value;
  if (v.numbers.empty()) v.numbers.push_back(value);
  v.numbers[0] = value;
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

namespace {

// Tags whose values the new value of `tag` makes invalid fall back to their default, or to
// their first allowed value.
void Revalidate(Driver& driver, std::vector<TagState>& tags, uint16_t tag,
                std::vector<uint16_t>* changed) {
  for (TagState& t : tags) {
    if (t.spec.number == tag || !DependsOn(t.spec.choice, tag)) continue;
    const Choice* choice = driver.EffectiveChoice(t.spec.number);
    auto valid = [&](const Value& v) {
      for (int64_t n : v.numbers) {
        if (CheckNumber(t.spec, choice, n)) return false;
      }
      for (RAT r : v.rationals) {
        if (CheckRational(t.spec, choice, r)) return false;
      }
      return t.spec.type != ZELTAG_ASCII || !CheckText(t.spec, choice, v.text);
    };
    if (valid(t.value)) continue;
    Value fallback = t.spec.defaults;
    if (!valid(fallback) && choice != nullptr) {
      if (IsNumberType(t.spec.type) && !choice->numbers.empty())
        fallback.numbers.assign(std::max<size_t>(1, fallback.numbers.size()), choice->numbers[0]);
      if (t.spec.type == ZELTAG_ASCII && !choice->texts.empty()) fallback.text = choice->texts[0];
      if (t.spec.type == ZELTAG_RATIONAL && !choice->rationals.empty())
        fallback.rationals.assign(std::max<size_t>(1, fallback.rationals.size()),
                                  choice->rationals[0]);
    }
    if (fallback == t.value) continue;
    t.value = fallback;
    changed->push_back(t.spec.number);
  }
}

}  // namespace

// ---- Messages ----------------------------------------------------------------------------

ZELRESULT Driver::TagMessage(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                             intptr_t param2) {
  State& s = *state_;
  const int tag = TagOf(param1);
  const int index = IndexOf(param1);
  const bool wantsDefault =
      message == ZEL_TAG_GET_LONG_DEFAULT || message == ZEL_TAG_GET_RATIONAL_DEFAULT ||
      message == ZEL_TAG_GET_ASCII_DEFAULT || message == ZEL_TAG_GET_LENGTH_DEFAULT;
  const bool isGet =
      (message >= ZEL_TAG_GET_LONG && message <= ZEL_TAG_GET_POINTER) || wantsDefault;
  const bool isSet = (message >= ZEL_TAG_SET_ASCII && message <= ZEL_TAG_SET_LENGTH) ||
                     (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY);
  if (isGet && param2 == 0)
    return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message has no place for the answer.");

  // The tag list.
  if (tag == ZEL_TAG_LIST && message != ZEL_TAG_SET_DEFAULT && message != ZEL_TAG_SAVE_VALUE &&
      message != ZEL_TAG_RESTORE_VALUE && message != ZEL_TAG_FLUSH_VALUE) {
    std::vector<uint16_t> listed = s.Listed();
    switch (message) {
      case ZEL_TAG_GET_TYPE:
        *reinterpret_cast<int32_t*>(param2) = ZELTAG_LONG;
        return ZEL_SUCCESS;
      case ZEL_TAG_GET_LENGTH:
      case ZEL_TAG_GET_LENGTH_DEFAULT:
        *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(listed.size());
        return ZEL_SUCCESS;
      case ZEL_TAG_GET_LONG:
      case ZEL_TAG_GET_LONG_DEFAULT:
        if (static_cast<size_t>(index) >= listed.size()) {
          return Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                      "The tag list has " + std::to_string(listed.size()) + " entries.");
        }
        *reinterpret_cast<int32_t*>(param2) = listed[static_cast<size_t>(index)];
        return ZEL_SUCCESS;
      default:
        return Fail(ZEL_ERR_BADACCESS, kDetailReadOnly, "The tag list is read only.");
    }
  }

  TagState* t = s.Find(static_cast<uint16_t>(tag));
  if (t == nullptr && tag != ZEL_TAG_LIST) {
    if (ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER)
      return OnStreamTag(driver, message, param1, param2);
    return Fail(ZEL_ERR_BADTAG, kDetailNoTag,
                "The driver " + Name() + " has no tag " + std::to_string(tag) + ".");
  }

  // Commands on one tag or, for tag 0, on all of them.
  if (message == ZEL_TAG_SET_DEFAULT || message == ZEL_TAG_SAVE_VALUE ||
      message == ZEL_TAG_RESTORE_VALUE || message == ZEL_TAG_FLUSH_VALUE) {
    std::vector<TagState*> targets;
    if (t != nullptr) {
      targets.push_back(t);
    } else {
      for (TagState& each : s.tags) targets.push_back(&each);
    }
    if (message == ZEL_TAG_RESTORE_VALUE && t != nullptr && !t->saved) {
      return Fail(ZEL_ERR_NOTFOUND, kDetailNothingSaved,
                  TagLabel(t->spec) + " has no saved value.");
    }
    std::vector<uint16_t> changed;
    for (TagState* each : targets) {
      if (message == ZEL_TAG_SAVE_VALUE) {
        each->saved = each->value;
      } else if (message == ZEL_TAG_FLUSH_VALUE) {
        each->saved.reset();
      } else {
        Value next = message == ZEL_TAG_SET_DEFAULT ? each->spec.defaults
                                                    : (each->saved ? *each->saved : each->value);
        if (message == ZEL_TAG_RESTORE_VALUE) each->saved.reset();
        if (!(next == each->value)) {
          each->value = std::move(next);
          changed.push_back(each->spec.number);
        }
      }
    }
    for (size_t i = 0; i < changed.size(); ++i) Revalidate(*this, s.tags, changed[i], &changed);
    OnTagsChanged(changed);
    return ZEL_SUCCESS;
  }

  const TagSpec& spec = t->spec;
  const Value& current = wantsDefault ? spec.defaults : t->value;
  const bool isAddress = (spec.options & kAddress) != 0;
  auto wrongType = [&]() {
    return Fail(ZEL_ERR_BADTYPE, kDetailWrongType,
                TagLabel(spec) + " holds " + TypeName(spec.type) + " values.");
  };
  auto badIndex = [&](size_t count) {
    return Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                TagLabel(spec) + " has " + std::to_string(count) + " values, no value " +
                    std::to_string(index) + ".");
  };
  if (isSet && (spec.options & kReadOnly)) {
    return Fail(ZEL_ERR_BADACCESS, kDetailReadOnly, TagLabel(spec) + " is set by the driver only.");
  }

  switch (message) {
    case ZEL_TAG_GET_TYPE:
      *reinterpret_cast<int32_t*>(param2) = spec.type;
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LENGTH:
    case ZEL_TAG_GET_LENGTH_DEFAULT: {
      size_t count = spec.type == ZELTAG_ASCII      ? current.text.size() + 1
                     : spec.type == ZELTAG_RATIONAL ? current.rationals.size()
                                                    : current.numbers.size();
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(count);
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_GET_ASCIILEN:
      if (spec.type != ZELTAG_ASCII) return wrongType();
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(current.text.size() + 1);
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LONG:
    case ZEL_TAG_GET_LONG_DEFAULT:
    case ZEL_TAG_GET_POINTER: {
      if (!IsNumberType(spec.type)) return wrongType();
      if (static_cast<size_t>(index) >= current.numbers.size())
        return badIndex(current.numbers.size());
      int64_t v = current.numbers[static_cast<size_t>(index)];
      if (message == ZEL_TAG_GET_POINTER) {
        *reinterpret_cast<intptr_t*>(param2) = static_cast<intptr_t>(v);
      } else {
        if (v < INT32_MIN || v > INT32_MAX) {
          return Fail(ZEL_ERR_BADTYPE, kDetailWrongType,
                      TagLabel(spec) + " holds an address; read it with ZelTagGetPointer.");
        }
        *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(v);
      }
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_GET_RATIONAL:
    case ZEL_TAG_GET_RATIONAL_DEFAULT:
      if (spec.type != ZELTAG_RATIONAL) return wrongType();
      if (static_cast<size_t>(index) >= current.rationals.size())
        return badIndex(current.rationals.size());
      *reinterpret_cast<RAT*>(param2) = current.rationals[static_cast<size_t>(index)];
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_ASCII:
    case ZEL_TAG_GET_ASCII_DEFAULT: {
      if (spec.type != ZELTAG_ASCII) return wrongType();
      auto* request = reinterpret_cast<ZelTextRequest*>(param2);
      bool cut;
      if (CopyOut(current.text, request->text, request->size, &cut) < 0) {
        return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The text buffer is not valid.");
      }
      if (cut)
        return Fail(
            ZEL_ERR_TOOSMALL, kDetailTooSmall,
            TagLabel(spec) + " needs " + std::to_string(current.text.size() + 1) + " bytes.");
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_SET_LENGTH: {
      if (param2 < 0 || param2 > 0xFFFF)
        return Fail(ZEL_ERR_PARAM, kDetailBadCount, TagLabel(spec) + ": not a number of values.");
      if (spec.type == ZELTAG_ASCII) {
        // A text's announced length is a byte count; the text itself decides.
        if (param2 > spec.maxTextBytes + 1)
          return Fail(ZEL_ERR_PARAM, kDetailTextTooLong,
                      TagLabel(spec) + ": the text would be too long.");
        return ZEL_SUCCESS;
      }
      int32_t count = static_cast<int32_t>(param2);
      if (count < spec.minCount || count > spec.maxCount) {
        return Fail(
            ZEL_ERR_PARAM, kDetailBadCount,
            TagLabel(spec) + " takes " + std::to_string(spec.minCount) +
                (spec.minCount == spec.maxCount ? "" : " to " + std::to_string(spec.maxCount)) +
                " values, not " + std::to_string(count) + ".");
      }
      Value v = t->value;
      auto fill = [&](auto& values, const auto& defaults, auto zero) {
        size_t old = values.size();
        values.resize(static_cast<size_t>(count));
        for (size_t i = old; i < values.size(); ++i)
          values[i] =
              i < defaults.size() ? defaults[i] : (defaults.empty() ? zero : defaults.back());
      };
      if (spec.type == ZELTAG_RATIONAL) {
        fill(v.rationals, spec.defaults.rationals, RAT{0, 1});
      } else {
        fill(v.numbers, spec.defaults.numbers, int64_t{0});
      }
      if (!(v == t->value)) {
        t->value = std::move(v);
        std::vector<uint16_t> changed{spec.number};
        for (size_t i = 0; i < changed.size(); ++i) Revalidate(*this, s.tags, changed[i], &changed);
        OnTagsChanged(changed);
      }
      return ZEL_SUCCESS;
    }
    default:
      break;
  }

  // The value sets.
  Value v = t->value;
  if (message == ZEL_TAG_SET_LONG) {
    if (!IsNumberType(spec.type)) return wrongType();
    if (static_cast<size_t>(index) >= v.numbers.size()) return badIndex(v.numbers.size());
    if (!isAddress) {
      if (auto problem = CheckNumber(spec, EffectiveChoice(spec.number), param2))
        return Fail(problem->code, problem->detail, problem->text);
    }
    v.numbers[static_cast<size_t>(index)] = param2;
  } else if (message == ZEL_TAG_SET_RATIONAL) {
    if (spec.type != ZELTAG_RATIONAL) return wrongType();
    if (param2 == 0)
      return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no rational.");
    if (static_cast<size_t>(index) >= v.rationals.size()) return badIndex(v.rationals.size());
    RAT r = *reinterpret_cast<const RAT*>(param2);
    if (auto problem = CheckRational(spec, EffectiveChoice(spec.number), r))
      return Fail(problem->code, problem->detail, problem->text);
    v.rationals[static_cast<size_t>(index)] = r;
  } else if (message == ZEL_TAG_SET_ASCII) {
    if (spec.type != ZELTAG_ASCII) return wrongType();
    if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no text.");
    const char* text = reinterpret_cast<const char*>(param2);
    size_t length = ::strnlen(text, static_cast<size_t>(spec.maxTextBytes) + 1);
    std::string value(text, length);
    if (auto problem = CheckText(spec, EffectiveChoice(spec.number), value))
      return Fail(problem->code, problem->detail, problem->text);
    v.text = std::move(value);
  } else if (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY) {
    if (!IsNumberType(spec.type) || isAddress) return wrongType();
    int32_t count = IndexOf(param1);
    if (count == 0 || param2 == 0)
      return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no values.");
    if (count < spec.minCount || count > spec.maxCount) {
      return Fail(ZEL_ERR_PARAM, kDetailBadCount,
                  TagLabel(spec) + " does not take " + std::to_string(count) + " values.");
    }
    std::vector<int64_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      if (message == ZEL_TAG_SET_LONG_MANY)
        values[static_cast<size_t>(i)] = reinterpret_cast<const int32_t*>(param2)[i];
      if (message == ZEL_TAG_SET_SHORT_MANY)
        values[static_cast<size_t>(i)] = reinterpret_cast<const int16_t*>(param2)[i];
      if (message == ZEL_TAG_SET_BYTE_MANY)
        values[static_cast<size_t>(i)] = reinterpret_cast<const uint8_t*>(param2)[i];
      if (auto problem =
              CheckNumber(spec, EffectiveChoice(spec.number), values[static_cast<size_t>(i)])) {
        return Fail(problem->code, problem->detail, problem->text);
      }
    }
    v.numbers = std::move(values);
  } else {
    return OnMessage(driver, message, param1, param2);
  }
  if (!(v == t->value)) {
    const uint16_t number = spec.number;
    if (ZELRESULT r = OnTagSetting(number, v); r < 0) return r;
    t = s.Find(number);
    if (t == nullptr) return ZEL_SUCCESS;
    t->value = std::move(v);
    std::vector<uint16_t> changed{number};
    for (size_t i = 0; i < changed.size(); ++i) Revalidate(*this, s.tags, changed[i], &changed);
    OnTagsChanged(changed);
  }
  return ZEL_SUCCESS;
}

ZELRESULT Driver::ChoiceMessage(int32_t message, intptr_t param1, intptr_t param2) {
  const int tag = TagOf(param1);
  const int index = IndexOf(param1);
  if (param2 == 0)
    return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message has no place for the answer.");
  const TagState* t = state_->Find(static_cast<uint16_t>(tag));
  if (t == nullptr)
    return Fail(ZEL_ERR_BADTAG, kDetailNoTag,
                "The driver " + Name() + " has no tag " + std::to_string(tag) + ".");
  OnChoiceQuery(static_cast<uint16_t>(tag));
  const TagSpec& spec = t->spec;
  const Choice* choice = EffectiveChoice(static_cast<uint16_t>(tag));
  const bool range = choice != nullptr && choice->kind == Choice::Kind::kRange;
  size_t count = 0;
  if (choice != nullptr) {
    count = range                          ? 3
            : spec.type == ZELTAG_ASCII    ? choice->texts.size()
            : spec.type == ZELTAG_RATIONAL ? choice->rationals.size()
                                           : choice->numbers.size();
  }
  auto rangeIndex = [&]() -> int {
    switch (index) {
      case ZEL_CHOICE_RANGE_MIN:
        return 0;
      case ZEL_CHOICE_RANGE_MAX:
        return 1;
      case ZEL_CHOICE_RANGE_STEP:
        return 2;
      default:
        return -1;
    }
  };
  auto badIndex = [&]() {
    return Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                TagLabel(spec) + " has no choice " + std::to_string(index) + ".");
  };
  auto wrongType = [&]() {
    return Fail(ZEL_ERR_BADTYPE, kDetailWrongType,
                TagLabel(spec) + " holds " + TypeName(spec.type) + " values.");
  };
  switch (message) {
    case ZEL_CHOICE_GET_COUNT:
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(count);
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_FLAGS: {
      int32_t flags = choice == nullptr ? 0 : (range ? ZELCHOICEFLAG_RANGE : ZELCHOICEFLAG_LIST);
      if (spec.options & kAnyChoice) flags |= ZELTAG_ANYCHOICE;
      *reinterpret_cast<int32_t*>(param2) = flags;
      return ZEL_SUCCESS;
    }
    case ZEL_CHOICE_GET_LONG: {
      if (!IsNumberType(spec.type)) return wrongType();
      int i = range ? rangeIndex() : (static_cast<size_t>(index) < count ? index : -1);
      if (choice == nullptr || i < 0) return badIndex();
      *reinterpret_cast<int32_t*>(param2) = choice->numbers[static_cast<size_t>(i)];
      return ZEL_SUCCESS;
    }
    case ZEL_CHOICE_GET_RATIONAL: {
      if (spec.type != ZELTAG_RATIONAL) return wrongType();
      int i = range ? rangeIndex() : (static_cast<size_t>(index) < count ? index : -1);
      if (choice == nullptr || i < 0) return badIndex();
      *reinterpret_cast<RAT*>(param2) = choice->rationals[static_cast<size_t>(i)];
      return ZEL_SUCCESS;
    }
    case ZEL_CHOICE_GET_ASCIILEN:
      if (spec.type != ZELTAG_ASCII) return wrongType();
      if (choice == nullptr || static_cast<size_t>(index) >= count) return badIndex();
      *reinterpret_cast<int32_t*>(param2) =
          static_cast<int32_t>(choice->texts[static_cast<size_t>(index)].size() + 1);
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_ASCII: {
      if (spec.type != ZELTAG_ASCII) return wrongType();
      auto* request = reinterpret_cast<ZelTextRequest*>(param2);
      if (choice == nullptr || request->index < 0 || static_cast<size_t>(request->index) >= count)
        return badIndex();
      bool cut;
      if (CopyOut(choice->texts[static_cast<size_t>(request->index)], request->text, request->size,
                  &cut) < 0) {
        return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The text buffer is not valid.");
      }
      return cut ? Fail(ZEL_ERR_TOOSMALL, kDetailTooSmall,
                        "The buffer is too small for the choice.")
                 : ZEL_SUCCESS;
    }
    default:
      return Fail(ZEL_ERR_NOFUNC, kDetailNotSupported, "Unknown choice message.");
  }
}

ZELRESULT Driver::SettingsFile(int32_t message, intptr_t callback, intptr_t context) {
  std::string section = SettingsSection();
  std::vector<char> buffer(kSettingsBuffer);
  std::vector<uint16_t> changed;
  for (TagState& t : state_->tags) {
    if ((t.spec.options & kSaved) == 0 || t.spec.name.empty()) continue;
    if (message == ZEL_TAG_SAVE_FILE) {
      auto save = reinterpret_cast<ZelSaveTagCallback>(callback);
      int32_t r =
          save(section.c_str(), t.spec.name.c_str(), ValueText(t.spec, t.value).c_str(), context);
      if (r < 0) return r;
      continue;
    }
    auto load = reinterpret_cast<ZelLoadTagCallback>(callback);
    std::string current = ValueText(t.spec, t.value);
    bool cut;
    CopyOut(current, buffer.data(), static_cast<int32_t>(buffer.size()), &cut);
    int32_t r =
        load(section.c_str(), t.spec.name.c_str(), ValueText(t.spec, t.spec.defaults).c_str(),
             buffer.data(), static_cast<int32_t>(buffer.size()), context);
    if (r < 0) return r;
    buffer.back() = '\0';
    std::optional<Value> parsed = ParseValue(t.spec, buffer.data());
    if (!parsed) continue;  // a value this driver cannot read leaves the setting as it is
    const Choice* choice = EffectiveChoice(t.spec.number);
    bool valid = true;
    for (int64_t n : parsed->numbers) valid = valid && !CheckNumber(t.spec, choice, n);
    for (RAT q : parsed->rationals) valid = valid && !CheckRational(t.spec, choice, q);
    if (t.spec.type == ZELTAG_ASCII) valid = valid && !CheckText(t.spec, choice, parsed->text);
    if (!valid || *parsed == t.value) continue;
    t.value = std::move(*parsed);
    changed.push_back(t.spec.number);
    size_t first = changed.size() - 1;
    for (size_t i = first; i < changed.size(); ++i)
      Revalidate(*this, state_->tags, changed[i], &changed);
  }
  OnTagsChanged(changed);
  return ZEL_SUCCESS;
}

ZELRESULT Driver::Dispatch(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                           intptr_t param2) {
  switch (message) {
    case ZEL_DRV_INITIALIZE:
      return OnInitialize(driver, reinterpret_cast<const char*>(param1), param2);
    case ZEL_DRV_GET_LEVEL:
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No place for the level.");
      *reinterpret_cast<int32_t*>(param2) = Level();
      return ZEL_SUCCESS;
    case ZEL_DRV_GET_STRING: {
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No buffer for the text.");
      std::optional<std::string> text = String(static_cast<int32_t>(param1));
      if (!text)
        return Fail(ZEL_ERR_NOTFOUND, kDetailBadArgument,
                    "The driver " + Name() + " has no text " + std::to_string(param1) + ".");
      bool cut;
      CopyOut(*text, reinterpret_cast<char*>(param2), ZEL_DRV_STRING_SIZE, &cut);
      return ZEL_SUCCESS;
    }
    case ZEL_DRV_PAGE_LOADED:
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No place for the answer.");
      return OnPageLoaded(driver, static_cast<int32_t>(param1), reinterpret_cast<int32_t*>(param2));
    case ZEL_DRV_GET_ERROR_TEXT: {
      auto* request = reinterpret_cast<ZelTextRequest*>(param2);
      if (request == nullptr) return ZEL_ERR_PARAM;
      int32_t detail = static_cast<int32_t>(param1);
      std::string text;
      if (detail == state_->lastDetail && !state_->lastText.empty()) {
        text = state_->lastText;
      } else if (detail < kFirstDriverDetail) {
        text = KitDetailText(detail);
      }
      if (text.empty()) text = DescribeDetail(detail);
      bool cut;
      return CopyOut(text, request->text, request->size, &cut) < 0
                 ? ZEL_ERR_PARAM
                 : (cut ? ZEL_ERR_TOOSMALL : ZEL_SUCCESS);
    }
    case ZEL_DRV_CREATE_IF:
      return OnCreateIF(driver, static_cast<int32_t>(param1), reinterpret_cast<intptr_t*>(param2));
    case ZEL_DRV_SETNEXT:
      return OnLink(driver, reinterpret_cast<ZelDrvHandle*>(param2));
    case ZEL_DRV_SET_DIALOG:
    case ZEL_DRV_ABOUT:
    case ZEL_DRV_CONFIGURE:
    case ZEL_DRV_SET_MORE:
    case ZEL_DRV_AREA_DIALOG:
    case ZEL_DRV_EXTENDED_DIALOG:
    case ZEL_DRV_WIA_DIALOG:
      return OnDialog(driver, message, param1, param2);
    case ZEL_DRV_SET_PAINT_CALLBACK:
      state_->paintCallback = param1;
      return ZEL_SUCCESS;
    case ZEL_TAG_SAVE_FILE:
    case ZEL_TAG_RESTORE_FILE:
      if (param1 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No settings callback.");
      return SettingsFile(message, param1, param2);
    case ZEL_DRV_START_STACK:
      return OnStartStack(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_START_PAGE:
      return OnStartPage(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_START_ZONE:
      return OnStartZone(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_END_ZONE:
      return OnEndZone(driver, param1, param2);
    case ZEL_DRV_END_PAGE:
      return OnEndPage(driver, param1, param2);
    case ZEL_DRV_END_STACK:
      return OnEndStack(driver, param1, param2);
    case ZEL_DRV_START_DATA:
      return OnStartData(driver, param1, param2);
    case ZEL_DRV_DATA:
      if (param1 < 0 || param1 > INT32_MAX || (param1 > 0 && param2 == 0)) {
        return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The data block is not valid.");
      }
      return OnData(driver, reinterpret_cast<const uint8_t*>(param2), static_cast<int32_t>(param1));
    case ZEL_DRV_FORWARD_TAGS:
      return OnForwardTags(driver, param1, param2);
    default:
      break;
  }
  if ((message >= ZEL_TAG_GET_LONG && message <= ZEL_TAG_GET_POINTER) ||
      (message >= ZEL_TAG_SET_ASCII && message <= ZEL_TAG_SET_LENGTH) ||
      (message >= ZEL_TAG_GET_LONG_DEFAULT && message <= ZEL_TAG_GET_LENGTH_DEFAULT) ||
      (message >= ZEL_TAG_SET_DEFAULT && message <= ZEL_TAG_FLUSH_VALUE) ||
      (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY)) {
    return TagMessage(driver, message, param1, param2);
  }
  if (message >= ZEL_CHOICE_GET_COUNT && message <= ZEL_CHOICE_GET_ASCII) {
    if (!HasTag(static_cast<uint16_t>(TagOf(param1))) &&
        ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER) {
      return OnStreamTag(driver, message, param1, param2);
    }
    return ChoiceMessage(message, param1, param2);
  }
  return OnMessage(driver, message, param1, param2);
}

ZELRESULT Driver::Main(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2,
                       Driver* (*make)()) {
  Driver* self = nullptr;
  try {
    if (message == ZEL_DRV_LOAD) {
      std::unique_ptr<Driver> made(make());
      made->Attach(driver);
      ZELRESULT r = ZelDrvSetContext(driver, made.get());
      if (r < 0) return r;
      made.release();
      return ZEL_SUCCESS;
    }
    self = static_cast<Driver*>(ZelDrvGetContext(driver));
    if (self == nullptr) return ZEL_ERR_HANDLE;
    if (message == ZEL_DRV_UNLOAD) {
      ZelDrvSetChoiceTable(driver, nullptr, 0);
      ZelDrvSetContext(driver, nullptr);
      delete self;
      return ZEL_SUCCESS;
    }
    return self->Dispatch(driver, message, param1, param2);
  } catch (const std::bad_alloc&) {
    return self != nullptr
               ? self->Fail(ZEL_ERR_NOMEM, kDetailNoMemory, "The driver ran out of memory.")
               : ZEL_DRIVER_RESULT(ZEL_ERR_NOMEM, kDetailNoMemory);
  } catch (const std::exception& e) {
    return self != nullptr ? self->Fail(ZEL_ERR_SOFTWARE, kDetailInternal,
                                        std::string("The driver failed: ") + e.what())
                           : ZEL_DRIVER_RESULT(ZEL_ERR_SOFTWARE, kDetailInternal);
  } catch (...) {
    return ZEL_DRIVER_RESULT(ZEL_ERR_SOFTWARE, kDetailInternal);
  }
}

}  // namespace Zelkit::DriverKit
