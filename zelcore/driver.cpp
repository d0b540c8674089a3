/*
 * Moves commands along a graph of linked drivers. OnZelMain unpacks the object of a command and
 * picks the On... operation for it, which in turn sends the command on through
 * SendToLinkedDrivers. A tag is put in m_Tags before it travels, so it can be answered or
 * forwarded later; m_SavedTags is a second list that save, restore and flash work with. Link sends
 * none of the kept tags to a new driver, so tags set before linking reach it only through
 * ForwardTags.
 */
#include "zelcore/driver.h"

#include <algorithm>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

template <typename T>
const T& ObjectAs(const std::any& object, const char* what) {
  // The stored type must match T exactly: a std::any holding a shared_ptr to a class derived from
  // ITag does not count as a shared_ptr<ITag>. The reference returned points into the std::any and
  // lasts only as long as that does.
  const T* value = std::any_cast<T>(&object);
  if (value == nullptr) {
    throw ZelInvalidTypeException(std::string("The command's object is not ") + what + ".");
  }
  return *value;
}

TagList::iterator FindTag(TagList& tags, TagId tagId) {
  return std::find_if(tags.begin(), tags.end(),
                      [tagId](const std::shared_ptr<ITag>& tag) { return tag->TagId() == tagId; });
}

// Replaces in place, so a tag keeps its first position: setting tags 1, 2 and then 1 again leaves
// the order 1, 2. This is what gives OnForwardTags its order.
void Keep(TagList& tags, const std::shared_ptr<ITag>& tag) {
  auto kept = FindTag(tags, tag->TagId());
  if (kept != tags.end()) {
    *kept = tag;
  } else {
    tags.push_back(tag);
  }
}

}  // namespace

OzixDriver::OzixDriver(std::shared_ptr<IOzixDriverInformation> information)
    : m_DriverInformation(information ? std::move(information)
                                      : std::make_shared<BaseDriverInformation>("OzixDriver")) {}

OzixDriver::~OzixDriver() {
  if (m_Disposed) return;
  m_Disposed = true;
  try {
    // Inside this destructor the virtual call reaches OzixDriver's own Dispose(bool), because the
    // derived part is already gone.
    Dispose(false);
  } catch (...) {
    // A destructor reports nothing.
  }
}

void OzixDriver::Dispose() {
  if (m_Disposed) return;
  // Set before the release starts, so a Dispose() call made during it returns at once.
  m_Disposed = true;
  Dispose(true);
}

void OzixDriver::Dispose(bool /*disposing*/) {
  m_LinkedDrivers.clear();
  m_Tags.clear();
  m_SavedTags.clear();
}

void OzixDriver::SetDriverInformation(std::shared_ptr<IOzixDriverInformation> information) {
  if (!information) throw MissingArgumentException("information");
  m_DriverInformation = std::move(information);
}

// Searches depth first from `from` for `target`. It keeps no record of visited drivers, so it ends
// only while the links hold no cycle. With A linked to B and B to C, C.Link(A) walks A, B, C,
// finds C and is refused.
bool OzixDriver::Reaches(const IOzixDriver& target, const IOzixDriver& from) const {
  if (&from == &target) return true;
  for (const auto& next : from.LinkedDrivers()) {
    if (next && Reaches(target, *next)) return true;
  }
  return false;
}

void OzixDriver::Link(const std::shared_ptr<IOzixDriver>& driver) {
  if (!driver) throw MissingArgumentException("driver");
  if (std::find(m_LinkedDrivers.begin(), m_LinkedDrivers.end(), driver) != m_LinkedDrivers.end() ||
      Reaches(*this, *driver)) {
    throw InvalidArgumentException("driver");
  }
  // Added before OnLink runs, so an override already sees the driver in LinkedDrivers() and can
  // send to it.
  m_LinkedDrivers.push_back(driver);
  try {
    OnLink(driver);
  } catch (...) {
    // Searched for again because OnLink may have changed the list, which would invalidate an
    // earlier iterator or position.
    auto linked = std::find(m_LinkedDrivers.begin(), m_LinkedDrivers.end(), driver);
    if (linked != m_LinkedDrivers.end()) m_LinkedDrivers.erase(linked);
    throw;
  }
}

void OzixDriver::Unlink(const std::shared_ptr<IOzixDriver>& driver) {
  if (std::find(m_LinkedDrivers.begin(), m_LinkedDrivers.end(), driver) == m_LinkedDrivers.end()) {
    return;
  }
  // The destructor does the removal, so it happens whether OnUnlink returns or throws.
  struct RemoveAtEnd {
    DriverList& drivers;
    const std::shared_ptr<IOzixDriver>& driver;
    ~RemoveAtEnd() {
      auto linked = std::find(drivers.begin(), drivers.end(), driver);
      if (linked != drivers.end()) drivers.erase(linked);
    }
  } removeAtEnd{m_LinkedDrivers, driver};
  OnUnlink(driver);
}

std::any OzixDriver::SendToLinkedDrivers(CommandId command, const std::any& object) {
  // A driver may link or unlink drivers while it handles the command; the round goes to the
  // drivers linked when it started, and keeps them alive until it ends.
  const DriverList drivers = m_LinkedDrivers;
  std::any answer;
  // Each answer overwrites the one before: if two drivers answer false and then true to Data,
  // OnPutData returns true.
  for (const auto& driver : drivers) answer = driver->ZelMain(command, object);
  return answer;
}

