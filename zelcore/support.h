// Process-wide support services: instance counts, the user-interface language, the driver
// directory setting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Zelkit::Drivers {

// Live instances per type name, for finding objects that are never released. Thread-safe.
class InstanceCounter {
 public:
  static void Increase(std::string_view typeName);
  // Never below 0.
  static void Decrease(std::string_view typeName);
  static int64_t Count(std::string_view typeName);
  // Every type ever counted, with its current count.
  static std::map<std::string, int64_t> Counts();

  template <typename T>
  static void Increase() {
    Increase(TypeName(typeid(T)));
  }
  template <typename T>
  static void Decrease() {
    Decrease(TypeName(typeid(T)));
  }
  template <typename T>
  static int64_t Count() {
    return Count(TypeName(typeid(T)));
  }

  // The readable name of a type ("Zelkit::Drivers::ZelIFDriver").
  static std::string TypeName(const std::type_info& type);
};

// The user-interface language (primary language numbers: English 0x09, German 0x07, French
// 0x0C), shared with the platform: native libraries pick the language of their texts from it.
class ZelLocalizer {
 public:
  static int32_t Language();
  static void SetLanguage(int32_t language);
  // The listener runs after each change, on the thread that changed the language; the number
  // returned ends the subscription. A listener must not (un)subscribe from inside the call.
  static int SubscribeLanguageChanged(std::function<void(int32_t)> listener);
  static void UnsubscribeLanguageChanged(int subscription);
};

// The directory of installed drivers the application has chosen; none until set. Thread-safe.
std::optional<std::string> ZelhomeDir();
void SetZelhomeDir(std::optional<std::string> directory);
// `follower` is called with the directory now and after every change, under the setting's
// lock (it must not call back into it): the bridge points the driver toolkit at it this way.
void FollowZelhomeDir(std::function<void(const std::optional<std::string>&)> follower);

}  // namespace Zelkit::Drivers
