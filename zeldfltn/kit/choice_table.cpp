// The choice node table: a driver's choices in the toolkit's layout, published at load and
// rebuilt whenever a tag's choices change.
#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

// Appends the value in the machine's own byte order, narrowed to the width of the type: one byte,
// two bytes, or four for any other type. Three ZELTAG_SHORT values therefore add six bytes, with
// no padding between them.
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

// Adds one node and, for a branch, its children first, so a child has a lower number than its
// parent. The result is the node's position in the pointer array, which is the number other nodes
// refer to it by.
int16_t AddNode(NodeTable* table, const Driver& driver, const TagSpec& spec, const Choice& choice,
                const std::unordered_map<uint16_t, int32_t>& types) {
  ZelChoiceNode node{};
  std::vector<uint8_t> data;
  std::vector<const char*> texts;
  if (choice.kind == Choice::Kind::kBranch) {
    auto it = types.find(choice.branchTag);
    // Case values are packed in the type of the tag branched on. If that tag is not declared or
    // does not hold integers, they are packed as ZELTAG_LONG.
    int32_t type = it != types.end() && IsNumberType(it->second) ? it->second : ZELTAG_LONG;
    std::vector<int16_t> children;
    for (const ChoiceCase& c : choice.cases)
      children.push_back(AddNode(table, driver, spec, c.choice, types));
    // All case values come first, then all child numbers, so the two loops cannot be merged. Two
    // cases on a ZELTAG_SHORT tag give 4 bytes of values and 4 bytes of child numbers.
    for (const ChoiceCase& c : choice.cases) PackNumber(&data, type, c.value);
    for (int16_t child : children) PackNumber(&data, ZELTAG_SHORT, child);
    node.flags = ZELCHOICEFLAG_BRANCH;
    node.tag = static_cast<int16_t>(choice.branchTag);
    node.type = static_cast<int16_t>(type);
    node.count = static_cast<int16_t>(choice.cases.size());
  } else {
    // A case without restriction also arrives here and becomes a list node with count 0 and no
    // data.
    node.flags = choice.kind == Choice::Kind::kRange ? ZELCHOICEFLAG_RANGE : ZELCHOICEFLAG_LIST;
    if (spec.options & kAnyChoice) node.flags |= ZELTAG_ANYCHOICE;
    node.tag = static_cast<int16_t>(spec.number);
    node.type = static_cast<int16_t>(spec.type);
    if (spec.type == ZELTAG_ASCII) {
      // These pointers borrow the strings held in the tag's choice, so the table is usable only
      // until that choice is replaced.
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
  // The arrays move into the table before their addresses are taken, so the node points at storage
  // that lives as long as the table.
  table->data.push_back(std::move(data));
  table->texts.push_back(std::move(texts));
  node.data = !table->texts.back().empty()
                  ? static_cast<const void*>(table->texts.back().data())
                  : (table->data.back().empty() ? nullptr : table->data.back().data());
  table->nodes.push_back(node);
  // The address must stay valid while later nodes are added, so the node container must not move
  // its elements as it grows.
  table->pointers.push_back(&table->nodes.back());
  return static_cast<int16_t>(table->pointers.size() - 1);
}

}  // namespace

void Driver::SetChoice(uint16_t tag, Choice choice) {
  TagState* t = state_->Find(tag);
  if (t == nullptr) return;
  t->spec.choice = std::move(choice);
  // The published table may still point at strings of the replaced choice, so it is rebuilt before
  // anything else happens.
  Attach(main_);
  // Values the new choices do not allow fall back to the default or the first choice.
  const Choice* effective = EffectiveChoice(tag);
  if (!IsAllowed(t->spec, effective, t->value)) {
    // The default wins if the new choices allow it. Otherwise each of its elements takes the first
    // choice, which is the minimum for a range, and the number of values is kept: a default of
    // three values with first choice 8 becomes 8, 8, 8.
    Value fallback = t->spec.defaults;
    const bool defaultValid = IsAllowed(t->spec, effective, fallback);
    if (!defaultValid && effective != nullptr) {
      if (!effective->numbers.empty())
        fallback.numbers.assign(fallback.numbers.size(), effective->numbers[0]);
      if (!effective->texts.empty()) fallback.text = effective->texts[0];
      if (!effective->rationals.empty())
        fallback.rationals.assign(fallback.rationals.size(), effective->rationals[0]);
    }
    t->value = fallback;
    // The hook runs after the value is stored, so it reads the new one, and it is not called when
    // the old value is still allowed.
    OnTagChanged(tag);
  }
}

void Driver::Attach(ZelDrvHandle* main) {
  main_ = main;
  auto table = std::make_unique<NodeTable>();
  std::unordered_map<uint16_t, int32_t> types;
  // The types are collected for the whole table first, because a branch may name a tag that is
  // declared later or is hidden.
  for (const TagState& t : state_->tags) types[t.spec.number] = t.spec.type;
  std::vector<int16_t> top;
  for (const TagState& t : state_->tags) {
    if (t.spec.choice.kind == Choice::Kind::kNone || (t.spec.options & kHidden)) continue;
    top.push_back(AddNode(table.get(), *this, t.spec, t.spec.choice, types));
  }
  // Top-level numbers can have gaps, since children take numbers too. If a branch with two cases
  // has number 3, its children are 1 and 2 and the next tag's node is 4, so nodes[2].next becomes
  // 4. The last node keeps 0.
  for (size_t i = 0; i + 1 < top.size(); ++i)
    table->nodes[static_cast<size_t>(top[i] - 1)].next = top[i + 1];
  if (main_ != nullptr) {
    int16_t count = static_cast<int16_t>(table->pointers.size() - 1);
    ZelDrvSetChoiceTable(main_, count > 0 ? table->pointers.data() : nullptr, count);
  }
  // The table the toolkit points at is replaced only after the new one is published.
  state_->table = std::move(table);
}

}  // namespace Zelkit::DriverKit
