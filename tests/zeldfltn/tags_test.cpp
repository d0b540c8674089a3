// Tags and choices of vscan through the toolkit's C entries: values, defaults, validation,
// dependent choices, the tag list, many-values messages, saved values, settings files and the
// choice node table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "drivers/vscan/vscan_tags.h"
#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

// Exercises the tags and choices of a freshly initialised vscan for each test. The helpers Long,
// Choices and Description read a value, a list of choices and an error text through the toolkit,
// so the tests can set something and compare. Choices depend on other values and on the model, so
// the order of the sets matters within a test. The settings tests use global callbacks that share
// gStore, and the last test skips the choice calls and walks the driver's node table itself with
// Expand.
class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
    ASSERT_EQ(ZelDrvInitialize(scanner.get(), "vscan", 0), ZEL_SUCCESS);
  }
  // Uses EXPECT because ASSERT needs a function that returns void. After a failed read the result
  // is the odd start value, which does not look like a real one.
  int32_t Long(int32_t tag, int32_t index = 0) {
    int32_t value = -12345;
    EXPECT_EQ(ZelTagGetLong(scanner.get(), tag, index, &value), ZEL_SUCCESS) << "tag " << tag;
    return value;
  }
  // Gives an empty vector for a range as well as for a tag without choices, so a test that must
  // tell them apart reads the flags or the count too.
  std::vector<int32_t> Choices(int32_t tag) {
    int32_t count = -1, flags = -1;
    EXPECT_EQ(ZelChoiceGetCount(scanner.get(), tag, &count), ZEL_SUCCESS);
    EXPECT_EQ(ZelChoiceGetFlags(scanner.get(), tag, &flags), ZEL_SUCCESS);
    std::vector<int32_t> values;
    // With the start value of -1 for the count, a failed query leaves the loop unentered.
    for (int32_t i = 0; i < count && (flags & ZELCHOICEFLAG_LIST); ++i) {
      int32_t v;
      EXPECT_EQ(ZelChoiceGetLong(scanner.get(), tag, i, &v), ZEL_SUCCESS);
      values.push_back(v);
    }
    return values;
  }
  // Takes a result in driver form and asks the same scanner for its text.
  std::string Description(ZELRESULT r) {
    char text[256];
    EXPECT_EQ(ZelDrvGetError(nullptr, scanner.get(), ZEL_DRIVER_DETAIL_QUERY(r), text, sizeof text),
              ZEL_SUCCESS);
    return text;
  }
  LoadedDriver scanner{"vscan"};
};

