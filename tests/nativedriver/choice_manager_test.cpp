// Choices read from a driver's choice node table and through the toolkit's choice calls.
// The node tables here are built in the test and handed out through the import table, so
// every shape (chains, nested branches, odd value widths, bad nodes) can be laid out exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/tags/choice_manager.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// A choice node table: nodes[1..n], each with its packed data.
class NodeTable {
 public:
  // A list node of `type` with the given values.
  int List(int16_t tag, int16_t type, const std::vector<int32_t>& values, int16_t next = 0) {
    return Add(0, tag, type, values, {}, next);
  }
  int Branch(int16_t tag, int16_t type, const std::vector<int32_t>& values,
             const std::vector<int16_t>& children, int16_t next = 0) {
    return Add(ChoiceManager::ZELCHOICEFLAG_BRANCH, tag, type, values, children, next);
  }
  void SetNext(int node, int16_t next) { m_Nodes[node].next = next; }
  void Finish() {
    m_Pointers.assign(m_Nodes.size(), nullptr);
    for (size_t i = 1; i < m_Nodes.size(); ++i) {
      m_Nodes[i].data = m_Data[i].data();
      m_Pointers[i] = &m_Nodes[i];
    }
    m_Array = m_Pointers.data();
    m_Count = static_cast<int16_t>(m_Nodes.size() - 1);
  }
  const int16_t* Count() const { return &m_Count; }
  const ZelChoiceNode* const* const* Array() const { return &m_Array; }

 private:
  int Add(uint32_t flags, int16_t tag, int16_t type, const std::vector<int32_t>& values,
          const std::vector<int16_t>& children, int16_t next) {
    std::vector<unsigned char> data;
    const int width = type == 1 ? 1 : type == 3 ? 2 : 4;
    for (int32_t v : values) {
      unsigned char bytes[4];
      std::memcpy(bytes, &v, 4);  // little-endian: the low bytes first
      data.insert(data.end(), bytes, bytes + width);
    }
    for (int16_t child : children) {  // directly after the values, unaligned
      unsigned char bytes[2];
      std::memcpy(bytes, &child, 2);
      data.insert(data.end(), bytes, bytes + 2);
    }
    ZelChoiceNode node{};
    node.flags = flags;
    node.tag = tag;
    node.type = type;
    node.count = static_cast<int16_t>(values.size());
    node.next = next;
    m_Nodes.push_back(node);
    m_Data.push_back(std::move(data));
    return static_cast<int>(m_Nodes.size() - 1);
  }

  std::vector<ZelChoiceNode> m_Nodes{ZelChoiceNode{}};
  std::vector<std::vector<unsigned char>> m_Data{{}};
  std::vector<const ZelChoiceNode*> m_Pointers;
  const ZelChoiceNode* const* m_Array = nullptr;
  int16_t m_Count = 0;
};

// A driver handle over a real record whose data handle is `hData`; the choice calls never
// reach a driver, the fakes answer them.
std::shared_ptr<ZelDriverHandle> HandleWithData(void* hData) {
  auto* record =
      static_cast<ZelDrvHandle*>(Native::ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT));
  record->hData = hData;
  return std::make_shared<ZelDriverHandle>(reinterpret_cast<intptr_t>(record), true);
}

struct TableFakes {
  explicit TableFakes(const NodeTable& table) : table(table) {}
  const NodeTable& table;
  ScopedImport<&Native::ZelDrvDnChoiceSize> size{[this](void*) { return table.Count(); }};
  ScopedImport<&Native::ZelDrvDhChoiceList> list{[this](void*) { return table.Array(); }};
};

const ChoiceCollection& Collection(const std::shared_ptr<IChoice>& choice) {
  const auto* collection = dynamic_cast<const ChoiceCollection*>(choice.get());
  if (collection == nullptr) throw std::runtime_error("no collection");
  return *collection;
}

const std::vector<int32_t>& IntValues(const std::shared_ptr<IChoiceItem>& item) {
  return dynamic_cast<const ChoiceItem<int32_t>&>(*item).Values();
}

// The conditions of an item as (tag, value) pairs, in order.
std::vector<std::pair<int32_t, int32_t>> Conditions(const IChoiceItem& item) {
  std::vector<std::pair<int32_t, int32_t>> conditions;
  for (const auto& c : item.Conditions()) {
    EXPECT_FALSE(c.GetComparer());
    conditions.emplace_back(c.Tag()->TagId(), c.Tag()->ValueAs<int32_t>(0));
  }
  return conditions;
}

TEST(ChoiceManager, DriverWithoutNodesHasNoConfiguration) {
  NodeTable table;
  table.Finish();
  TableFakes fakes(table);
  ChoiceManager manager(HandleWithData(nullptr));
  for (int32_t tag : {0, 1, 300, 1536}) EXPECT_EQ(manager.GetTagChoiceConfiguration(tag), nullptr);
}

