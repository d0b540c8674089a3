// The PDF text layer's pieces on their own: the words' text form, the glyphless font, and
// where the content puts a word.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "zeltiffn/formats/pdf/pdf_text_layer.h"

namespace Zelkit::Tiffn::Pdf {
namespace {

TEST(TextLayerWords, SurviveTheirTextFormWhateverTheyHold) {
  const std::vector<TextWord> words = {
      {"plain", 10, 20, 60, 40, 18, 44, 0, 96},
      {"100%", 70, 20, 120, 40, 18, 44, 0, 80},
      {"caf\xC3\xA9", 130, 20, 180, 40, 18, 44, 0, 70},  // UTF-8
      {"a b\nc", 10, 60, 60, 80, 58, 84, 1, 50},         // separators inside a word
  };
  const std::string text = EncodeWords(words);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  const std::vector<TextWord> back = DecodeWords(text);
  ASSERT_EQ(back.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(back[i].text, words[i].text);
    EXPECT_EQ(back[i].x1, words[i].x1);
    EXPECT_EQ(back[i].lineBottom, words[i].lineBottom);
    EXPECT_EQ(back[i].line, words[i].line);
    EXPECT_EQ(back[i].confidence, words[i].confidence);
  }
}

TEST(TextLayerWords, MalformedLinesAreSkipped) {
  const std::vector<TextWord> words = DecodeWords(
      "0 1 2 3 4 1 4 90 good\n"
      "0 1 2 3\n"                  // too few numbers
      "0 5 2 3 4 1 4 90 empty\n"   // x1 before x0
      "0 1 2 3 4 1 4 90 bad%4\n"   // escape cut short
      "0 1 2 3 4 1 4 90 bad%zz\n"  // not hexadecimal
      "x 1 2 3 4 1 4 90 word\n"
      "0 1 2 3 4 1 4 90\n"  // no text
      "1 1 2 3 4 1 4 90 last");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "good");
  EXPECT_EQ(words[1].text, "last");
}

TEST(TextLayerFont, IsATrueTypeFontThatFreeTypeLoads) {
  const std::vector<uint8_t> font = GlyphlessTrueTypeFont();
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face),
            0);
  EXPECT_EQ(face->num_glyphs, 2);
  EXPECT_EQ(face->units_per_EM, 1000);
  EXPECT_EQ(FT_Load_Glyph(face, 1, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(face->glyph->advance.x, 500);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  // The whole file sums to the magic number, as the head table's adjustment promises.
  uint32_t sum = 0;
  for (size_t i = 0; i < font.size(); i += 4)
    sum += uint32_t{font[i]} << 24 | uint32_t{font[i + 1]} << 16 | uint32_t{font[i + 2]} << 8 |
           font[i + 3];
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

TEST(TextLayerContent, PutsTheWordOnItsLineAndStretchesItOverItsWidth) {
  // A 200 x 100 pixel page on a 100 x 50 point media box: half a point per pixel.
  const std::string content =
      TextLayerContent({{"ab", 20, 30, 60, 50, 28, 52, 0, 90}}, {200, 100, 100, 50}, "F1");
  // Size: the line's 24 pixels; baseline at its bottom (52 px from the top: 24 points up);
  // two half-em glyphs of 12 points are 12 points wide, the word 20: 166.667 %.
  EXPECT_NE(content.find("3 Tr"), std::string::npos);
  EXPECT_NE(content.find("/F1 12 Tf 166.667 Tz 1 0 0 1 10 24 Tm <00610062> Tj"), std::string::npos)
      << content;
  EXPECT_TRUE(TextLayerContent({}, {200, 100, 100, 50}, "F1").empty());
}

}  // namespace
}  // namespace Zelkit::Tiffn::Pdf