TEST_F(TagsTest, ValuesTypesAndDefaults) {
  struct Case {
    int32_t tag;
    int32_t type;
    int32_t value;  // default
  } cases[] = {
      {ZEL_TAG_XRESOLUTION, ZELTAG_SHORT, 200},
      {ZEL_TAG_BITSPERSAMPLE, ZELTAG_SHORT, 1},
      {kTagThreshold, ZELTAG_LONG, 128},
      {kTagPageCount, ZELTAG_LONG, 0},
      {kTagPort, ZELTAG_SHORT, 1},
      {kTagFailCode, ZELTAG_LONG, ZEL_ERR_JAM},
  };
  // In a fresh driver the current value and the default agree, so both are held against the same
  // column.
  for (const Case& c : cases) {
    int32_t type = 0, length = 0, value = 0;
    EXPECT_EQ(ZelTagGetType(scanner.get(), c.tag, &type), ZEL_SUCCESS);
    EXPECT_EQ(type, c.type) << c.tag;
    EXPECT_EQ(ZelTagGetLength(scanner.get(), c.tag, &length), ZEL_SUCCESS);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(Long(c.tag), c.value) << c.tag;
    EXPECT_EQ(ZelTagGetLongDefault(scanner.get(), c.tag, 0, &value), ZEL_SUCCESS);
    EXPECT_EQ(value, c.value);
  }
  // A set value is read back; the default stays; 832 resets it.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 300), ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 300);
  int32_t value = 0;
  EXPECT_EQ(ZelTagGetLongDefault(scanner.get(), ZEL_TAG_XRESOLUTION, 0, &value), ZEL_SUCCESS);
  EXPECT_EQ(value, 200);
  // The tag to reset travels in the first parameter, as this goes out as a plain message.
  EXPECT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_DEFAULT, ZEL_TAG_XRESOLUTION, 0), ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 200);

  // Texts: the length counts the terminator; a short buffer gets a cut text and a failure.
  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagImageFolder, "/some/folder"), ZEL_SUCCESS);
  int32_t length = 0;
  EXPECT_EQ(ZelTagGetLength(scanner.get(), kTagImageFolder, &length), ZEL_SUCCESS);
  // Twelve characters and the terminator, which is exactly the size of the buffer below.
  EXPECT_EQ(length, 13);
  char text[13];
  EXPECT_EQ(ZelTagGetAscii(scanner.get(), kTagImageFolder, length, text), ZEL_SUCCESS);
  EXPECT_STREQ(text, "/some/folder");
  // A size of 5 leaves room for four characters and the terminator, so the text is cut to "/som"
  // although the call reports a failure.
  EXPECT_EQ(Code(ZelTagGetAscii(scanner.get(), kTagImageFolder, 5, text)), ZEL_ERR_TOOSMALL);
  EXPECT_STREQ(text, "/som");
  EXPECT_EQ(ZelTagGetAsciiDefault(scanner.get(), kTagImageFolder, sizeof text, text), ZEL_SUCCESS);
  EXPECT_STREQ(text, "");

  // Rationals.
  RAT gamma{};
  EXPECT_EQ(ZelTagGetRational(scanner.get(), kTagGamma, 0, &gamma), ZEL_SUCCESS);
  // Fractions are kept as they were given: 22/10 is not reduced to 11/5.
  EXPECT_EQ(gamma.numerator, 22);
  EXPECT_EQ(gamma.denominator, 10);
  RAT brighter{18, 10};
  EXPECT_EQ(ZelTagSetRational(scanner.get(), kTagGamma, 0, &brighter), ZEL_SUCCESS);
  EXPECT_EQ(ZelTagGetRational(scanner.get(), kTagGamma, 0, &gamma), ZEL_SUCCESS);
  EXPECT_EQ(gamma.numerator, 18);
}

