// What the driver kit's own files share: a driver's tag state, value checking and parsing,
// and the message handlers. Not installed: drivers see only driver_kit.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeldfltn/kit/driver_kit.h"

namespace Zelkit::DriverKit {

// ---- Tag values: checking, text, parsing (tag_values.cpp) ----

inline bool IsNumberType(int32_t type) {
  return type == ZELTAG_BYTE || type == ZELTAG_SHORT || type == ZELTAG_LONG;
}
std::string TagLabel(const TagSpec& spec);

// What is wrong with a value, if anything.
struct Problem {
  int32_t code;
  uint16_t detail;
  std::string text;
};
std::optional<Problem> CheckNumber(const TagSpec& spec, const Choice* choice, int64_t value);
std::optional<Problem> CheckRational(const TagSpec& spec, const Choice* choice, RAT value);
std::optional<Problem> CheckText(const TagSpec& spec, const Choice* choice,
                                 const std::string& text);
// The failure of a message that reads or sets a tag as another type than its own.
ZELRESULT WrongType(Driver& d, const TagSpec& spec);
// Whether every value of `value` passes the checks above.
bool IsAllowed(const TagSpec& spec, const Choice* choice, const Value& value);

// A value as a settings file holds it ("1,2", "300/1", a text), and back; nullopt for a text
// that is not a value of the tag.
std::string ValueText(const TagSpec& spec, const Value& value);
std::optional<Value> ParseValue(const TagSpec& spec, const std::string& text);

// Copies text into a C buffer of `size` bytes; *cut tells whether it was shortened.
ZELRESULT CopyOut(const std::string& text, char* buffer, int32_t size, bool* cut);

// ---- A driver's state ----

struct TagState {
  TagSpec spec;
  Value value;
  std::optional<Value> saved;
};

// The choice node table in the toolkit's layout: nodes numbered from 1, packed value data.
struct NodeTable {
  std::deque<ZelChoiceNode> nodes;
  std::deque<std::vector<uint8_t>> data;
  std::deque<std::vector<const char*>> texts;
  std::vector<const ZelChoiceNode*> pointers{nullptr};
};

struct Driver::State {
  std::vector<TagState> tags;
  std::unordered_map<uint16_t, size_t> index;
  std::unique_ptr<NodeTable> table;
  uint16_t lastDetail = 0;
  std::string lastText;
  intptr_t paintCallback = 0;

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

// Tags whose values the new value of `tag` makes invalid fall back to their default, or to
// their first allowed value; each one changed is added to *changed.
void Revalidate(Driver& driver, std::vector<TagState>& tags, uint16_t tag,
                std::vector<uint16_t>* changed);

// ---- The message handlers (tag_messages.cpp, choice_messages.cpp, settings_file.cpp) ----

struct Driver::Messages {
  static ZELRESULT TagMessage(Driver& d, ZelDrvHandle* driver, int32_t message, intptr_t param1,
                              intptr_t param2);
  static ZELRESULT ChoiceMessage(Driver& d, int32_t message, intptr_t param1, intptr_t param2);
  static ZELRESULT SettingsFile(Driver& d, int32_t message, intptr_t callback, intptr_t context);

 private:
  static ZELRESULT TagList(Driver& d, int32_t message, int index, intptr_t param2);
  static ZELRESULT Command(Driver& d, TagState* t, int32_t message);
  static ZELRESULT Get(Driver& d, const TagState& t, int32_t message, int index, intptr_t param2);
  static ZELRESULT GetText(Driver& d, const TagSpec& spec, const Value& current, intptr_t param2);
  static ZELRESULT SetLength(Driver& d, TagState& t, intptr_t param2);
  static ZELRESULT Set(Driver& d, ZelDrvHandle* driver, TagState& t, int32_t message,
                       intptr_t param1, intptr_t param2);
  static ZELRESULT SetMany(Driver& d, const TagSpec& spec, const Choice* choice, int32_t message,
                           int32_t count, intptr_t param2, Value* v);
  static ZELRESULT ChoiceText(Driver& d, const TagSpec& spec, const Choice* choice, int index,
                              intptr_t param2);
  // Revalidates the tags that depend on the changed ones, then tells the driver.
  static void Propagate(Driver& d, std::vector<uint16_t> changed);
  static ZELRESULT Load(Driver& d, TagState& t, const std::string& section, ZelLoadTagCallback load,
                        intptr_t context, std::vector<char>* buffer,
                        std::vector<uint16_t>* changed);
};

}  // namespace Zelkit::DriverKit
