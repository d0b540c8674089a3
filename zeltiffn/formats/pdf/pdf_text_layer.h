// An invisible text layer over a page image: the words a text recogniser found on the page,
// drawn in text render mode 3 (neither filled nor stroked) exactly over the words of the
// image, so that viewers can search, select and copy them. The font is a Type 0 font over an
// embedded glyphless TrueType font whose character codes are the text's UTF-16 code units,
// with a ToUnicode map, so that every reader recovers the text as it was.
//
// Words come with the page as a tag of its own text form (EncodeWords), written by the
// recogniser and read by the PDF writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelkit::Tiffn::Pdf {

// A number as PDF writes it: at most `decimals` decimals, no trailing zeros, 0 for what is
// not finite.
std::string PdfNumber(double v, int decimals);

// A recognised word. Boxes are in page pixels, origin at the top left, ends exclusive.
struct TextWord {
  std::string text;  // UTF-8
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t lineTop = 0, lineBottom = 0;  // the text line the word stands in
  int32_t line = 0;                     // its number on the page
  int32_t confidence = 0;               // 0 to 100
};

// The text form: a word per line,
//   "<line> <x0> <y0> <x1> <y1> <lineTop> <lineBottom> <confidence> <text>\n"
// with the text's bytes outside '!'..'~', and '%', written as %XX.
std::string EncodeWords(const std::vector<TextWord>& words);
// Lines that are not well formed, or whose boxes are empty, are skipped.
std::vector<TextWord> DecodeWords(std::string_view text);

struct PageGeometry {
  int32_t widthPixels = 0, heightPixels = 0;
  double widthPoints = 0, heightPoints = 0;  // the page's media box
};

// Content stream operators that draw the words invisibly with the font named `fontResource`
// (a name of the page's /Font resources, without the slash). Empty when there are no words.
std::string TextLayerContent(const std::vector<TextWord>& words, const PageGeometry& page,
                             std::string_view fontResource);

// The PDF objects of the font, numbered from `first`: the Type 0 font (the object a page's
// resources name) is `first`. Streams have `stream` set and dictionaries without /Length.
struct FontObject {
  std::string dictionary;
  std::vector<uint8_t> stream;
  bool isStream = false;
};
std::vector<FontObject> TextLayerFontObjects(int32_t first);

// The glyphless TrueType font itself: two empty glyphs of half an em.
std::vector<uint8_t> GlyphlessTrueTypeFont();

}  // namespace Zelkit::Tiffn::Pdf
