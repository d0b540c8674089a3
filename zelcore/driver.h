// Framework drivers and pipes.
//
// A driver receives commands with an object through ZelMain and passes what it produces to
// the drivers linked behind it, in link order. The object of a command is a std::any:
//   CommandId::PutTag (1794)   std::shared_ptr<ITag>
//   CommandId::Data (1538)     std::shared_ptr<IData>; the answer is a bool (false: end of zone)
//   CommandId::Custom (1648)   CustomCommand
//   start of stack, page, zone and data (1297-1299, 1536): an int32_t, or nothing
//   CommandId::GetTagLong (784) TagId; the answer is the tag (std::shared_ptr<ITag>)
//   CommandId::SetTagDefault (832) TagId
//   other commands             nothing, or whatever the command defines
//
// OzixDriver is the base of every framework driver. Each public operation calls the virtual
// On... operation of the same name; a derived driver overrides what it does differently. On
// its own, OzixDriver is a pass-through driver that keeps the tags set on it.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/choices.h"
#include "zelcore/data.h"
#include "zelcore/dialog.h"
#include "zelcore/driver_information.h"
#include "zelcore/ids.h"
#include "zelcore/tag_persistence.h"
#include "zelcore/tags.h"

namespace Zelkit::Drivers {

class IOzixDriver;
using DriverList = std::vector<std::shared_ptr<IOzixDriver>>;

class IOzixDriver {
 public:
  virtual ~IOzixDriver() = default;

  // The drivers linked behind this one, in link order.
  virtual const DriverList& LinkedDrivers() const = 0;
  virtual void Link(const std::shared_ptr<IOzixDriver>& driver) = 0;
  virtual void Unlink(const std::shared_ptr<IOzixDriver>& driver) = 0;
  virtual std::any SendToLinkedDrivers(CommandId command, const std::any& object) = 0;

  virtual std::shared_ptr<IOzixDriverInformation> DriverInformation() const = 0;
  virtual void SetDriverInformation(std::shared_ptr<IOzixDriverInformation> information) = 0;

  virtual void Initialize(const std::any& settings) = 0;
  virtual std::any ZelMain(CommandId command, const std::any& object) = 0;
  virtual bool PutData(const std::shared_ptr<IData>& data) = 0;

  virtual void SetTag(const std::shared_ptr<ITag>& tag) = 0;
  virtual std::shared_ptr<ITag> GetTag(Drivers::TagId tagId) = 0;
  virtual std::shared_ptr<ITag> GetDefaultTag(Drivers::TagId tagId) = 0;
  virtual std::optional<TagList> GetTagList() = 0;
  virtual bool TagExists(Drivers::TagId tagId) = 0;
  virtual void ForwardTags() = 0;

  virtual std::shared_ptr<IChoiceItem> GetTagChoice(Drivers::TagId tagId) = 0;
  virtual std::shared_ptr<IChoice> GetTagChoiceConfiguration(Drivers::TagId tagId) = 0;

  virtual void TagSaveFileEx(const SaveTagParameters& saveParams) = 0;
  virtual void TagRestoreFileEx(const LoadTagParameters& loadParams) = 0;
  virtual void TagSaveValue(Drivers::TagId tagId) = 0;
  virtual void TagRestoreValue(Drivers::TagId tagId) = 0;
  virtual void TagFlashValue(Drivers::TagId tagId) = 0;

  virtual StackPage CheckPage(FeederType feederType) = 0;
  virtual std::string GetDriverString(int32_t stringId) = 0;
  virtual Platform::DialogResult ShowSettingsDialog(
      const ConfigurationDialogParameter& parameter) = 0;
  virtual void CustomCommand(const Drivers::CustomCommand& command) = 0;

  virtual void Dispose() = 0;
};

class OzixDriver : public IOzixDriver {
 public:
  // Without information the driver is described as BaseDriverInformation("OzixDriver").
  explicit OzixDriver(std::shared_ptr<IOzixDriverInformation> information = nullptr);
  ~OzixDriver() override;

  OzixDriver(const OzixDriver&) = delete;
  OzixDriver& operator=(const OzixDriver&) = delete;

  const DriverList& LinkedDrivers() const override { return m_LinkedDrivers; }

  // Appends `driver` behind this one, then calls OnLink(driver); when OnLink fails the link
  // is taken back and the failure passed on. A driver linked already, this driver itself, or
  // a driver through which this one is reached again is refused (InvalidArgumentException
  // "driver"), as is none (MissingArgumentException "driver").
  void Link(const std::shared_ptr<IOzixDriver>& driver) override;
  // Calls OnUnlink(driver) while the driver still counts among LinkedDrivers(), then removes
  // it, also when OnUnlink fails. A driver that is not linked is left alone.
  void Unlink(const std::shared_ptr<IOzixDriver>& driver) override;
  // Hands the command and object to the ZelMain of every linked driver, in link order, and
  // returns the last answer (nothing when no driver is linked). A failure stops the round.
  std::any SendToLinkedDrivers(CommandId command, const std::any& object) override;

  std::shared_ptr<IOzixDriverInformation> DriverInformation() const override {
    return m_DriverInformation;
  }
  void SetDriverInformation(std::shared_ptr<IOzixDriverInformation> information) override;

  void Initialize(const std::any& settings) override { OnInitialize(settings); }
  std::any ZelMain(CommandId command, const std::any& object) override {
    return OnZelMain(command, object);
  }
  bool PutData(const std::shared_ptr<IData>& data) override { return OnPutData(data); }

