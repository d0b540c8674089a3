// ChoiceManager: reads which values a loaded native driver's tags accept, in the two forms
// the framework asks for them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "zelcore/choices.h"
#include "zelcore/ids.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class ZelDriverHandle;

class ChoiceManager {
 public:
  static constexpr uint32_t ZELCHOICEFLAG_BRANCH = 0x10000;
  static constexpr uint32_t ZELCHOICEFLAG_RANGE = 0x20000;
  static constexpr uint32_t ZELCHOICEFLAG_LIST = 0x40000;

  // `drv` is the proxy's driver; the proxy releases it, the manager only uses it.
  explicit ChoiceManager(std::shared_ptr<ZelDriverHandle> drv);

  // The driver's whole choice configuration, read from its choice node table (with the
  // choices that depend on other tags' values), and the collection of tagID in it; null
  // when the driver has no nodes or none for tagID.
  std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagID);
  // The flat list or range of tagID under the driver's current values, read through the
  // toolkit's choice calls; null when the tag has none the bridge can express.
  std::shared_ptr<IChoiceItem> GetTagChoice(TagId tagID);

 private:
  // The driver's list of allowed values of `tag` (of toolkit value type `type`), or its range.
  std::shared_ptr<IChoiceItem> ListChoice(int32_t tag, int32_t type, int32_t count);
  std::shared_ptr<IChoiceItem> RangeChoice(int32_t tag, int32_t type);
  using ItemList = std::vector<std::shared_ptr<IChoiceItem>>;

  const ZelChoiceNode* NodeAt(int32_t number) const;
  void AddNode(const ZelChoiceNode& node, ItemList& items, int32_t& currentTag, int depth);
  void AddListChoiceItem(const ZelChoiceNode& node, ItemList& items, int32_t& currentTag);
  void AddBranchChoiceItem(const ZelChoiceNode& node, ItemList& items, int32_t& currentTag,
                           int depth);
  void BranchChoices(const ZelChoiceNode& node, int valueWidth, ItemList& items,
                     int32_t& currentTag, int depth);

  static constexpr size_t kMaxConfigurationItems = size_t{1} << 16;

  std::shared_ptr<ZelDriverHandle> m_Driver;
  size_t m_ItemsLeft = 0;
  std::map<int32_t, std::shared_ptr<ChoiceCollection>> m_Choices;
};

}  // namespace Zelkit::Drivers
