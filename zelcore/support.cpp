/*
 * Keeps two pieces of process-wide state, a table of counts by type name and a directory setting
 * with the callbacks that follow it. Each sits in an object made on first use and is guarded by
 * its own mutex for the whole of every call. The language functions keep no state here and hand
 * each call to the platform.
 */
#include "zelcore/support.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system/ui_language.h"

namespace Zelkit::Drivers {
namespace {

struct CountTable {
  std::mutex mutex;
  std::map<std::string, int64_t, std::less<>> counts;
};

// The settings are never destroyed: objects released during exit still reach them.
CountTable& InstanceCounts() {
  static CountTable* counts = new CountTable;
  return *counts;
}

struct DriverDirectory {
  std::mutex mutex;
  std::optional<std::string> directory;
  std::vector<std::function<void(const std::optional<std::string>&)>> followers;
};

DriverDirectory& DriverDirectorySetting() {
  static DriverDirectory* setting = new DriverDirectory;
  return *setting;
}

}  // namespace

void InstanceCounter::Increase(std::string_view typeName) {
  CountTable& all = InstanceCounts();
  std::lock_guard lock(all.mutex);
  auto entry = all.counts.find(typeName);
  // The entry starts at 0 and is never erased, so a type whose count falls back to 0 still appears
  // in Counts.
  if (entry == all.counts.end()) entry = all.counts.emplace(std::string(typeName), 0).first;
  ++entry->second;
}

void InstanceCounter::Decrease(std::string_view typeName) {
  CountTable& all = InstanceCounts();
  std::lock_guard lock(all.mutex);
  auto entry = all.counts.find(typeName);
  // A decrease for an unknown name or a count already at 0 is dropped, so it cannot cancel a later
  // increase.
  if (entry != all.counts.end() && entry->second > 0) --entry->second;
}

int64_t InstanceCounter::Count(std::string_view typeName) {
  CountTable& all = InstanceCounts();
  std::lock_guard lock(all.mutex);
  auto entry = all.counts.find(typeName);
  return entry != all.counts.end() ? entry->second : 0;
}

std::map<std::string, int64_t> InstanceCounter::Counts() {
  auto& all = InstanceCounts();
  std::lock_guard lock(all.mutex);
  return {all.counts.begin(), all.counts.end()};
}

std::string InstanceCounter::TypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter; when it fails,
  // the raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

int32_t ZelLocalizer::Language() {
  return Platform::UiLanguage();
}

void ZelLocalizer::SetLanguage(int32_t language) {
  Platform::SetUiLanguage(language);
}

int ZelLocalizer::SubscribeLanguageChanged(std::function<void(int32_t)> listener) {
  return Platform::SubscribeUiLanguage(std::move(listener));
}

void ZelLocalizer::UnsubscribeLanguageChanged(int subscription) {
  Platform::UnsubscribeUiLanguage(subscription);
}

std::optional<std::string> ZelhomeDir() {
  DriverDirectory& setting = DriverDirectorySetting();
  std::lock_guard lock(setting.mutex);
  return setting.directory;
}

void SetZelhomeDir(std::optional<std::string> directory) {
  DriverDirectory& setting = DriverDirectorySetting();
  std::lock_guard lock(setting.mutex);
  setting.directory = std::move(directory);
  // Calling under the lock gives followers the changes in the order they were stored. If one
  // throws, the new directory stays set and the followers after it are not called.
  for (const auto& follower : setting.followers) follower(setting.directory);
}

void FollowZelhomeDir(std::function<void(const std::optional<std::string>&)> follower) {
  DriverDirectory& setting = DriverDirectorySetting();
  std::lock_guard lock(setting.mutex);
  // The first call and the registration share one lock, so no change can slip between them. A
  // follower that throws here is not registered.
  follower(setting.directory);
  setting.followers.push_back(std::move(follower));
}

}  // namespace Zelkit::Drivers