  void SetTag(const std::shared_ptr<ITag>& tag) override { OnSetTag(tag); }
  std::shared_ptr<ITag> GetTag(Drivers::TagId tagId) override { return OnGetTag(tagId); }
  std::shared_ptr<ITag> GetDefaultTag(Drivers::TagId tagId) override {
    return OnGetDefaultTag(tagId);
  }
  std::optional<TagList> GetTagList() override { return OnGetTagList(); }
  bool TagExists(Drivers::TagId tagId) override { return OnTagExists(tagId); }
  void ForwardTags() override { OnForwardTags(); }

  std::shared_ptr<IChoiceItem> GetTagChoice(Drivers::TagId tagId) override {
    return OnGetTagChoice(tagId);
  }
  std::shared_ptr<IChoice> GetTagChoiceConfiguration(Drivers::TagId tagId) override {
    return OnGetTagChoiceConfiguration(tagId);
  }

  void TagSaveFileEx(const SaveTagParameters& saveParams) override { OnTagSaveFileEx(saveParams); }
  void TagRestoreFileEx(const LoadTagParameters& loadParams) override {
    OnTagRestoreFileEx(loadParams);
  }
  void TagSaveValue(Drivers::TagId tagId) override { OnTagSaveValue(tagId); }
  void TagRestoreValue(Drivers::TagId tagId) override { OnTagRestoreValue(tagId); }
  void TagFlashValue(Drivers::TagId tagId) override { OnTagFlashValue(tagId); }

  StackPage CheckPage(FeederType feederType) override { return OnCheckPage(feederType); }
  std::string GetDriverString(int32_t stringId) override { return OnGetDriverString(stringId); }
  Platform::DialogResult ShowSettingsDialog(
      const ConfigurationDialogParameter& parameter) override {
    return OnShowSettingsDialog(parameter);
  }
  void CustomCommand(const Drivers::CustomCommand& command) override { OnCustomCommand(command); }

  // Releases once: Dispose(true). A derived driver that owns resources overrides
  // Dispose(bool), calls the base's Dispose(bool) at its end, and calls Dispose() in its own
  // destructor; the base destructor runs Dispose(false) when nobody did.
  void Dispose() override;

 protected:
  // The dispatcher for commands from the driver in front:
  //   PutTag → OnSetTag, Data → OnPutData (its answer returned), Custom → OnCustomCommand,
  //   ForwardTags → OnForwardTags, GetTagLong → this driver's own tag when it has it, else
  //   the linked drivers' answer, SetTagDefault → the kept tag is forgotten (a plain driver's
  //   default is no value); every other command (levels included) goes to the linked drivers
  //   through SendToLinkedDrivers, whose answer is returned.
  // An object of the wrong type for its command raises ZelInvalidTypeException.
  virtual std::any OnZelMain(CommandId command, const std::any& object);

  // Keeps the tag (replacing one of the same number), then passes it on with PutTag.
  virtual void OnSetTag(const std::shared_ptr<ITag>& tag);
  // Passes the data on; the answer is the linked drivers' bool answer, true when they give
  // none.
  virtual bool OnPutData(const std::shared_ptr<IData>& data);
  // Passes the command on.
  virtual void OnCustomCommand(const Drivers::CustomCommand& command);
  // Passes every kept tag on with PutTag, in the order they were first set.
  virtual void OnForwardTags();

  // The kept tag, or none.
  virtual std::shared_ptr<ITag> OnGetTag(Drivers::TagId tagId);
  // None: a plain framework driver has no defaults.
  virtual std::shared_ptr<ITag> OnGetDefaultTag(Drivers::TagId tagId);
  // The kept tags in the order they were first set; none when there are none.
  virtual std::optional<TagList> OnGetTagList();
  virtual bool OnTagExists(Drivers::TagId tagId);

  // Notifications: the link list itself is kept by Link and Unlink.
  virtual void OnLink(const std::shared_ptr<IOzixDriver>& driver);
  virtual void OnUnlink(const std::shared_ptr<IOzixDriver>& driver);
  virtual void OnInitialize(const std::any& settings);

  // None: a plain framework driver publishes no choices.
  virtual std::shared_ptr<IChoice> OnGetTagChoiceConfiguration(Drivers::TagId tagId);
  virtual std::shared_ptr<IChoiceItem> OnGetTagChoice(Drivers::TagId tagId);

  // A plain framework driver keeps no settings file: nothing is saved or restored.
  virtual void OnTagSaveFileEx(const SaveTagParameters& saveParams);
  virtual void OnTagRestoreFileEx(const LoadTagParameters& loadParams);
  // Save remembers the kept tag's current value, Restore sets it back (without passing it
  // on) as often as asked, Flash forgets it.
  virtual void OnTagSaveValue(Drivers::TagId tagId);
  virtual void OnTagRestoreValue(Drivers::TagId tagId);
  virtual void OnTagFlashValue(Drivers::TagId tagId);

  // NoPage: a plain framework driver holds no paper.
  virtual StackPage OnCheckPage(FeederType feederType);
  // Empty text.
  virtual std::string OnGetDriverString(int32_t stringId);
  // DialogResult::None: a plain framework driver has no dialog.
  virtual Platform::DialogResult OnShowSettingsDialog(
      const ConfigurationDialogParameter& parameter);

  // Releases the links and the kept tags.
  virtual void Dispose(bool disposing);

  bool IsDisposed() const noexcept { return m_Disposed; }

 private:
  bool Reaches(const IOzixDriver& target, const IOzixDriver& from) const;

  DriverList m_LinkedDrivers;
  std::shared_ptr<IOzixDriverInformation> m_DriverInformation;
  TagList m_Tags;
  TagList m_SavedTags;
  bool m_Disposed = false;
};

}  // namespace Zelkit::Drivers
