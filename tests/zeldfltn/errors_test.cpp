// Texts of result codes, in UTF-16 and in the 8-bit code page, and driver descriptions.
#include <gtest/gtest.h>

#include <string>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

std::string Text(int32_t code, ZelDrvHandle* driver = nullptr) {
  char text[256];
  EXPECT_GE(ZelDrvGetError(nullptr, driver, code, text, sizeof text), 0) << code;
  return text;
}

std::u16string Unicode(int32_t code) {
  char16_t text[132];
  EXPECT_GE(ZelDrvGetErrorUnicode(nullptr, nullptr, code, text, 132), 0) << code;
  return text;
}

TEST(ErrorTexts, EveryCodeOfTheTableHasItsOwnTextInBothForms) {
  // Every code between the table's ends either is in the table (its own text) or is
  // reported as unknown; the table holds all 181 codes of zelresult.h.
  int known = 0;
  for (int32_t code = -4700; code < 0; ++code) {
    std::string text = Text(code);
    std::u16string wide = Unicode(code);
    ASSERT_FALSE(text.empty());
    ASSERT_LT(wide.size(), 132u) << code;
    ASSERT_EQ(std::string(wide.begin(), wide.end()), text) << "the texts are ASCII";
    if (text.rfind("Unknown error (code", 0) != 0) ++known;
  }
  EXPECT_EQ(known, 181);
  EXPECT_EQ(Text(ZEL_ERR_JAM), "Paper jam.");
  EXPECT_EQ(Text(ZEL_ERR_DOUBLEFEEDDETECTED),
            "A double feed was detected: more than one sheet went through the scanner.");
  EXPECT_EQ(Text(ZEL_SUCCESS), "The operation completed successfully.");
  // A driver-form code reads as its code.
  EXPECT_EQ(Text(ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 3)), Text(ZEL_ERR_ENDZONE));
}

TEST(ErrorTexts, ShortBuffersGetACutTextAndBadBuffersNothing) {
  char small[6];
  EXPECT_EQ(ZelDrvGetError(nullptr, nullptr, ZEL_ERR_JAM, small, sizeof small), ZEL_ERR_TOOSMALL);
  EXPECT_STREQ(small, "Paper");
  char16_t wide[6];
  EXPECT_EQ(ZelDrvGetErrorUnicode(nullptr, nullptr, ZEL_ERR_JAM, wide, 6), ZEL_ERR_TOOSMALL);
  EXPECT_EQ(std::u16string(wide), u"Paper");
  EXPECT_EQ(ZelDrvGetError(nullptr, nullptr, ZEL_ERR_JAM, nullptr, 10), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelDrvGetErrorUnicode(nullptr, nullptr, ZEL_ERR_JAM, wide, 0), ZEL_ERR_PARAM);
}

TEST(ErrorTexts, ADriverDescribesItsOwnDetailNumbers) {
  LoadedDriver scanner("vscan");
  ASSERT_EQ(scanner.result(), ZEL_SUCCESS);
  // The generic text of a detail, and the specific text of the failure just reported.
  EXPECT_EQ(Text(ZEL_DRIVER_DETAIL_QUERY(101), scanner.get()), "Paper jam in the virtual feeder.");
  ZELRESULT r = ZelTagSetLong(scanner.get(), 4103, 0, 999);
  EXPECT_EQ(Text(ZEL_DRIVER_DETAIL_QUERY(r), scanner.get()),
            "Tag 4103 (Threshold): 999 is above the largest value 255.");
  char16_t wide[132];
  ASSERT_EQ(ZelDrvGetErrorUnicode(nullptr, scanner.get(), ZEL_DRIVER_DETAIL_QUERY(101), wide, 132),
            ZEL_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"Paper jam in the virtual feeder.");
  // Without a driver the query code is an ordinary code; a stale driver is refused.
  EXPECT_EQ(Text(ZEL_DRIVER_DETAIL_QUERY(101)), Text(ZEL_ERR_VERSION));
  ZelDrvHandle stale = scanner.record();
  stale.hHelp = nullptr;
  char text[64];
  EXPECT_EQ(ZelDrvGetError(nullptr, &stale, ZEL_DRIVER_DETAIL_QUERY(101), text, sizeof text),
            ZEL_ERR_HANDLE);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace Zelkit::Testing
