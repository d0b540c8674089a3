// Settings files: the saved tags (kSaved, with a name) written through the caller's save
// callback, or read back through its load callback, one "name = value" entry per tag in the
// driver's section.
#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

constexpr size_t kSettingsBuffer = 8192;

}  // namespace

ZELRESULT Driver::Messages::SettingsFile(Driver& d, int32_t message, intptr_t callback,
                                         intptr_t context) {
  const std::string section = d.SettingsSection();
  std::vector<char> buffer(kSettingsBuffer);
  std::vector<uint16_t> changed;
  for (TagState& t : d.state_->tags) {
    if ((t.spec.options & kSaved) == 0 || t.spec.name.empty()) continue;
    if (message == ZEL_TAG_SAVE_FILE) {
      auto save = reinterpret_cast<ZelSaveTagCallback>(callback);
      int32_t r =
          save(section.c_str(), t.spec.name.c_str(), ValueText(t.spec, t.value).c_str(), context);
      if (r < 0) return r;
      continue;
    }
    ZELRESULT r = Load(d, t, section, reinterpret_cast<ZelLoadTagCallback>(callback), context,
                       &buffer, &changed);
    if (r < 0) return r;
  }
  d.OnTagsChanged(changed);
  return ZEL_SUCCESS;
}

// Reads one tag's entry (the current value is the buffer's starting text). A value the driver
// cannot read or does not allow leaves the setting as it is; a new value revalidates the tags
// that depend on it before the next entry is read.
ZELRESULT Driver::Messages::Load(Driver& d, TagState& t, const std::string& section,
                                 ZelLoadTagCallback load, intptr_t context,
                                 std::vector<char>* buffer, std::vector<uint16_t>* changed) {
  bool cut;
  CopyOut(ValueText(t.spec, t.value), buffer->data(), static_cast<int32_t>(buffer->size()), &cut);
  int32_t r = load(section.c_str(), t.spec.name.c_str(), ValueText(t.spec, t.spec.defaults).c_str(),
                   buffer->data(), static_cast<int32_t>(buffer->size()), context);
  if (r < 0) return r;
  buffer->back() = '\0';
  std::optional<Value> parsed = ParseValue(t.spec, buffer->data());
  if (!parsed || !IsAllowed(t.spec, d.EffectiveChoice(t.spec.number), *parsed) ||
      *parsed == t.value) {
    return ZEL_SUCCESS;
  }
  t.value = std::move(*parsed);
  changed->push_back(t.spec.number);
  for (size_t i = changed->size() - 1; i < changed->size(); ++i)
    Revalidate(d, d.state_->tags, (*changed)[i], changed);
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::DriverKit
