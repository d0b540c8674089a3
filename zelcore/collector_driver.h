// A framework driver that records everything that reaches it, in order: every command with
// its object, every tag, every data block (the passed bytes copied, since the sender may reuse
// its buffer) and every custom command. It passes everything on like any OzixDriver, so it can
// also sit in the middle of a pipe. Use it at the end of a pipe to see what the pipe produced.
#pragma once

#include <any>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "zelcore/driver.h"

namespace Zelkit::Drivers {

// One thing the collector received.
struct CollectedItem {
  // PutTag for a tag, Data for a data block, Custom for a custom command, otherwise the
  // command that arrived.
  CommandId Command;
  // The command's object as it arrived (for tags and data: the shared tag or data object).
  std::any Object;
  // The tag, for PutTag.
  std::shared_ptr<ITag> Tag;
  // The passed bytes, copied, for Data.
  std::vector<uint8_t> Data;
  // For Custom.
  std::optional<Drivers::CustomCommand> Custom;
};

class CollectorDriver : public OzixDriver {
 public:
  CollectorDriver();

  // A copy of everything received so far, in order.
  std::vector<CollectedItem> Items() const;
  // The command numbers received, in order (tags as PutTag, data as Data).
  std::vector<CommandId> Commands() const;
  // The tags received, in order.
  TagList Tags() const;
  // The last tag received with this number, or none.
  std::shared_ptr<ITag> LastTag(Drivers::TagId tagId) const;
  // The data blocks received, in order.
  std::vector<std::vector<uint8_t>> DataBlocks() const;
  // All data bytes received, one block after the other.
  std::vector<uint8_t> AllData() const;
  // Forgets everything received (the kept tags of the driver stay).
  void Clear();

  // The answer to data blocks (true: go on; false: end of zone). True at first.
  void SetDataAnswer(bool answer);

 protected:
  std::any OnZelMain(CommandId command, const std::any& object) override;
  void OnSetTag(const std::shared_ptr<ITag>& tag) override;
  bool OnPutData(const std::shared_ptr<IData>& data) override;
  void OnCustomCommand(const Drivers::CustomCommand& command) override;

 private:
  void Record(CollectedItem item);

  mutable std::mutex m_Mutex;
  std::vector<CollectedItem> m_Items;
  bool m_DataAnswer = true;
};

}  // namespace Zelkit::Drivers