// Each refusal must come back in driver form with its own code. Two of the numbers would slip
// through if they were cut first: 70000 becomes 4464 in 16 bits, and 1 << 40 becomes 0 in 32 bits.
TEST_F(TagsTest, ValuesOutsideTheChoicesAreRefusedWithADescriptionAndChangeNothing) {
  // A denominator of 0, and 50/10 = 5 against an upper limit of 40/10 = 4.
  RAT zero{1, 0}, tooLarge{50, 10};
  struct Case {
    const char* what;
    // A function rather than a result, so that each call is made inside the loop and its
    // description is read before the next failure.
    std::function<ZELRESULT()> set;
    int32_t code;
  } cases[] = {
      {"resolution not in the list",
       [&] { return ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 123); }, ZEL_ERR_PARAM},
      {"above the range", [&] { return ZelTagSetLong(scanner.get(), kTagThreshold, 0, 256); },
       ZEL_ERR_VALUE_AT_MOST},
      {"below the range", [&] { return ZelTagSetLong(scanner.get(), kTagThreshold, 0, -1); },
       ZEL_ERR_VALUE_AT_LEAST},
      {"beyond a short", [&] { return ZelTagSetLong(scanner.get(), kTagPort, 0, 70000); },
       ZEL_ERR_VALUE_AT_MOST},
      {"beyond 32 bits",
       [&] { return ZelTagSetLong(scanner.get(), kTagPageCount, 0, intptr_t{1} << 40); },
       ZEL_ERR_VALUE_AT_MOST},
      {"colour while bi-level",
       [&] { return ZelTagSetLong(scanner.get(), ZEL_TAG_SAMPLESPERPIXEL, 0, 3); }, ZEL_ERR_PARAM},
      {"text into a number",
       [&] { return ZelTagSetAscii(scanner.get(), ZEL_TAG_XRESOLUTION, "300"); }, ZEL_ERR_BADTYPE},
      {"number into a text", [&] { return ZelTagSetLong(scanner.get(), kTagImageFolder, 0, 1); },
       ZEL_ERR_BADTYPE},
      {"unknown model", [&] { return ZelTagSetAscii(scanner.get(), kTagModel, "VScan 9000"); },
       ZEL_ERR_PARAM},
      {"second value of a single tag",
       [&] { return ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 1, 300); }, ZEL_ERR_PARAM},
      {"three values for four", [&] { return ZelTagSetLength(scanner.get(), kTagScanArea, 3); },
       ZEL_ERR_PARAM},
      {"a rational over 0", [&] { return ZelTagSetRational(scanner.get(), kTagGamma, 0, &zero); },
       ZEL_ERR_DIVBYZERO},
      {"a rational above the range",
       [&] { return ZelTagSetRational(scanner.get(), kTagGamma, 0, &tooLarge); },
       ZEL_ERR_VALUE_AT_MOST},
      {"a tag it lacks", [&] { return ZelTagSetLong(scanner.get(), 9999, 0, 1); }, ZEL_ERR_BADTAG},
  };
  for (const Case& c : cases) {
    ZELRESULT r = c.set();
    EXPECT_TRUE(IsDriverForm(r)) << c.what;
    EXPECT_EQ(Code(r), c.code) << c.what;
    EXPECT_FALSE(Description(r).empty()) << c.what;
  }
  EXPECT_EQ(
      Description(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 123)),
      "Tag 282 (XResolution) does not accept 123; allowed: 75, 100, 150, 200, 240, 300, 400, 600.");
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 200);
  EXPECT_EQ(Long(kTagThreshold), 128);
  EXPECT_EQ(Long(ZEL_TAG_SAMPLESPERPIXEL), 1);
  // Arguments the toolkit checks itself come back plain.
  EXPECT_EQ(ZelTagSetLong(scanner.get(), 70000, 0, 1), ZEL_ERR_PARAM);
  // Compared without Code, since these results are not in driver form.
  EXPECT_EQ(ZelTagGetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, nullptr), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelTagSetAscii(scanner.get(), kTagImageFolder, nullptr), ZEL_ERR_PARAM);
  // A tag the driver lacks is reported in driver form, so it can be told from other failures.
  int32_t type;
  ZELRESULT missing = ZelTagGetType(scanner.get(), 9999, &type);
  EXPECT_TRUE(IsDriverForm(missing));
  EXPECT_EQ(Code(missing), ZEL_ERR_BADTAG);
}

