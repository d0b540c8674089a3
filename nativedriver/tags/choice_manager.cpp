#include "nativedriver/tags/choice_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/pointer_wrapper.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/strings.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// The node-table entries under the names the choice code knows them by.
const int16_t* ZelGetChoiceSize(void* hData) {
  return Native::ZelDrvDnChoiceSize(hData);
}
const ZelChoiceNode* const* const* ZelGetChoiceList(void* hData) {
  return Native::ZelDrvDhChoiceList(hData);
}

// Byte width of one value of a list or branch node; 0 for types without packed values.
int ValueWidth(int16_t type) {
  switch (type) {
    case ZelDflt::ZELTAG_BYTE:
      return 1;
    case ZelDflt::ZELTAG_SHORT:
      return 2;
    case ZelDflt::ZELTAG_LONG:
      return 4;
    default:
      return 0;
  }
}

// Value i of a packed array, widened to 32 bits (bytes unsigned, the others signed). The
// array need not be aligned.
int32_t PackedValue(const void* data, int width, int i) {
  const auto* bytes = static_cast<const unsigned char*>(data) + static_cast<ptrdiff_t>(i) * width;
  switch (width) {
    case 1:
      return bytes[0];
    case 2: {
      int16_t v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
  }
}

// Text from the 8-bit code page without the trailing zero characters of its buffer.
std::string DecodeAnsi(const char* bytes, size_t count) {
  std::string text = Platform::Text::FromAnsi(std::string_view(bytes, count));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

ChoiceManager::ChoiceManager(std::shared_ptr<ZelDriverHandle> drv) : m_Driver(std::move(drv)) {}

// The node count word bounds the node numbers: a table is nodes 1 .. count. A chain or a
// branch that points outside, or that loops, ends there instead of reading past the table.
const ZelChoiceNode* ChoiceManager::NodeAt(int32_t number) const {
  void* hData = m_Driver->GetNativeHandle().hData;
  const int16_t* size = ZelGetChoiceSize(hData);
  if (size == nullptr || number < 1 || number > *size) return nullptr;
  const ZelChoiceNode* const* const* list = ZelGetChoiceList(hData);
  if (list == nullptr || *list == nullptr) return nullptr;
  return (*list)[number];
}

std::shared_ptr<IChoice> ChoiceManager::GetTagChoiceConfiguration(TagId tagID) {
  void* hData = m_Driver->GetNativeHandle().hData;
  const int16_t* size = ZelGetChoiceSize(hData);
  if (size == nullptr || *size == 0) return nullptr;

  m_Choices.clear();
  m_ItemsLeft = kMaxConfigurationItems;
  ZelkitTracer& tracer = NativeTracer::ChoiceTracer();
  int32_t n = 1;
  // Each node of the top-level chain is visited once at most.
  for (int visited = 0; n != 0 && *ZelGetChoiceSize(hData) != 0 && visited < *size; ++visited) {
    const ZelChoiceNode* node = NodeAt(n);
    if (node == nullptr) break;
    ItemList items;
    int32_t currentTag = 0;
    AddNode(*node, items, currentTag, 0);

    std::shared_ptr<ChoiceCollection>& collection = m_Choices[currentTag];
    if (!collection) collection = std::make_shared<ChoiceCollection>();
    for (auto& item : items) collection->Choices().push_back(std::move(item));
    if (tracer.Enabled()) tracer.Info("newChoice:\n{0}", collection->ToString());
    n = node->next;
  }

  auto it = m_Choices.find(tagID.Number);
  if (it == m_Choices.end()) return nullptr;
  return it->second;
}

void ChoiceManager::AddNode(const ZelChoiceNode& node, ItemList& items, int32_t& currentTag,
                            int depth) {
  if ((node.flags & ZELCHOICEFLAG_BRANCH) != 0) {
    AddBranchChoiceItem(node, items, currentTag, depth);
  } else {
    AddListChoiceItem(node, items, currentTag);
  }
}

void ChoiceManager::AddListChoiceItem(const ZelChoiceNode& node, ItemList& items,
                                      int32_t& currentTag) {
  currentTag = node.tag;
  // Paths through distinct nodes that meet again multiply; a table that would give more
  // items than any driver has choices is cut there.
  if (m_ItemsLeft == 0) return;
  if (--m_ItemsLeft == 0) NativeTracer::ChoiceTracer().Info("choice table too large: cut");
  auto item = std::make_shared<ChoiceItem<int32_t>>();
  items.push_back(item);
  ZelkitTracer& tracer = NativeTracer::ChoiceTracer();
  if (tracer.Enabled()) tracer.Info("List Or Range TagId={0}", node.tag);

  switch (node.type) {
    case ZelDflt::ZELTAG_BYTE:
    case ZelDflt::ZELTAG_SHORT:
    case ZelDflt::ZELTAG_LONG: {
      const int width = ValueWidth(node.type);
      if (tracer.Enabled()) tracer.Info("Data: ");
      for (int i = 0; i < node.count && node.data != nullptr; ++i) {
        const int32_t value = PackedValue(node.data, width, i);
        item->Values().push_back(value);
        if (tracer.Enabled()) tracer.Info("{0} ", value);
      }
      break;
    }
    case ZelDflt::ZELTAG_ASCII:
    case ZelDflt::ZELTAG_RATIONAL:
      break;  // the configuration carries no values of these types
    default:
      throw ZelException(strings::UnknownValueType());
  }
}

void ChoiceManager::AddBranchChoiceItem(const ZelChoiceNode& node, ItemList& items,
                                        int32_t& currentTag, int depth) {
  ZelkitTracer& tracer = NativeTracer::ChoiceTracer();
  if (tracer.Enabled()) tracer.Info("ZELCHOICEFLAG_BRANCH TagId={0}", node.tag);
  switch (node.type) {
    case ZelDflt::ZELTAG_BYTE:
    case ZelDflt::ZELTAG_SHORT:
    case ZelDflt::ZELTAG_LONG:
      BranchChoices(node, ValueWidth(node.type), items, currentTag, depth);
      break;
    case ZelDflt::ZELTAG_ASCII:
    case ZelDflt::ZELTAG_RATIONAL:
      throw ZelNotImplementedException();
    default:
      throw ZelException(strings::UnknownValueType());
  }
}

namespace {

// Whether the current value is one of the condition's values (a condition that several
// values of a branch share, because they lead to the same node).
bool IsOneOfTheValues(const ITag& condition, const ITag& current) {
  if (current.TagId() != condition.TagId() || current.Length() < 1) return false;
  int32_t value;
  try {
    value = current.ValueAsInt32(0);
  } catch (...) {
    return false;
  }
  for (int32_t i = 0; i < condition.Length(); ++i) {
    if (condition.ValueAsInt32(i) == value) return true;
  }
  return false;
}

}  // namespace

void ChoiceManager::BranchChoices(const ZelChoiceNode& node, int valueWidth, ItemList& items,
                                  int32_t& currentTag, int depth) {
  if (node.data == nullptr) return;
  // Branches nest at most as deep as the table has nodes; deeper means a loop.
  const int16_t* size = ZelGetChoiceSize(m_Driver->GetNativeHandle().hData);
  if (size == nullptr || depth >= *size) return;

  // Values that lead to the same node are expanded once, under one condition that holds all
  // of them: expanding the node once per value would double the work at every such branch.
  const auto* children = static_cast<const unsigned char*>(node.data) +
                         static_cast<ptrdiff_t>(node.count) * valueWidth;
  std::vector<std::pair<int16_t, std::vector<int32_t>>> groups;  // child, values; in order
  for (int i = 0; i < node.count; ++i) {
    int16_t childNumber;
    std::memcpy(&childNumber, children + static_cast<ptrdiff_t>(i) * 2, sizeof childNumber);
    const int32_t value = PackedValue(node.data, valueWidth, i);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == childNumber; });
    if (group == groups.end()) {
      groups.emplace_back(childNumber, std::vector<int32_t>{value});
    } else {
      group->second.push_back(value);
    }
  }
  for (auto& [childNumber, values] : groups) {
    const ZelChoiceNode* child = NodeAt(childNumber);
    if (child == nullptr) continue;

    ItemList childItems;
    AddNode(*child, childItems, currentTag, depth + 1);
    for (auto& item : childItems) {
      if (values.size() == 1) {
        item->Conditions().emplace_back(std::make_shared<Tag<int32_t>>(node.tag, values[0]));
      } else {
        item->Conditions().emplace_back(std::make_shared<Tag<int32_t>>(node.tag, values),
                                        IsOneOfTheValues);
      }
      items.push_back(std::move(item));
    }
  }
}

