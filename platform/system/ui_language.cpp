#include "platform/system/ui_language.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zelkit::Platform {
namespace {

int32_t LanguageFromEnvironment() {
  const char* value = std::getenv("ZELKIT_LANGUAGE");
  if (value == nullptr) return kLanguageEnglish;
  // Accept "de", "DE", "de_DE.UTF-8" and the like: the first two letters decide.
  std::string code;
  for (const char* p = value; *p != '\0' && code.size() < 2; ++p) {
    code.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  }
  if (code == "de") return kLanguageGerman;
  if (code == "fr") return kLanguageFrench;
  return kLanguageEnglish;
}

struct Listeners {
  // Recursive: a listener may set the language or (un)subscribe from inside its call. Held
  // while listeners run, so a listener is never called after UnsubscribeUiLanguage returns.
  std::recursive_mutex mutex;
  std::vector<std::pair<int, std::function<void(int32_t)>>> entries;
  int nextId = 1;
};

Listeners& GetListeners() {
  static Listeners listeners;
  return listeners;
}

std::atomic<int32_t>& Language() {
  static std::atomic<int32_t> language{LanguageFromEnvironment()};
  return language;
}

}  // namespace

int32_t UiLanguage() {
  return Language().load();
}

void SetUiLanguage(int32_t language) {
  Listeners& listeners = GetListeners();
  std::lock_guard lock(listeners.mutex);
  Language().store(language);
  // A copy, so that listeners that (un)subscribe do not disturb this round.
  const auto entries = listeners.entries;
  for (const auto& [id, listener] : entries) {
    if (listener) listener(language);
  }
}

int SubscribeUiLanguage(std::function<void(int32_t)> listener) {
  Listeners& listeners = GetListeners();
  std::lock_guard lock(listeners.mutex);
  const int id = listeners.nextId++;
  listeners.entries.emplace_back(id, std::move(listener));
  return id;
}

void UnsubscribeUiLanguage(int subscription) {
  Listeners& listeners = GetListeners();
  std::lock_guard lock(listeners.mutex);
  std::erase_if(listeners.entries,
                [subscription](const auto& e) { return e.first == subscription; });
}

}  // namespace Zelkit::Platform
