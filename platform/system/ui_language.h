// The process-wide user-interface language, as the operating system would keep it. The
// framework's ZelLocalizer::Language reads and sets it; native libraries read it to pick the
// language of the names they return.
#pragma once

#include <cstdint>
#include <functional>

namespace Zelkit::Platform {

// Primary language numbers (as Windows numbers them).
enum UiLanguageId : int32_t {
  kLanguageEnglish = 0x09,
  kLanguageGerman = 0x07,
  kLanguageFrench = 0x0C,
};

// English until set; at start-up ZELKIT_LANGUAGE (en, de, fr) may choose another. Thread-safe.
int32_t UiLanguage();
void SetUiLanguage(int32_t language);

// Listeners run on the setting thread, after the change, in subscription order. The returned
// number unsubscribes; a listener must not subscribe or unsubscribe from inside the call.
int SubscribeUiLanguage(std::function<void(int32_t)> listener);
void UnsubscribeUiLanguage(int subscription);

}  // namespace Zelkit::Platform