TEST(ChoiceManager, ChainVisitsOnlyTheNodesItLinks) {
  NodeTable table;
  const int first = table.List(10, ZelDflt::ZELTAG_SHORT, {-1, 2});
  table.List(20, ZelDflt::ZELTAG_LONG, {5});
  table.List(30, ZelDflt::ZELTAG_BYTE, {200});
  table.List(10, ZelDflt::ZELTAG_LONG, {70000});  // not in the chain either
  table.SetNext(first, 3);
  table.Finish();
  TableFakes fakes(table);
  ChoiceManager manager(HandleWithData(nullptr));

  const auto& tag10 = Collection(manager.GetTagChoiceConfiguration(10));
  ASSERT_EQ(tag10.Choices().size(), 1u);
  EXPECT_EQ(IntValues(tag10.Choices()[0]), (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(manager.GetTagChoiceConfiguration(20), nullptr);
  // Bytes are unsigned.
  EXPECT_EQ(IntValues(Collection(manager.GetTagChoiceConfiguration(30)).Choices()[0]),
            (std::vector<int32_t>{200}));
}

TEST(ChoiceManager, NestedBranchesGiveConditionsInnermostFirst) {
  NodeTable table;
  // Node 1: while tag 50 (bytes) is 0, node 2 applies. An odd number of byte values puts the
  // child numbers at an odd offset.
  table.Branch(50, ZelDflt::ZELTAG_BYTE, {0}, {2});
  // Node 2: while tag 100 is 10 node 3, while it is 20 node 4.
  table.Branch(100, ZelDflt::ZELTAG_SHORT, {10, 20}, {3, 4});
  table.List(200, ZelDflt::ZELTAG_LONG, {1, 2});
  table.List(200, ZelDflt::ZELTAG_LONG, {3});
  table.Finish();
  TableFakes fakes(table);
  ChoiceManager manager(HandleWithData(nullptr));

  // The key is the tag of the list nodes reached, not the branch's own tag.
  EXPECT_EQ(manager.GetTagChoiceConfiguration(50), nullptr);
  const auto& choices = Collection(manager.GetTagChoiceConfiguration(200)).Choices();
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(IntValues(choices[0]), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Conditions(*choices[0]),
            (std::vector<std::pair<int32_t, int32_t>>{{100, 10}, {50, 0}}));
  EXPECT_EQ(IntValues(choices[1]), (std::vector<int32_t>{3}));
  EXPECT_EQ(Conditions(*choices[1]),
            (std::vector<std::pair<int32_t, int32_t>>{{100, 20}, {50, 0}}));
}

TEST(ChoiceManager, BranchValuesSharingAChildAreExpandedOnce) {
  // 24 branch nodes, each leading from both of its values to the next one: expanded per value
  // this is 2^24 items.
  constexpr int kBranches = 24;
  NodeTable table;
  for (int i = 1; i <= kBranches; ++i) {
    const auto next = static_cast<int16_t>(i + 1);
    table.Branch(static_cast<int16_t>(100 + i), ZelDflt::ZELTAG_LONG, {i, -i}, {next, next});
  }
  table.List(300, ZelDflt::ZELTAG_LONG, {7, 8});
  table.Finish();
  TableFakes fakes(table);
  ChoiceManager manager(HandleWithData(nullptr));

  const auto& choices = Collection(manager.GetTagChoiceConfiguration(300)).Choices();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(IntValues(choices[0]), (std::vector<int32_t>{7, 8}));
  const auto& conditions = choices[0]->Conditions();
  ASSERT_EQ(conditions.size(), static_cast<size_t>(kBranches));
  // Innermost first; each holds both values and is met by either.
  const ChoiceCondition& innermost = conditions.front();
  EXPECT_EQ(innermost.Tag()->TagId(), 100 + kBranches);
  EXPECT_EQ(innermost.Tag()->ValuesAs<int32_t>(), (std::vector<int32_t>{kBranches, -kBranches}));
  EXPECT_TRUE(innermost.IsMet(Tag<int32_t>(100 + kBranches, -kBranches)));
  EXPECT_TRUE(innermost.IsMet(Tag<int32_t>(100 + kBranches, kBranches)));
  EXPECT_FALSE(innermost.IsMet(Tag<int32_t>(100 + kBranches, 0)));
  EXPECT_FALSE(innermost.IsMet(Tag<int32_t>(99, kBranches)));
}

TEST(ChoiceManager, NodeTypesWithoutPackedValues) {
  {
    NodeTable table;
    table.List(40, ZelDflt::ZELTAG_ASCII, {});
    table.Finish();
    TableFakes fakes(table);
    ChoiceManager manager(HandleWithData(nullptr));
    const auto& choices = Collection(manager.GetTagChoiceConfiguration(40)).Choices();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_TRUE(IntValues(choices[0]).empty());
  }
  {
    NodeTable table;
    table.Branch(40, ZelDflt::ZELTAG_RATIONAL, {}, {});
    table.Finish();
    TableFakes fakes(table);
    ChoiceManager manager(HandleWithData(nullptr));
    EXPECT_THROW(manager.GetTagChoiceConfiguration(40), ZelNotImplementedException);
  }
  {
    NodeTable table;
    table.List(40, 9, {});
    table.Finish();
    TableFakes fakes(table);
    ChoiceManager manager(HandleWithData(nullptr));
    try {
      manager.GetTagChoiceConfiguration(40);
      FAIL() << "no failure";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.Message(), "Unknown value type.");
    }
  }
}

// A table whose chain loops or whose branch points past the table ends there.
TEST(ChoiceManager, MalformedTableEndsInsteadOfLoopingOrReadingPastIt) {
  NodeTable table;
  const int first = table.Branch(60, ZelDflt::ZELTAG_LONG, {1, 2}, {1, 99});
  table.List(61, ZelDflt::ZELTAG_LONG, {4}, 1);
  table.SetNext(first, 2);
  table.Finish();
  TableFakes fakes(table);
  ChoiceManager manager(HandleWithData(nullptr));
  ASSERT_NE(manager.GetTagChoiceConfiguration(61), nullptr);
}

// The toolkit's choice calls, answered by fakes that record the indices asked.
struct ChoiceCallFakes {
  int32_t type = ZelDflt::ZELTAG_LONG;
  int32_t flags = 0;
  int32_t count = 0;
  std::vector<std::string> texts;
  std::vector<int32_t> longIndices;

  ScopedImport<&Native::ZelChoiceGetCount> getCount{[this](ZelDrvHandle*, int32_t, int32_t* c) {
    *c = count;
    return 0;
  }};
  ScopedImport<&Native::ZelTagGetType> getType{[this](ZelDrvHandle*, int32_t, int32_t* t) {
    *t = type;
    return 0;
  }};
  ScopedImport<&Native::ZelChoiceGetFlags> getFlags{[this](ZelDrvHandle*, int32_t, int32_t* f) {
    *f = flags;
    return 0;
  }};
  ScopedImport<&Native::ZelChoiceGetLong> getLong{
      [this](ZelDrvHandle*, int32_t, int32_t index, int32_t* value) {
        longIndices.push_back(index);
        *value = index - 65000;
        return 0;
      }};
  // Texts come back with room to spare: the buffer ends in zero bytes.
  ScopedImport<&Native::ZelChoiceGetAsciiLen> getAsciiLen{
      [this](ZelDrvHandle*, int32_t, int32_t index, int32_t* length) {
        *length = static_cast<int32_t>(texts[index].size()) + 3;
        return 0;
      }};
  ScopedImport<&Native::ZelChoiceGetAscii> getAscii{
      [this](ZelDrvHandle*, int32_t, int32_t index, char* buffer, int32_t size) {
        std::memset(buffer, 0, size);
        std::memcpy(buffer, texts[index].data(), texts[index].size());
        return 0;
      }};
};

TEST(ChoiceManager, TextListComesBackWithoutTrailingZeros) {
  ChoiceCallFakes fakes;
  fakes.type = ZelDflt::ZELTAG_ASCII;
  fakes.flags = ChoiceManager::ZELCHOICEFLAG_LIST | ZelDflt::ZELTAG_ANYCHOICE;
  fakes.texts = {"A4", "Letter", "Legal"};
  fakes.count = 3;
  ChoiceManager manager(HandleWithData(nullptr));
  const auto item = manager.GetTagChoice(1537);
  const auto* texts = dynamic_cast<const ChoiceItem<std::string>*>(item.get());
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->Values(), fakes.texts);
}