// Setting one value may change the choices of another and also its current value. Each step builds
// on the settings left by the step before.
TEST_F(TagsTest, ChoicesFollowTheValuesTheyDependOn) {
  EXPECT_EQ(Choices(ZEL_TAG_SAMPLESPERPIXEL), std::vector<int32_t>{1});
  EXPECT_EQ(Choices(kTagThreshold), std::vector<int32_t>{});  // a range: no list
  int32_t flags = 0, min = -1, max = -1, step = -1;
  EXPECT_EQ(ZelChoiceGetFlags(scanner.get(), kTagThreshold, &flags), ZEL_SUCCESS);
  EXPECT_EQ(flags, ZELCHOICEFLAG_RANGE);
  // The bounds and the step of a range are read with special index constants in place of a
  // position in a list.
  EXPECT_EQ(ZelChoiceGetLong(scanner.get(), kTagThreshold, ZEL_CHOICE_RANGE_MIN, &min),
            ZEL_SUCCESS);
  EXPECT_EQ(ZelChoiceGetLong(scanner.get(), kTagThreshold, ZEL_CHOICE_RANGE_MAX, &max),
            ZEL_SUCCESS);
  EXPECT_EQ(ZelChoiceGetLong(scanner.get(), kTagThreshold, ZEL_CHOICE_RANGE_STEP, &step),
            ZEL_SUCCESS);
  EXPECT_EQ(std::vector<int32_t>({min, max, step}), std::vector<int32_t>({0, 255, 1}));
  RAT gammaMin{}, gammaMax{};
  EXPECT_EQ(ZelChoiceGetRational(scanner.get(), kTagGamma, ZEL_CHOICE_RANGE_MIN, &gammaMin),
            ZEL_SUCCESS);
  EXPECT_EQ(ZelChoiceGetRational(scanner.get(), kTagGamma, ZEL_CHOICE_RANGE_MAX, &gammaMax),
            ZEL_SUCCESS);
  // The limits are 1/10 and 40/10, so gamma runs from 0.1 to 4; numerators and denominators are
  // compared as stored.
  EXPECT_EQ(std::vector<int32_t>({gammaMin.numerator, gammaMin.denominator, gammaMax.numerator,
                                  gammaMax.denominator}),
            std::vector<int32_t>({1, 10, 40, 10}));

  // Grey allows colour; back to bi-level, colour falls back to the default.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_BITSPERSAMPLE, 0, 8), ZEL_SUCCESS);
  EXPECT_EQ(Choices(ZEL_TAG_SAMPLESPERPIXEL), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Choices(kTagThreshold), std::vector<int32_t>{});
  // Choices was already empty for the range, so only the count shows that nothing applies any
  // more.
  int32_t count = -1;
  EXPECT_EQ(ZelChoiceGetCount(scanner.get(), kTagThreshold, &count), ZEL_SUCCESS);
  EXPECT_EQ(count, 0) << "no threshold applies to grey";
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_SAMPLESPERPIXEL, 0, 3), ZEL_SUCCESS);
  // Colour leaves 0 as the one dropout choice.
  EXPECT_EQ(Choices(kTagDropoutColor), std::vector<int32_t>{0});
  // Accepted although three samples do not go with one bit: the value being set wins, and the one
  // that depends on it is reset.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_BITSPERSAMPLE, 0, 1), ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_SAMPLESPERPIXEL), 1);
  EXPECT_EQ(Choices(kTagDropoutColor), (std::vector<int32_t>{0, 1, 2, 3}));

  // The model decides what the scanner can do.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 600), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagModel, "VScan 300 Flatbed"), ZEL_SUCCESS);
  EXPECT_EQ(Choices(ZEL_TAG_XRESOLUTION), (std::vector<int32_t>{75, 100, 150, 200, 240, 300}));
  // 600 is no choice of this model, so the value returns to the default 200 and not to the nearest
  // choice, 300.
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 200);
  EXPECT_EQ(Choices(kTagDuplex), std::vector<int32_t>{0});
  EXPECT_EQ(Long(kTagFeeder), kFeederFlatbed);
  char model[ZEL_DRV_STRING_SIZE];
  EXPECT_EQ(ZelDrvGetString(scanner.get(), ZEL_STRING_MODEL, model), ZEL_SUCCESS);
  EXPECT_STREQ(model, "VScan 300 Flatbed");
}

// Reads texts in two steps, first the length and then the characters. The scanner is not
// initialised again between the changes of the environment, so the connected scanners must be
// looked up at each query.
TEST_F(TagsTest, TextChoicesListModelsAndConnectedScanners) {
  auto texts = [&](int32_t tag) {
    int32_t count = 0;
    EXPECT_EQ(ZelChoiceGetCount(scanner.get(), tag, &count), ZEL_SUCCESS);
    std::vector<std::string> values;
    for (int32_t i = 0; i < count; ++i) {
      int32_t length = 0;
      EXPECT_EQ(ZelChoiceGetAsciiLen(scanner.get(), tag, i, &length), ZEL_SUCCESS);
      // The length includes the terminator, so the string is one character too long until pop_back
      // takes the zero off.
      std::string text(static_cast<size_t>(length), '\0');
      EXPECT_EQ(ZelChoiceGetAscii(scanner.get(), tag, i, text.data(), length), ZEL_SUCCESS);
      EXPECT_EQ(text.back(), '\0');
      text.pop_back();
      values.push_back(text);
    }
    return values;
  };
  // The same number of models as the selection lists for vscan.
  EXPECT_EQ(texts(kTagModel).size(), 5u);
  EXPECT_EQ(texts(ZEL_TAG_CONNECTED_SCANNERS),
            std::vector<std::string>{"VScan 600 Duplex (virtual port 1)"});
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner;Mail room"), ZEL_SUCCESS);
  EXPECT_EQ(texts(ZEL_TAG_CONNECTED_SCANNERS),
            (std::vector<std::string>{"Desk scanner", "Mail room"}));
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  EXPECT_TRUE(texts(ZEL_TAG_CONNECTED_SCANNERS).empty());
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", nullptr), ZEL_SUCCESS);
  char small[4];
  EXPECT_EQ(Code(ZelChoiceGetAscii(scanner.get(), kTagModel, 0, small, sizeof small)),
            ZEL_ERR_TOOSMALL);
  EXPECT_EQ(ZelChoiceGetAscii(scanner.get(), kTagModel, 0, nullptr, 10), ZEL_ERR_PARAM);
  int32_t value;
  // A text choice cannot be read as a number, just as a text cannot be set into a number tag.
  EXPECT_EQ(Code(ZelChoiceGetLong(scanner.get(), kTagModel, 0, &value)), ZEL_ERR_BADTYPE);
  EXPECT_EQ(Code(ZelChoiceGetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 99, &value)), ZEL_ERR_PARAM);
}

