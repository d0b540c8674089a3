/*
 * Tests a fraction type and its packing into 32 bits, with the numerator in the low 16 bits and
 * the denominator in the high 16. Terms that fit are kept as they stand, larger ones are reduced
 * or approximated, and values with no usable form throw. The remaining tests cover equality, text
 * and conversion to double, with attention to zero denominators.
 */
#include "zelcore/rational.h"

#include <gtest/gtest.h>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

// For 300/72, 300 is 0x012C and 72 is 0x0048, giving 0x0048012C. Terms that fit are not reduced,
// so 2/4 stays 2/4, and 7/0 packs too.
TEST(RationalPacking, NumeratorLowDenominatorHigh) {
  struct Case {
    Rational value;
    uint32_t packed;
  } cases[] = {
      {{1, 1}, 0x00010001u},         {{300, 72}, 0x0048012Cu}, {{0, 1}, 0x00010000u},
      {{65535, 65535}, 0xFFFFFFFFu}, {{7, 0}, 0x00000007u},    {{2, 4}, 0x00040002u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.ToString());
    const int32_t packed = Rational::RationalToPackInt(c.value);
    EXPECT_EQ(static_cast<uint32_t>(packed), c.packed);
    // Unpacking gives the same terms back, not just an equal value.
    const Rational back = Rational::PackIntToRational(packed);
    EXPECT_EQ(back.Numerator, c.value.Numerator);
    EXPECT_EQ(back.Denominator, c.value.Denominator);
  }
}

// The top bit is set, so the packed int32_t is negative; a sign-extending shift would spoil the
// denominator 0x8001.
TEST(RationalPacking, UnpacksBothHalvesAsUnsigned) {
  const Rational r = Rational::PackIntToRational(static_cast<int32_t>(0x8001FFFEu));
  EXPECT_EQ(r.Numerator, 0xFFFE);
  EXPECT_EQ(r.Denominator, 0x8001);
}

TEST(RationalPacking, TermsTooLargeAreReducedOrApproximated) {
  struct Case {
    Rational value;
    Rational packedAs;
  } cases[] = {
      {{100000, 200000}, {1, 2}},          // reduced
      {{600, 131072}, {75, 16384}},        // reduced
      {{100001, 100000}, {65535, 65534}},  // nearest fraction within 16 bits
      {{1, 100000}, {1, 65535}},           // smallest positive step
      {{314159265, 100000000}, {65298, 20785}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.ToString());
    const Rational packed = Rational::PackIntToRational(Rational::RationalToPackInt(c.value));
    EXPECT_EQ(packed.Numerator, c.packedAs.Numerator);
    EXPECT_EQ(packed.Denominator, c.packedAs.Denominator);
  }
}

// A minus sign on either term fails. 300000/4 is 75000, above the largest packable value 65535,
// and 70000/0 has no ratio to approximate.
TEST(RationalPacking, UnrepresentableValuesFail) {
  for (const Rational value : {Rational(-1, 2), Rational(1, -2), Rational(65536, 1),
                               Rational(300000, 4), Rational(70000, 0)}) {
    SCOPED_TRACE(value.ToString());
    EXPECT_THROW(Rational::RationalToPackInt(value), InvalidArgumentException);
  }
}

TEST(Rational, EqualityIsByValueAndZeroDenominatorsOnlyMatchThemselves) {
  EXPECT_EQ(Rational(1, 2), Rational(2, 4));
  EXPECT_EQ(Rational(-1, 2), Rational(1, -2));
  EXPECT_NE(Rational(1, 2), Rational(1, 3));
  EXPECT_EQ(Rational(0, 0), Rational(0, 1));  // an unset packed value reads as zero
  EXPECT_EQ(Rational(0, 7), Rational(0));
  EXPECT_NE(Rational(1, 0), Rational(2, 0));
  EXPECT_NE(Rational(1, 0), Rational(0, 0));
  EXPECT_EQ(Rational(3, 0), Rational(3, 0));
}

TEST(Rational, TextFormAndValue) {
  EXPECT_EQ(Rational(300, 72).ToString(), "300/72");
  EXPECT_EQ(Rational(-1, 2).ToString(), "-1/2");
  EXPECT_DOUBLE_EQ(Rational(1, 4).ToDouble(), 0.25);
  // A zero denominator converts to 0.0, not infinity.
  EXPECT_DOUBLE_EQ(Rational(5, 0).ToDouble(), 0.0);
}

}  // namespace
}  // namespace Zelkit::Drivers