TEST(ChoiceManager, RangeReadsItsThreeValuesInTheToolkitsOrder) {
  ChoiceCallFakes fakes;
  fakes.flags = ChoiceManager::ZELCHOICEFLAG_RANGE;
  ChoiceManager manager(HandleWithData(nullptr));
  const auto item = manager.GetTagChoice(256);
  EXPECT_EQ(fakes.longIndices, (std::vector<int32_t>{65535, 65533, 65534}));
  const auto* range = dynamic_cast<const IntRangeChoiceItem*>(item.get());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Minimum(), 535);
  EXPECT_EQ(range->Maximum(), 534);
  EXPECT_EQ(range->Step(), 533);
}

TEST(ChoiceManager, TagsWithoutExpressibleChoicesGiveNothing) {
  ChoiceCallFakes fakes;
  fakes.flags = ChoiceManager::ZELCHOICEFLAG_LIST;  // a list without entries
  ChoiceManager manager(HandleWithData(nullptr));
  EXPECT_EQ(manager.GetTagChoice(256), nullptr);
  fakes.flags = 0;
  fakes.count = 2;
  EXPECT_EQ(manager.GetTagChoice(256), nullptr);
  fakes.flags = ChoiceManager::ZELCHOICEFLAG_RANGE;
  fakes.type = ZelDflt::ZELTAG_ASCII;
  EXPECT_EQ(manager.GetTagChoice(256), nullptr);
}

}  // namespace
}  // namespace Zelkit::Drivers
