/*
 * Tests process-wide helpers: instance counters, an optional home directory and the current
 * language with its change callbacks. These values outlive a single test, so the tests compare
 * against a starting count or put the earlier setting back.
 */
#include "zelcore/support.h"

#include <gtest/gtest.h>

namespace Zelkit::Drivers {
namespace {

struct Counted {};

TEST(InstanceCounter, CountsPerTypeAndNeverBelowZero) {
  const int64_t before = InstanceCounter::Count<Counted>();
  InstanceCounter::Increase<Counted>();
  InstanceCounter::Increase<Counted>();
  InstanceCounter::Decrease<Counted>();
  EXPECT_EQ(InstanceCounter::Count<Counted>(), before + 1);
  // The type and its spelled-out name reach the same counter, so this string must match the
  // namespace and struct name above.
  EXPECT_EQ(InstanceCounter::Count("Zelkit::Drivers::(anonymous namespace)::Counted"), before + 1);
  for (int i = 0; i < 5; ++i) InstanceCounter::Decrease("zelcore test type");
  EXPECT_EQ(InstanceCounter::Count("zelcore test type"), 0);
  EXPECT_EQ(InstanceCounter::Counts().count("Zelkit::Drivers::(anonymous namespace)::Counted"), 1u);
}

TEST(ZelhomeDir, AbsentUntilSetAndClearable) {
  const auto before = ZelhomeDir();
  SetZelhomeDir("/opt/zelkit/drivers");
  EXPECT_EQ(ZelhomeDir(), "/opt/zelkit/drivers");
  SetZelhomeDir(std::nullopt);
  EXPECT_FALSE(ZelhomeDir().has_value());
  SetZelhomeDir(before);
}

TEST(ZelLocalizer, LanguageIsThePlatformsAndChangesAreSeen) {
  const int32_t before = ZelLocalizer::Language();
  std::vector<int32_t> seen;
  const int subscription = ZelLocalizer::SubscribeLanguageChanged(
      [&seen](int32_t language) { seen.push_back(language); });
  ZelLocalizer::SetLanguage(0x07);
  EXPECT_EQ(ZelLocalizer::Language(), 0x07);
  // Unsubscribing before the language is restored keeps the restoring call out of the list, which
  // must hold just 0x07.
  ZelLocalizer::UnsubscribeLanguageChanged(subscription);
  ZelLocalizer::SetLanguage(before);
  EXPECT_EQ(seen, std::vector<int32_t>{0x07});
}

}  // namespace
}  // namespace Zelkit::Drivers