TEST_F(TagsTest, TheInitialisedModelComesFromTheEnvironment) {
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Model", "VScan Mono Sheetfed"), ZEL_SUCCESS);
  LoadedDriver mono("vscan");
  ASSERT_EQ(ZelDrvInitialize(mono.get(), "vscan", 0), ZEL_SUCCESS);
  // Withdrawn before the check below, which shows that the model is fixed when the driver is
  // initialised and does not follow later changes.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Model", nullptr), ZEL_SUCCESS);
  // The default model takes 8 bits, so the refusal proves that the other model is in use.
  EXPECT_EQ(Code(ZelTagSetLong(mono.get(), ZEL_TAG_BITSPERSAMPLE, 0, 8)), ZEL_ERR_PARAM);
}

TEST_F(TagsTest, TheTagListNamesEveryTagOnce) {
  int32_t count = 0;
  ASSERT_EQ(ZelTagGetLength(scanner.get(), ZEL_TAG_LIST, &count), ZEL_SUCCESS);
  // Goes up or down with each tag the driver gains or loses.
  EXPECT_EQ(count, 25);
  std::set<int32_t> seen;
  for (int32_t i = 0; i < count; ++i) {
    int32_t tag = 0, type = 0;
    ASSERT_EQ(ZelTagGetLong(scanner.get(), ZEL_TAG_LIST, i, &tag), ZEL_SUCCESS);
    // Each number in the list must be a tag the driver answers for.
    EXPECT_EQ(ZelTagGetType(scanner.get(), tag, &type), ZEL_SUCCESS);
    // insert reports false in second when the tag is already in the set, which catches a
    // duplicate.
    EXPECT_TRUE(seen.insert(tag).second);
  }
  EXPECT_TRUE(seen.count(ZEL_TAG_XRESOLUTION) && seen.count(ZEL_TAG_CONNECTED_SCANNERS) &&
              seen.count(kTagGamma));
  int32_t beyond;
  // Positions run from 0 to count - 1, so count is the first one out of range.
  EXPECT_EQ(Code(ZelTagGetLong(scanner.get(), ZEL_TAG_LIST, count, &beyond)), ZEL_ERR_PARAM);
}