std::any OzixDriver::OnZelMain(CommandId command, const std::any& object) {
  switch (command) {
    case CommandId::PutTag: {
      const auto& tag = ObjectAs<std::shared_ptr<ITag>>(object, "a tag");
      // The std::any can hold the right type and still carry a null pointer; this is caught here,
      // before OnSetTag would report a missing argument instead.
      if (!tag) throw ZelInvalidTypeException("The command's object is not a tag.");
      OnSetTag(tag);
      return {};
    }
    case CommandId::Data:
      return OnPutData(ObjectAs<std::shared_ptr<IData>>(object, "a data object"));
    case CommandId::Custom:
      OnCustomCommand(ObjectAs<Drivers::CustomCommand>(object, "a custom command"));
      return {};
    case CommandId::ForwardTags:
      OnForwardTags();
      return {};
    case CommandId::GetTagLong: {
      const Drivers::TagId tagId = ObjectAs<Drivers::TagId>(object, "a tag number");
      // Both calls are virtual, so a derived driver can answer tags that are not in m_Tags. When
      // it claims a tag but returns null, the question still goes to the linked drivers.
      if (OnTagExists(tagId)) {
        if (auto tag = OnGetTag(tagId)) return tag;
      }
      return SendToLinkedDrivers(command, object);
    }
    case CommandId::SetTagDefault: {
      const Drivers::TagId tagId = ObjectAs<Drivers::TagId>(object, "a tag number");
      // Only this driver forgets the tag: the command is not sent on, and a value in m_SavedTags
      // stays restorable.
      auto kept = FindTag(m_Tags, tagId);
      if (kept != m_Tags.end()) m_Tags.erase(kept);
      return {};
    }
    default:
      return SendToLinkedDrivers(command, object);
  }
}

void OzixDriver::OnSetTag(const std::shared_ptr<ITag>& tag) {
  if (!tag) throw MissingArgumentException("tag");
  // Kept first, so the tag remains set here even when a linked driver throws.
  Keep(m_Tags, tag);
  SendToLinkedDrivers(CommandId::PutTag, tag);
}

bool OzixDriver::OnPutData(const std::shared_ptr<IData>& data) {
  const std::any answer = SendToLinkedDrivers(CommandId::Data, data);
  const bool* goOn = std::any_cast<bool>(&answer);
  return goOn == nullptr || *goOn;
}

void OzixDriver::OnCustomCommand(const Drivers::CustomCommand& command) {
  SendToLinkedDrivers(CommandId::Custom, command);
}

void OzixDriver::OnForwardTags() {
  // A copy, because a linked driver may set tags on this one while it handles PutTag, which could
  // invalidate the loop's iterators.
  const TagList tags = m_Tags;
  for (const auto& tag : tags) SendToLinkedDrivers(CommandId::PutTag, tag);
}

std::shared_ptr<ITag> OzixDriver::OnGetTag(Drivers::TagId tagId) {
  auto kept = FindTag(m_Tags, tagId);
  return kept != m_Tags.end() ? *kept : nullptr;
}

std::shared_ptr<ITag> OzixDriver::OnGetDefaultTag(Drivers::TagId) {
  return nullptr;
}

std::optional<TagList> OzixDriver::OnGetTagList() {
  if (m_Tags.empty()) return std::nullopt;
  return m_Tags;
}

bool OzixDriver::OnTagExists(Drivers::TagId tagId) {
  return FindTag(m_Tags, tagId) != m_Tags.end();
}

void OzixDriver::OnLink(const std::shared_ptr<IOzixDriver>&) {}
void OzixDriver::OnUnlink(const std::shared_ptr<IOzixDriver>&) {}
void OzixDriver::OnInitialize(const std::any&) {}

std::shared_ptr<IChoice> OzixDriver::OnGetTagChoiceConfiguration(Drivers::TagId) {
  return nullptr;
}
std::shared_ptr<IChoiceItem> OzixDriver::OnGetTagChoice(Drivers::TagId) {
  return nullptr;
}

void OzixDriver::OnTagSaveFileEx(const SaveTagParameters&) {}
void OzixDriver::OnTagRestoreFileEx(const LoadTagParameters&) {}

void OzixDriver::OnTagSaveValue(Drivers::TagId tagId) {
  auto kept = FindTag(m_Tags, tagId);
  if (kept == m_Tags.end()) {
    // Drops an older saved value, so a later restore leaves the tags alone instead of bringing
    // that value back.
    OnTagFlashValue(tagId);  // nothing to remember
    return;
  }
  // Stores the shared pointer, not a copy of the tag. A later OnSetTag with another tag object
  // replaces only the entry in m_Tags.
  Keep(m_SavedTags, *kept);
}

// The saved value stays saved, so a value can be restored again until it is flashed.
void OzixDriver::OnTagRestoreValue(Drivers::TagId tagId) {
  auto saved = FindTag(m_SavedTags, tagId);
  // A tag forgotten since the save is appended at the end, so it loses its earlier place in the
  // order.
  if (saved != m_SavedTags.end()) Keep(m_Tags, *saved);
}

void OzixDriver::OnTagFlashValue(Drivers::TagId tagId) {
  auto saved = FindTag(m_SavedTags, tagId);
  if (saved != m_SavedTags.end()) m_SavedTags.erase(saved);
}

StackPage OzixDriver::OnCheckPage(FeederType) {
  return StackPage::NoPage;
}

std::string OzixDriver::OnGetDriverString(int32_t) {
  return {};
}

Platform::DialogResult OzixDriver::OnShowSettingsDialog(const ConfigurationDialogParameter&) {
  return Platform::DialogResult::None;
}

}  // namespace Zelkit::Drivers
