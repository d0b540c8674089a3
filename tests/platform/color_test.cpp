/*
 * Pins down what makes two colours equal and how one is taken apart. Equality compares where a
 * colour came from as well as its 32-bit value, so code that cares only about the shade has to
 * compare ToArgb() results, as the first test does.
 */
#include "platform/imaging/color.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Zelkit::Platform {
namespace {

TEST(ColorTest, EqualityIncludesTheNamedIdentity) {
  const Color built = Color::FromArgb(255, 255, 255);
  EXPECT_NE(Color::White(), built);
  EXPECT_EQ(Color::White().ToArgb(), built.ToArgb());
  EXPECT_EQ(Color::White(), Color::White());
  EXPECT_EQ(Color::White(), Color::FromKnownColor(KnownColor::White));
  EXPECT_EQ(built, Color::FromArgb(0xFFFFFFFFu));
  EXPECT_NE(Color::FromArgb(255, Color::White()), Color::White());    // rebuilt from components
  EXPECT_NE(Color::FromKnownColor(KnownColor::Aqua), Color::Cyan());  // same value, other name
  EXPECT_NE(Color(), Color::FromArgb(0u));                            // empty is no value at all
  EXPECT_NE(Color::Transparent(), Color::FromArgb(0x00FFFFFFu));
  // The lookup ignores case and yields an optional, which stays empty for an unknown name.
  EXPECT_EQ(*Color::FromName("white"), Color::White());
  EXPECT_FALSE(Color::FromName("whitish").has_value());
}

TEST(ColorTest, ComponentsNamesAndRange) {
  const Color c = Color::FromArgb(0x80, 0x10, 0x20, 0x30);
  EXPECT_EQ(c.A(), 0x80);
  EXPECT_EQ(c.R(), 0x10);
  EXPECT_EQ(c.G(), 0x20);
  EXPECT_EQ(c.B(), 0x30);
  EXPECT_EQ(c.ToArgb(), static_cast<int32_t>(0x80102030u));  // negative as a signed number
  EXPECT_FALSE(c.IsNamedColor());
  EXPECT_TRUE(Color::Black().IsNamedColor());
  EXPECT_TRUE(Color().IsEmpty());
  // An unnamed colour is named by its eight hex digits, alpha first, while ToString prints the
  // components in decimal.
  EXPECT_EQ(c.Name(), "80102030");
  EXPECT_EQ(Color::Red().ToString(), "Color [Red]");
  EXPECT_EQ(c.ToString(), "Color [A=128, R=16, G=32, B=48]");
  EXPECT_THROW(Color::FromArgb(256, 0, 0), std::invalid_argument);
  EXPECT_THROW(Color::FromArgb(0, -1, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace Zelkit::Platform