// These messages carry the tag in the low 16 bits of the first parameter and the number of values
// in the bits above, with the address of the values in the second.
TEST_F(TagsTest, ManyValuesInOneMessageAreCheckedAsAWhole) {
  int32_t area[4] = {1000, 1000, 4000, 5000};
  ASSERT_EQ(ZelTagSetLength(scanner.get(), kTagScanArea, 4), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_LONG_MANY, kTagScanArea | (4 << 16),
                       reinterpret_cast<intptr_t>(area)),
            ZEL_SUCCESS);
  EXPECT_EQ(Long(kTagScanArea, 3), 5000);
  // Only the last number is out of range. If values were stored while being checked, the first
  // would now be 1 instead of 1000.
  int32_t bad[4] = {1, 2, 3, 99999};
  ZELRESULT r = ZelDrvSend(scanner.get(), ZEL_TAG_SET_LONG_MANY, kTagScanArea | (4 << 16),
                           reinterpret_cast<intptr_t>(bad));
  EXPECT_EQ(Code(r), ZEL_ERR_VALUE_AT_MOST);
  EXPECT_EQ(Long(kTagScanArea, 0), 1000) << "a refused message changes no value";
  int16_t dpi = 300;
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_SHORT_MANY, ZEL_TAG_XRESOLUTION | (1 << 16),
                       reinterpret_cast<intptr_t>(&dpi)),
            ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 300);
  // The message decides the width of the values, not the tag: here a byte is stored into a tag of
  // type short.
  uint8_t bits = 8;
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_BYTE_MANY, ZEL_TAG_BITSPERSAMPLE | (1 << 16),
                       reinterpret_cast<intptr_t>(&bits)),
            ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_BITSPERSAMPLE), 8);
  // Without the shifted count the message announces 0 values, which is refused.
  EXPECT_EQ(Code(ZelDrvSend(scanner.get(), ZEL_TAG_SET_LONG_MANY, kTagScanArea,
                            reinterpret_cast<intptr_t>(area))),
            ZEL_ERR_PARAM);
  // A scan area outside the paper is refused when the stack starts.
  int32_t outside[4] = {8000, 0, 1000, 1000};
  // Each number alone is within its range, so setting them succeeds; the area as a whole is judged
  // later.
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_LONG_MANY, kTagScanArea | (4 << 16),
                       reinterpret_cast<intptr_t>(outside)),
            ZEL_SUCCESS);
  ZelDrvHandle stack{};
  EXPECT_EQ(
      Code(ZelDrvSend(scanner.get(), ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack))),
      ZEL_ERR_WINDOWRANGE);
}

TEST_F(TagsTest, SavedValuesComeBackOnceAndFlushedOnesNot) {
  ASSERT_EQ(ZelTagSaveValue(scanner.get(), ZEL_TAG_XRESOLUTION), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 300), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagRestoreValue(scanner.get(), ZEL_TAG_XRESOLUTION), ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 200);
  // Restoring uses the saved value up, so a second attempt finds none.
  EXPECT_EQ(Code(ZelTagRestoreValue(scanner.get(), ZEL_TAG_XRESOLUTION)), ZEL_ERR_NOTFOUND);
  ASSERT_EQ(ZelTagSaveValue(scanner.get(), ZEL_TAG_XRESOLUTION), ZEL_SUCCESS);
  // Flushing drops the saved value without putting it back.
  ASSERT_EQ(ZelTagFlushValue(scanner.get(), ZEL_TAG_XRESOLUTION), ZEL_SUCCESS);
  EXPECT_EQ(Code(ZelTagRestoreValue(scanner.get(), ZEL_TAG_XRESOLUTION)), ZEL_ERR_NOTFOUND);
  // Tag 0 stands for all tags.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagThreshold, 0, 10), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_DEFAULT, ZEL_TAG_LIST, 0), ZEL_SUCCESS);
  EXPECT_EQ(Long(kTagThreshold), 128);
}

// Settings files through the callbacks.
std::map<std::string, std::string> gStore;
// Filled by SaveTag next to gStore. Both are global and keep their contents from one save to the
// next.
std::string gSection;

// Refuses any params but 77, which proves that the number given to ZelTagSaveFileEx reaches the
// callback. Returning 0 lets the saving go on.
int32_t ZELAPI SaveTag(const char* section, const char* tag, const char* value, intptr_t params) {
  if (params != 77) return ZEL_ERR_PARAM;
  gSection = section;
  gStore[tag] = value;
  return 0;
}

// Returns the length of the text left in value. The buffer must hold a terminated text on entry,
// because that text is kept and measured when the tag is not in the store.
int32_t ZELAPI LoadTag(const char*, const char* tag, const char*, char* value, int32_t size,
                       intptr_t) {
  auto it = gStore.find(tag);
  if (it == gStore.end()) return static_cast<int32_t>(std::strlen(value));
  // Cuts a long text to the buffer and terminates it. The length is measured afterwards because
  // snprintf would return the uncut one.
  std::snprintf(value, static_cast<size_t>(size), "%s", it->second.c_str());
  return static_cast<int32_t>(std::strlen(value));
}

