/*
 * Checks the conversions between UTF-8 and the selected ANSI code page, and between UTF-8 and
 * UTF-16. The code page is a shared setting that ToAnsi and FromAnsi read, so each test selects
 * its page first or relies on 1252. Input that cannot be converted does not fail: ToAnsi writes
 * question marks, while the other directions write U+FFFD.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zelkit::Platform::Text {
namespace {

class CodePageTest : public ::testing::Test {
 protected:
  // Puts 1252 back so that a page chosen by one test does not leak into the next.
  void TearDown() override { SetAnsiCodePage(1252); }
};

struct AnsiCase {
  int codePage;
  std::string utf8;
  std::string ansi;  // what ToAnsi gives; FromAnsi gives utf8 back unless it had '?'
};

TEST_F(CodePageTest, ConvertsEachPageBothWays) {
  // Some literals are split because a hex escape takes every hex digit that follows: in "\xDFe"
  // the letter e would become part of the escape.
  const AnsiCase cases[] = {
      {1252, "Gr\u00FC\u00DFe \u20AC\u2026",
       "Gr\xFC\xDF"
       "e \x80\x85"},
      {1250, "\u0141\u00F3d\u017A",
       "\xA3\xF3"
       "d\x9F"},
      {1251, "\u041F\u0440\u0438\u0432\u0435\u0442 \u0401", "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8"},
      {28591, "\u00A0\u00FF\u0080", "\xA0\xFF\x80"},
  };
  for (const auto& c : cases) {
    SetAnsiCodePage(c.codePage);
    EXPECT_EQ(AnsiCodePage(), c.codePage);
    EXPECT_EQ(ToAnsi(c.utf8), c.ansi) << c.codePage;
    EXPECT_EQ(FromAnsi(c.ansi), c.utf8) << c.codePage;
  }
}

TEST_F(CodePageTest, CharactersOutsideThePageBecomeOneQuestionMarkEach) {
  const struct {
    int codePage;
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {1252, "\u0141\u4E2D\U0001F600x", "???x"},  // 2-, 3- and 4-byte sequences
      {1250, "\u00E9\u00E0", "\xE9?"},            // é is in 1250, à is not
      {1251, "caf\u00E9", "caf?"},
      {28591, "\u20AC\u0100", "??"},
      {1252, "\uFFFD", "?"},
  };
  for (const auto& c : cases) {
    SetAnsiCodePage(c.codePage);
    EXPECT_EQ(ToAnsi(c.utf8), c.ansi) << c.codePage << " " << c.utf8;
  }
}

TEST_F(CodePageTest, UndefinedBytesDecodeToTheReplacementCharacter) {
  // No page is selected here; 1252 must be in force, and it leaves these five bytes undefined.
  EXPECT_EQ(FromAnsi("\x81\x8D\x8F\x90\x9D"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  SetAnsiCodePage(1251);
  EXPECT_EQ(FromAnsi("\x98"), "\uFFFD");
  // The explicit length keeps the zero byte, which must pass through and not end the text.
  EXPECT_EQ(FromAnsi(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST_F(CodePageTest, MalformedUtf8CostsOneQuestionMarkPerBrokenSequence) {
  // E2 82 is a valid start cut short and costs one mark. In E0 80 80 the first 80 may not follow
  // E0, so each byte is broken by itself and costs three.
  const struct {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"\xC3", "?"},  // truncated at the end
      {"\xE2\x82"
       "a",
       "?a"},                        // truncated three-byte sequence
      {"\xC0\xAF", "??"},            // overlong: C0 is never a lead byte
      {"\xE0\x80\x80", "???"},       // overlong three-byte
      {"\xED\xA0\x80", "???"},       // an encoded surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"a\xFF"
       "b\x80",
       "a?b?"},  // stray bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ToAnsi(c.utf8), c.ansi);
}

TEST_F(CodePageTest, UnknownPageIsRefusedAndKeepsTheSetting) {
  // Differs from the 1252 of the other tests, so a refusal that reset the page would show.
  SetAnsiCodePage(1250);
  EXPECT_THROW(SetAnsiCodePage(65001), std::invalid_argument);
  EXPECT_THROW(SetAnsiCodePage(0), std::invalid_argument);
  EXPECT_EQ(AnsiCodePage(), 1250);
}

TEST(Utf16Test, SurrogatePairsRoundTrip) {
  using namespace std::string_literals;
  // The s suffix keeps the text after the embedded zero. U+1F600 less 0x10000 is 0xF600, whose
  // upper and lower ten bits, 0x3D and 0x200, give D83D DE00.
  const std::string utf8 = "a\U0001F600\u00E9\U0010FFFF\0z"s;
  const std::u16string utf16 = u"a\xD83D\xDE00\x00E9\xDBFF\xDFFF\0z"s;
  EXPECT_EQ(ToUtf16(utf8), utf16);
  EXPECT_EQ(FromUtf16(utf16), utf8);
}

TEST(Utf16Test, LoneSurrogatesAndBadUtf8BecomeReplacementCharacters) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } lone[] = {
      {u"\xD800x", "\uFFFDx"},            // high surrogate followed by a letter
      {u"x\xDC00", "x\uFFFD"},            // low surrogate alone
      {u"x\xD83D", "x\uFFFD"},            // high surrogate at the end
      {u"\xDE00\xD83D", "\uFFFD\uFFFD"},  // the pair in the wrong order
  };
  for (const auto& c : lone) EXPECT_EQ(FromUtf16(c.utf16), c.utf8);
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"
                    "a\xC3"),
            u"\xFFFD\xFFFD\xFFFD"
            u"a\xFFFD");
}

}  // namespace
}  // namespace Zelkit::Platform::Text
