/*
 * Table-driven checks of ParseRational and ParseWhole, covering accepted spellings, surrounding
 * blanks, hexadecimal input and values outside the target type.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/number_text.h"

namespace Zelkit::Testing {
namespace {

using Platform::Text::ParseRational;
using Platform::Text::ParseWhole;

TEST(NumberText, Rationals) {
  struct Case {
    const char* text;
    bool ok;
    int32_t numerator, denominator;
  };
  // Fractions are not reduced: "2.25" gives 225/100 and "-0.5" gives -5/10. A zero denominator
  // parses, so callers must check for it before dividing. Seven decimals are refused, as is a
  // numerator of 2^32.
  const Case cases[] = {
      {"3", true, 3, 1},      {" 300 / 1 ", true, 300, 1},
      {"-7/2", true, -7, 2},  {"2.25", true, 225, 100},
      {"-0.5", true, -5, 10}, {"0x10/0x2", true, 16, 2},
      {"1/0", true, 1, 0},    {"", false, 0, 0},
      {"1/", false, 0, 0},    {"/2", false, 0, 0},
      {"1.", false, 0, 0},    {"1.1234567", false, 0, 0},
      {"1 2", false, 0, 0},   {"abc", false, 0, 0},
      {"1/2/3", false, 0, 0}, {"4294967296/1", false, 0, 0},
      {"0x1.8", false, 0, 0}, {"1.-5", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Platform::Text::RationalParts> r = ParseRational(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    // A refused text has no parts, so reading r here would be undefined.
    if (!c.ok) continue;
    EXPECT_EQ(r->numerator, c.numerator);
    EXPECT_EQ(r->denominator, c.denominator);
  }
}

TEST(NumberText, WholeNumbersFitTheirType) {
  int16_t small = 0;
  EXPECT_TRUE(ParseWhole(" -32768 ", small));
  EXPECT_EQ(small, -32768);
  // One past the int16_t maximum: refused, not wrapped to -32768.
  EXPECT_FALSE(ParseWhole("32768", small));
  int32_t value = 0;
  EXPECT_TRUE(ParseWhole("0xff", value));
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(ParseWhole("0x", value));
  EXPECT_FALSE(ParseWhole("12a", value));
  EXPECT_FALSE(ParseWhole("   ", value));
}

}  // namespace
}  // namespace Zelkit::Testing