// Fails from the first call on; the saving must stop and hand this code to its caller.
int32_t ZELAPI FailingSave(const char*, const char*, const char*, intptr_t) {
  return ZEL_ERR_DISKFULL;
}

TEST_F(TagsTest, SettingsFilesGoThroughTheCallbacksAndSkipValuesTheDriverDoesNotTake) {
  gStore.clear();
  ASSERT_EQ(ZelTagSetLong(scanner.get(), ZEL_TAG_XRESOLUTION, 0, 300), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSaveFileEx(scanner.get(), SaveTag, 77), ZEL_SUCCESS);
  // The section passed to the callback is the driver's name.
  EXPECT_EQ(gSection, "vscan");
  EXPECT_EQ(gStore["XResolution"], "300");
  EXPECT_EQ(gStore["ScanArea"], "0,0,0,0");
  EXPECT_EQ(gStore["Gamma"], "22/10");
  EXPECT_EQ(gStore.count("FailAtPage"), 0u) << "test settings are not saved";
  EXPECT_EQ(ZelTagSaveFileEx(scanner.get(), FailingSave, 0), ZEL_ERR_DISKFULL);

  // Two good values among three bad ones: 123 is not in the list, the scan area needs four
  // numbers, and x is no number. Tags left out of the map reach LoadTag too and keep the text they
  // come with.
  gStore = {{"XResolution", "150"},
            {"YResolution", "123"},
            {"Gamma", "3/2"},
            {"ScanArea", "1,2,3"},
            {"Threshold", "x"}};
  // Succeeds in spite of the values it skips, so a caller cannot tell from the result whether all
  // were taken.
  ASSERT_EQ(ZelTagRestoreFileEx(scanner.get(), LoadTag, 0), ZEL_SUCCESS);
  EXPECT_EQ(Long(ZEL_TAG_XRESOLUTION), 150);
  EXPECT_EQ(Long(ZEL_TAG_YRESOLUTION), 200) << "123 dpi is no choice";
  EXPECT_EQ(Long(kTagScanArea, 0), 0) << "three numbers are no scan area";
  EXPECT_EQ(Long(kTagThreshold), 128);
  RAT gamma{};
  ASSERT_EQ(ZelTagGetRational(scanner.get(), kTagGamma, 0, &gamma), ZEL_SUCCESS);
  // 3/2 lies within the range and is stored as written, so the numerator is 3.
  EXPECT_EQ(gamma.numerator, 3);
  EXPECT_EQ(ZelTagSaveFileEx(scanner.get(), nullptr, 0), ZEL_ERR_PARAM);
}

// The choice node table, read the way a reader of the table walks it.
struct NodeView {
  // Each inner list belongs to one leaf of the tag and holds pairs of the tag branched on and the
  // value it must have. It stays empty when the leaf hangs under no branch.
  std::map<int32_t, std::vector<std::vector<std::pair<int32_t, int32_t>>>>
      conditions;  // tag -> per item
  // Runs parallel to conditions: the same position in both describes the same leaf.
  std::map<int32_t, std::vector<std::vector<int32_t>>> values;
  std::vector<int32_t> chainTags;
};

// Bytes are read unsigned and shorts signed. Any other type is read as 32-bit numbers, so callers
// keep texts and rationals away.
int32_t Read(const void* data, int32_t type, int i) {
  switch (type) {
    case ZELTAG_BYTE:
      return static_cast<const uint8_t*>(data)[i];
    case ZELTAG_SHORT:
      return static_cast<const int16_t*>(data)[i];
    default:
      return static_cast<const int32_t*>(data)[i];
  }
}

// Must agree with the element sizes in Read, since Expand uses it to find what follows the values.
size_t Width(int32_t type) {
  return type == ZELTAG_BYTE ? 1 : type == ZELTAG_SHORT ? 2 : 4;
}

