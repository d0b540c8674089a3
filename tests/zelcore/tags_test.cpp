/*
 * Tests typed tags, which pair a numeric id with zero or more values, both directly and through
 * the shared ITag interface. Through the interface a caller can ask for the value type, read a
 * value as a given type or turn it into a 32-bit number. A wrong type and a bad index raise
 * different exceptions, and the tests keep the two apart.
 */
#include "zelcore/tags.h"

#include <gtest/gtest.h>

#include "zelcore/enums.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

TEST(Tags, ConstructorsAndValues) {
  const Tag<int32_t> none(256);
  EXPECT_EQ(none.TagId(), 256);
  EXPECT_EQ(none.Length(), 0);
  // A tag may be built with an id alone; its length is then 0 and asking for the first value is a
  // state failure.
  EXPECT_THROW(none.Value(), InvalidStateException);

  const TagInt one(257, 1700);
  EXPECT_EQ(one.Length(), 1);
  EXPECT_EQ(one.Value(), 1700);

  const Tag<int16_t> many(300, {1, 2, 3});
  EXPECT_EQ(many.Length(), 3);
  EXPECT_EQ(many.Values(), (std::vector<int16_t>{1, 2, 3}));

  const TagString text(4104, "scan.tif");
  EXPECT_EQ(text.Value(), "scan.tif");
}

// Every value type a tag may hold: the type it reports and how a value reads as a 32-bit
// number (enumerations by their number; non-integers are a type failure).
TEST(Tags, ValueTypesAndTheirNumbers) {
  struct Case {
    // Held through the interface so that tags of different value types fit in one table.
    std::shared_ptr<ITag> tag;
    std::type_index type;
    std::optional<int32_t> number;  // none: not a number
  } cases[] = {
      {std::make_shared<Tag<uint8_t>>(1, uint8_t{200}), typeid(uint8_t), 200},
      {std::make_shared<Tag<int16_t>>(2, int16_t{-7}), typeid(int16_t), -7},
      {std::make_shared<TagInt>(3, -70000), typeid(int32_t), -70000},
      {std::make_shared<Tag<uint32_t>>(4, 0xFFFFFFFFu), typeid(uint32_t), -1},
      {std::make_shared<Tag<int64_t>>(5, int64_t{123}), typeid(int64_t), 123},
      {std::make_shared<Tag<ZelOrientation>>(274, ZelOrientation::RightTop), typeid(ZelOrientation),
       6},
      {std::make_shared<Tag<ZelCompression>>(259, ZelCompression::JPEG), typeid(ZelCompression), 7},
      {std::make_shared<TagString>(7, "text"), typeid(std::string), std::nullopt},
      {std::make_shared<Tag<Rational>>(8, Rational(1, 2)), typeid(Rational), std::nullopt},
      {std::make_shared<Tag<double>>(9, 0.5), typeid(double), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag->ToString());
    EXPECT_EQ(c.tag->ValueType(), c.type);
    if (c.number) {
      // Unsigned 32-bit values keep their bits, so 0xFFFFFFFF reads as -1 instead of failing.
      EXPECT_EQ(c.tag->ValueAsInt32(0), *c.number);
    } else {
      EXPECT_THROW(c.tag->ValueAsInt32(0), ZelInvalidTypeException);
    }
    // These tags hold one value, so index 1 is past the end. Text tags report the bad index here
    // too, ahead of their type failure.
    EXPECT_THROW(c.tag->ValueAsInt32(1), InvalidArgumentException);
  }
}

TEST(Tags, SixtyFourBitValuesOutsideThirtyTwoBitsFail) {
  // The values are 2147483648 and -2147483649, one step beyond either end of the int32_t range.
  const Tag<int64_t> big(1, {int64_t{1} << 31, -(int64_t{1} << 31) - 1});
  EXPECT_THROW(big.ValueAsInt32(0), InvalidArgumentException);
  EXPECT_THROW(big.ValueAsInt32(1), InvalidArgumentException);
  EXPECT_EQ(Tag<uint64_t>(1, uint64_t{5}).ValueAsInt32(0), 5);
}

TEST(Tags, TypedAccessThroughTheInterface) {
  const std::shared_ptr<ITag> tag = std::make_shared<TagString>(4104, "a.tif");
  EXPECT_TRUE(tag->HoldsValuesOf<std::string>());
  EXPECT_EQ(tag->ValueAs<std::string>(), "a.tif");
  // std::any_cast needs the exact type, so ValueAt must wrap a std::string and not, say, a
  // character pointer.
  EXPECT_EQ(std::any_cast<std::string>(tag->ValueAt(0)), "a.tif");
  EXPECT_THROW(tag->ValueAs<int32_t>(), ZelInvalidTypeException);
  EXPECT_THROW(tag->ValueAs<std::string>(1), InvalidArgumentException);

  // A TagInt is a tag of 32-bit values like any Tag<int32_t>.
  const std::shared_ptr<ITag> number = std::make_shared<TagInt>(256, std::vector<int32_t>{4, 5});
  EXPECT_EQ(number->ValuesAs<int32_t>(), (std::vector<int32_t>{4, 5}));
}

TEST(Tags, EqualityAndTextForm) {
  // Equality needs the same id, value type and values, but not the same class: TagInt matches
  // Tag<int32_t>, while an int16_t 5 does not match an int32_t 5.
  EXPECT_TRUE(TagInt(1, 5).Equals(Tag<int32_t>(1, 5)));
  EXPECT_FALSE(TagInt(1, 5).Equals(TagInt(2, 5)));
  EXPECT_FALSE(TagInt(1, 5).Equals(Tag<int16_t>(1, int16_t{5})));
  EXPECT_FALSE(TagInt(1, 5).Equals(TagInt(1, {5, 6})));

  EXPECT_EQ(TagInt(256, 1700).ToString(), "Tag(256: 1700)");
  EXPECT_EQ(Tag<int32_t>(300, {1, 2, 3}).ToString(), "Tag(300: 1, 2, 3)");
  EXPECT_EQ(TagString(4104, "scan.tif").ToString(), "Tag(4104: \"scan.tif\")");
  EXPECT_EQ(Tag<Rational>(282, Rational(300, 1)).ToString(), "Tag(282: 300/1)");
  EXPECT_EQ(Tag<ZelOrientation>(274, ZelOrientation::LeftBottom).ToString(),
            "Tag(274: LeftBottom)");
  // Without values the colon is left out as well.
  EXPECT_EQ(Tag<int32_t>(300).ToString(), "Tag(300)");
}

}  // namespace
}  // namespace Zelkit::Drivers
