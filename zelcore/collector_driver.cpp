/*
 * Keeps a log of what reaches the driver and then hands each call on to OzixDriver. The hooks
 * record first, so an item is in the log even if the base call throws. One mutex guards the log
 * and the data answer, and the queries return copies built under it.
 */
#include "zelcore/collector_driver.h"

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {

CollectorDriver::CollectorDriver()
    : OzixDriver(std::make_shared<BaseDriverInformation>("CollectorDriver")) {}

void CollectorDriver::Record(CollectedItem item) {
  std::lock_guard lock(m_Mutex);
  m_Items.push_back(std::move(item));
}

std::any CollectorDriver::OnZelMain(CommandId command, const std::any& object) {
  // Tags, data and custom commands are recorded by their own operations, which also see
  // what is set on the collector directly.
  if (command != CommandId::PutTag && command != CommandId::Data && command != CommandId::Custom) {
    // Recording the three excluded commands here as well would log them twice when the base passes
    // them to their own hooks.
    Record({command, object, nullptr, {}, std::nullopt});
  }
  return OzixDriver::OnZelMain(command, object);
}

void CollectorDriver::OnSetTag(const std::shared_ptr<ITag>& tag) {
  // Checked before recording, so a PutTag item made here has a tag.
  if (!tag) throw MissingArgumentException("tag");
  Record({CommandId::PutTag, tag, tag, {}, std::nullopt});
  OzixDriver::OnSetTag(tag);
}

bool CollectorDriver::OnPutData(const std::shared_ptr<IData>& data) {
  CollectedItem item{CommandId::Data, data, nullptr, {}, std::nullopt};
  if (data) {
    // PassedData throws when the passed range leaves the buffer; such a block is neither recorded
    // nor passed on.
    const auto bytes = data->PassedData();
    item.Data.assign(bytes.begin(), bytes.end());
  }
  Record(std::move(item));
  // Called before the answer is looked at, so the block goes on even when the answer is false, and
  // before locking, so the base call does not run under the mutex.
  const bool next = OzixDriver::OnPutData(data);
  std::lock_guard lock(m_Mutex);
  return m_DataAnswer && next;
}

void CollectorDriver::OnCustomCommand(const Drivers::CustomCommand& command) {
  Record({CommandId::Custom, command, nullptr, {}, command});
  OzixDriver::OnCustomCommand(command);
}

std::vector<CollectedItem> CollectorDriver::Items() const {
  std::lock_guard lock(m_Mutex);
  return m_Items;
}

std::vector<CommandId> CollectorDriver::Commands() const {
  std::lock_guard lock(m_Mutex);
  std::vector<CommandId> commands;
  commands.reserve(m_Items.size());
  for (const auto& item : m_Items) commands.push_back(item.Command);
  return commands;
}

TagList CollectorDriver::Tags() const {
  std::lock_guard lock(m_Mutex);
  TagList tags;
  for (const auto& item : m_Items) {
    // Items of other commands hold a null tag and are skipped.
    if (item.Tag) tags.push_back(item.Tag);
  }
  return tags;
}

std::shared_ptr<ITag> CollectorDriver::LastTag(Drivers::TagId tagId) const {
  std::lock_guard lock(m_Mutex);
  // Searched from the newest item back, so of two tags with the same number the later one is
  // returned.
  for (auto item = m_Items.rbegin(); item != m_Items.rend(); ++item) {
    if (item->Tag && item->Tag->TagId() == tagId) return item->Tag;
  }
  return nullptr;
}

std::vector<std::vector<uint8_t>> CollectorDriver::DataBlocks() const {
  std::lock_guard lock(m_Mutex);
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& item : m_Items) {
    // A null data object was recorded too and gives an empty block here.
    if (item.Command == CommandId::Data) blocks.push_back(item.Data);
  }
  return blocks;
}

std::vector<uint8_t> CollectorDriver::AllData() const {
  std::lock_guard lock(m_Mutex);
  std::vector<uint8_t> bytes;
  for (const auto& item : m_Items) {
    if (item.Command == CommandId::Data)
      bytes.insert(bytes.end(), item.Data.begin(), item.Data.end());
  }
  return bytes;
}

void CollectorDriver::Clear() {
  std::lock_guard lock(m_Mutex);
  m_Items.clear();
}

void CollectorDriver::SetDataAnswer(bool answer) {
  std::lock_guard lock(m_Mutex);
  m_DataAnswer = answer;
}

}  // namespace Zelkit::Drivers