// Follows branches down to the leaves and adds one item per leaf to the view. The conditions are
// passed by value, so siblings do not see each other's, and key ends up as the tag of the last
// leaf reached.
void Expand(const ZelChoiceNode* const* nodes, const ZelChoiceNode* node,
            std::vector<std::pair<int32_t, int32_t>> conditions, NodeView* view, int32_t* key) {
  if (node->flags & ZELCHOICEFLAG_BRANCH) {
    // A branch stores its values first and then, for each, the number of a child node as a short.
    // With two values of type short the child numbers start at byte 4.
    auto* children = reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(node->data) +
                                                      node->count * Width(node->type));
    for (int i = 0; i < node->count; ++i) {
      auto inner = conditions;
      // Inserting at the front puts the nearest branch first, the order the test expects.
      inner.insert(inner.begin(), {node->tag, Read(node->data, node->type, i)});
      Expand(nodes, nodes[children[i]], inner, view, key);
    }
    return;
  }
  *key = node->tag;
  std::vector<int32_t> values;
  // Texts and rationals are not read, but still add an empty list, so the tag shows up in the
  // view.
  if (node->type != ZELTAG_ASCII && node->type != ZELTAG_RATIONAL) {
    for (int i = 0; i < node->count; ++i) values.push_back(Read(node->data, node->type, i));
  }
  view->values[node->tag].push_back(values);
  view->conditions[node->tag].push_back(conditions);
}

// Walks every chained node and compares the leaves with the choices. A colour leaf exists only
// under 8 bits, which is why the dropout colour has three sets of conditions and not four.
TEST_F(TagsTest, TheChoiceNodeTableHoldsListsRangesAndBranches) {
  void* data = scanner.record().hData;
  ASSERT_NE(*ZelDrvDnChoiceSize(data), 0);
  NodeView view;
  // The chain starts at node 1 and ends at a next of 0, so 0 can never be the number of a chained
  // node.
  for (int16_t n = 1; n != 0;) {
    const ZelChoiceNode* node = (*ZelDrvDhChoiceList(data))[n];
    ASSERT_NE(node, nullptr);
    int32_t key = 0;
    // The list is looked up through the data again, as Expand needs all nodes to resolve the child
    // numbers.
    Expand(*ZelDrvDhChoiceList(data), node, {}, &view, &key);
    view.chainTags.push_back(key);
    n = node->next;
  }
  // One leaf without a branch, as this model's resolutions depend on no other tag.
  EXPECT_EQ(view.values[ZEL_TAG_XRESOLUTION],
            (std::vector<std::vector<int32_t>>{{75, 100, 150, 200, 240, 300, 400, 600}}));
  // A branch on the bit depth: one item per value, each with its condition.
  EXPECT_EQ(view.values[ZEL_TAG_SAMPLESPERPIXEL], (std::vector<std::vector<int32_t>>{{1}, {1, 3}}));
  using Conditions = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
  EXPECT_EQ(view.conditions[ZEL_TAG_SAMPLESPERPIXEL],
            (Conditions{{{ZEL_TAG_BITSPERSAMPLE, 1}}, {{ZEL_TAG_BITSPERSAMPLE, 8}}}));
  // A range node holds min, max, step.
  EXPECT_EQ(view.values[kTagThreshold].at(0), (std::vector<int32_t>{0, 255, 1}));
  // Nested branches: conditions innermost first.
  EXPECT_EQ(view.conditions[kTagDropoutColor],
            (Conditions{{{ZEL_TAG_SAMPLESPERPIXEL, 1}, {ZEL_TAG_BITSPERSAMPLE, 1}},
                        {{ZEL_TAG_SAMPLESPERPIXEL, 1}, {ZEL_TAG_BITSPERSAMPLE, 8}},
                        {{ZEL_TAG_SAMPLESPERPIXEL, 3}, {ZEL_TAG_BITSPERSAMPLE, 8}}}));
  // The models' text choices are a node of type text.
  EXPECT_EQ(view.values.count(kTagModel), 1u);
  // A model change rebuilds the table.
  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagModel, "VScan 300 Flatbed"), ZEL_SUCCESS);
  // Fetched anew, because node pointers taken before the model change may not outlive the rebuild.
  const ZelChoiceNode* first = (*ZelDrvDhChoiceList(data))[1];
  EXPECT_NE(first, nullptr);
}

}  // namespace
}  // namespace Zelkit::Testing