std::shared_ptr<IChoiceItem> ChoiceManager::GetTagChoice(TagId tagID) {
  ZelDrvHandle* drv = m_Driver->Record();
  const int32_t tag = tagID.Number;
  int32_t count = 0;
  int32_t type = 0;
  int32_t flags = 0;
  RetVal{m_Driver, Native::ZelChoiceGetCount(drv, tag, &count)};
  RetVal{m_Driver, Native::ZelTagGetType(drv, tag, &type)};
  RetVal{m_Driver, Native::ZelChoiceGetFlags(drv, tag, &flags)};

  if ((static_cast<uint32_t>(flags) & ZELCHOICEFLAG_LIST) != 0) return ListChoice(tag, type, count);
  if ((static_cast<uint32_t>(flags) & ZELCHOICEFLAG_RANGE) != 0) return RangeChoice(tag, type);
  return nullptr;
}

std::shared_ptr<IChoiceItem> ChoiceManager::ListChoice(int32_t tag, int32_t type, int32_t count) {
  ZelDrvHandle* drv = m_Driver->Record();
  switch (type) {
    case ZelDflt::ZELTAG_BYTE:
    case ZelDflt::ZELTAG_SHORT:
    case ZelDflt::ZELTAG_LONG: {
      if (count <= 0) return nullptr;
      auto item = std::make_shared<ChoiceItem<int32_t>>();
      for (int32_t i = 0; i < count; ++i) {
        int32_t value = 0;
        RetVal{m_Driver, Native::ZelChoiceGetLong(drv, tag, i, &value)};
        item->Values().push_back(value);
      }
      return item;
    }
    case ZelDflt::ZELTAG_ASCII: {
      if (count <= 0) return nullptr;
      auto item = std::make_shared<ChoiceItem<std::string>>();
      for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        RetVal{m_Driver, Native::ZelChoiceGetAsciiLen(drv, tag, i, &length)};
        if (length <= 0) {
          item->Values().emplace_back();
          continue;
        }
        PointerWrapper<char> buffer(static_cast<size_t>(length));
        RetVal{m_Driver, Native::ZelChoiceGetAscii(drv, tag, i, buffer.Pointer(), length)};
        item->Values().push_back(DecodeAnsi(buffer.Pointer(), buffer.Count()));
      }
      return item;
    }
    case ZelDflt::ZELTAG_RATIONAL: {
      if (count <= 0) return nullptr;
      auto item = std::make_shared<ChoiceItem<Rational>>();
      for (int32_t i = 0; i < count; ++i) {
        RAT value{};
        RetVal{m_Driver, Native::ZelChoiceGetRational(drv, tag, i, &value)};
        item->Values().emplace_back(value.numerator, value.denominator);
      }
      return item;
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<IChoiceItem> ChoiceManager::RangeChoice(int32_t tag, int32_t type) {
  ZelDrvHandle* drv = m_Driver->Record();
  // The toolkit keeps a range's minimum, step and maximum at these indices.
  constexpr int32_t kMinimum = 65535, kStep = 65533, kMaximum = 65534;
  switch (type) {
    case ZelDflt::ZELTAG_BYTE:
    case ZelDflt::ZELTAG_SHORT:
    case ZelDflt::ZELTAG_LONG: {
      int32_t minimum = 0, step = 0, maximum = 0;
      RetVal{m_Driver, Native::ZelChoiceGetLong(drv, tag, kMinimum, &minimum)};
      RetVal{m_Driver, Native::ZelChoiceGetLong(drv, tag, kStep, &step)};
      RetVal{m_Driver, Native::ZelChoiceGetLong(drv, tag, kMaximum, &maximum)};
      return std::make_shared<IntRangeChoiceItem>(minimum, maximum, step);
    }
    case ZelDflt::ZELTAG_RATIONAL: {
      RAT minimum{}, step{}, maximum{};
      RetVal{m_Driver, Native::ZelChoiceGetRational(drv, tag, kMinimum, &minimum)};
      RetVal{m_Driver, Native::ZelChoiceGetRational(drv, tag, kStep, &step)};
      RetVal{m_Driver, Native::ZelChoiceGetRational(drv, tag, kMaximum, &maximum)};
      return std::make_shared<RationalRangeChoiceItem>(
          Rational(minimum.numerator, minimum.denominator),
          Rational(maximum.numerator, maximum.denominator),
          Rational(step.numerator, step.denominator));
    }
    default:
      return nullptr;
  }
}

}  // namespace Zelkit::Drivers
