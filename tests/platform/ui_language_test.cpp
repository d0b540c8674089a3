/*
 * Checks that SetUiLanguage calls its listeners in subscription order, with the new language
 * already in force, and stops calling those that have unsubscribed.
 */
#include "platform/system/ui_language.h"

#include <gtest/gtest.h>

#include <vector>

namespace Zelkit::Platform {
namespace {

TEST(UiLanguageTest, ListenersSeeChangesInSubscriptionOrderUntilTheyLeave) {
  const int32_t original = UiLanguage();
  std::vector<int> calls;
  const int first = SubscribeUiLanguage([&](int32_t language) {
    EXPECT_EQ(UiLanguage(), language);  // the change is visible to listeners
    calls.push_back(1);
  });
  const int second = SubscribeUiLanguage([&](int32_t) { calls.push_back(2); });
  SetUiLanguage(kLanguageGerman);
  EXPECT_EQ(UiLanguage(), kLanguageGerman);
  UnsubscribeUiLanguage(first);
  SetUiLanguage(kLanguageFrench);
  // German reaches both listeners (1, 2), French only the second (2).
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  UnsubscribeUiLanguage(second);
  UnsubscribeUiLanguage(second);  // twice is harmless
  // Restored after both have left, so this change must add no fourth call.
  SetUiLanguage(original);
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace Zelkit::Platform
