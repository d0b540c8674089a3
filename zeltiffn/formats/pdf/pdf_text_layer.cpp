/*
 * Turns recognised words with pixel boxes into an invisible, searchable text layer for a PDF page,
 * and builds the blank font that layer needs. EncodeWords and DecodeWords carry the words as plain
 * text lines, one per word. TextLayerContent writes each word as UTF-16 code units, stretched over
 * its box. TextLayerFontObjects supplies the matching font: the codes pass through unchanged,
 * select one empty glyph, and map back to Unicode when text is copied or searched. Both halves
 * depend on the same glyph advance and on two-byte codes.
 */
#include "zeltiffn/formats/pdf/pdf_text_layer.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Zelkit::Tiffn::Pdf {
namespace {

constexpr int kUnitsPerEm = 1000;
// The stretch in TextLayerContent, the /DW entry and the font's own metrics all use this value; if
// they differed, words would no longer fill their boxes.
constexpr int kAdvance = 500;  // every glyph is half an em wide

std::string Number(double v) {
  return PdfNumber(v, 3);
}

// UTF-8 to UTF-16 code units; malformed bytes become U+FFFD.
std::u16string Utf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a byte that
    // cannot start a sequence.
    const int length = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // A sequence cut off by the end of the text is rejected before its missing bytes are read.
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    if (!valid || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      out += u'\uFFFD';
      // Only one byte is skipped, so decoding resumes at the next possible lead byte. A text
      // ending in E2 82 gives two U+FFFD.
      ++i;
      continue;
    }
    i += static_cast<size_t>(length);
    // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// Skips spaces, then parses one decimal number and moves `rest` just past it. Returns false when
// there is no number or it does not fit 32 bits.
bool ReadInt(std::string_view& rest, int32_t* value) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *value);
  if (error != std::errc() || end == rest.data()) return false;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  return true;
}

// Big-endian writers for the font tables.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Sums the data as big-endian 32-bit words, modulo 2^32. A short last word is filled with zeros,
// so a table sums the same with or without its padding: 01 02 03 04 05 gives 0x06020304.
uint32_t Checksum(const std::vector<uint8_t>& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < data.size() ? data[i + k] : 0);
    sum += word;
  }
  return sum;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data) {
  // `size` goes in as the worst-case capacity and comes back as the compressed length, hence the
  // resize below.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("zlib failed");
  out.resize(size);
  return out;
}

std::string ToUnicodeCMap() {
  // Codes are UTF-16 code units and stand for themselves; a range may only vary in its last
  // byte, so there is one range per first byte.
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  char line[48];
  // A CMap block may hold at most 100 entries, so the 256 ranges go out as 100, 100 and 56.
  for (int block = 0; block < 256; block += 100) {
    const int count = std::min(100, 256 - block);
    cmap += std::to_string(count) + " beginbfrange\n";
    for (int high = block; high < block + count; ++high) {
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
      cmap += line;
    }
    cmap += "endbfrange\n";
  }
  return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace

// Writes eight numbers and the escaped text per line, in the order DecodeWords reads them. Words
// without text are left out.
std::string EncodeWords(const std::vector<TextWord>& words) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const TextWord& w : words) {
    if (w.text.empty()) continue;
    for (int32_t v : {w.line, w.x0, w.y0, w.x1, w.y1, w.lineTop, w.lineBottom, w.confidence})
      out += std::to_string(v) + ' ';
    for (char c : w.text) {
      const auto u = static_cast<unsigned char>(c);
      // Spaces, line breaks, '%' and non-ASCII bytes are escaped, so a newline can only end a
      // record; é becomes %C3%A9.
      if (u > ' ' && u <= '~' && u != '%') {
        out += c;
      } else {
        out += '%';
        out += digits[u >> 4];
        out += digits[u & 15];
      }
    }
    out += '\n';
  }
  return out;
}

// Reads back the lines of EncodeWords. A malformed line is skipped without affecting the others,
// and so is a word whose box has no width or height.
std::vector<TextWord> DecodeWords(std::string_view text) {
  std::vector<TextWord> words;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view rest = text.substr(0, end);
    // The last line may lack its newline; the clamp keeps the removal within the text.
    text.remove_prefix(std::min(text.size(), end + 1));
    TextWord w;
    if (!ReadInt(rest, &w.line) || !ReadInt(rest, &w.x0) || !ReadInt(rest, &w.y0) ||
        !ReadInt(rest, &w.x1) || !ReadInt(rest, &w.y1) || !ReadInt(rest, &w.lineTop) ||
        !ReadInt(rest, &w.lineBottom) || !ReadInt(rest, &w.confidence) || rest.size() < 2 ||
        rest.front() != ' ')
      continue;
    rest.remove_prefix(1);
    bool valid = true;
    for (size_t i = 0; i < rest.size() && valid; ++i) {
      if (rest[i] != '%') {
        w.text += rest[i];
        continue;
      }
      unsigned value = 0;
      valid = i + 2 < rest.size();
      if (valid) {
        const auto [p, error] =
            std::from_chars(rest.data() + i + 1, rest.data() + i + 3, value, 16);
        // Both characters must be hex digits: for %4G the parse stops after the 4 and the word is
        // dropped.
        valid = error == std::errc() && p == rest.data() + i + 3;
      }
      w.text += static_cast<char>(value);
      i += 2;
    }
    if (valid && !w.text.empty() && w.x1 > w.x0 && w.y1 > w.y0) words.push_back(std::move(w));
  }
  return words;
}

std::string TextLayerContent(const std::vector<TextWord>& words, const PageGeometry& page,
                             std::string_view fontResource) {
  if (words.empty() || page.widthPixels <= 0 || page.heightPixels <= 0) return {};
  // Points per pixel, separately for each axis, as the resolutions may differ.
  const double sx = page.widthPoints / page.widthPixels, sy = page.heightPoints / page.heightPixels;
  static const char digits[] = "0123456789ABCDEF";
  // Text rendering mode 3 neither fills nor strokes, so the text can be selected but not seen.
  std::string out = "BT 3 Tr\n";
  for (const TextWord& w : words) {
    const std::u16string units = Utf16(w.text);
    if (units.empty()) continue;
    // The word sits on its line: the font is as high as the line and stands on its bottom
    // (the glyphs reach from the baseline up one em); the horizontal scale stretches it
    // over the word's width.
    const int32_t top = std::min(w.lineTop, w.y0), bottom = std::max(w.lineBottom, w.y1);
    // At least one pixel high, which keeps `natural` from becoming zero through an empty line
    // height.
    const double size = std::max(1, bottom - top) * sy;
    const double natural = units.size() * size * kAdvance / kUnitsPerEm;
    // Tz takes a percentage. At 0.24 points per pixel, 5 units on a 40-pixel line have size 9.6
    // and natural width 24; a word 200 pixels wide covers 48 points, so the scale is 200.
    const double scale = 100.0 * (w.x1 - w.x0) * sx / natural;
    // Pixel rows count down from the top while PDF counts up from the bottom, hence the
    // subtraction. Tm sets an absolute position, so no word depends on the one before.
    out += "/" + std::string(fontResource) + " " + Number(size) + " Tf " + Number(scale) +
           " Tz 1 0 0 1 " + Number(w.x0 * sx) + " " + Number(page.heightPoints - bottom * sy) +
           " Tm <";
    for (char16_t c : units)
      for (int shift : {12, 8, 4, 0}) out += digits[(c >> shift) & 15];
    out += "> Tj\n";
  }
  return out + "ET\n";
}

// Returns six objects that refer to each other by number, so they must be written in this order as
// objects `first` to `first` + 5. The dictionaries hold neither the enclosing brackets nor a
// /Length.
std::vector<FontObject> TextLayerFontObjects(int32_t first) {
  auto ref = [first](int offset) { return std::to_string(first + offset) + " 0 R"; };
  std::vector<FontObject> objects(6);
  objects[0].dictionary =
      "/Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont "
      "/Encoding /Identity-H /DescendantFonts [" +
      ref(1) + "] /ToUnicode " + ref(4);
  objects[1].dictionary =
      "/Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
      "/FontDescriptor " +
      ref(2) + " /DW " + std::to_string(kAdvance) + " /CIDToGIDMap " + ref(5);
  objects[2].dictionary =
      "/Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 "
      "/FontBBox [0 0 " +
      std::to_string(kAdvance) +
      " 1000] /ItalicAngle 0 /Ascent 1000 "
      "/Descent 0 /CapHeight 1000 /StemV 80 /FontFile2 " +
      ref(3);
  const std::vector<uint8_t> font = GlyphlessTrueTypeFont();
  objects[3].stream = Deflated(font);
  // /Length1 is the size of the font before compression.
  objects[3].dictionary = "/Length1 " + std::to_string(font.size()) + " /Filter /FlateDecode";
  const std::string cmap = ToUnicodeCMap();
  objects[4].stream = Deflated(std::vector<uint8_t>(cmap.begin(), cmap.end()));
  objects[4].dictionary = "/Filter /FlateDecode";
  // Every code but 0 is drawn with glyph 1.
  std::vector<uint8_t> map(2 * 65536);
  // Two big-endian bytes per code; only the low byte is set, and code 0 keeps glyph 0.
  for (size_t i = 2; i < map.size(); i += 2) map[i + 1] = 1;
  objects[5].stream = Deflated(map);
  objects[5].dictionary = "/Filter /FlateDecode";
  for (int i = 3; i < 6; ++i) objects[static_cast<size_t>(i)].isStream = true;
  return objects;
}

// A font program written table after table: it reads best whole, beside the format it follows.
std::vector<uint8_t> GlyphlessTrueTypeFont() {
  struct Table {
    const char* tag;
    std::vector<uint8_t> data;
  };
  std::vector<Table> tables;
  std::vector<uint8_t> t;
  // cmap: U+0020 to glyph 1 (readers of the PDF go through the CIDToGIDMap instead).
  Put16(t, 0), Put16(t, 1), Put16(t, 3), Put16(t, 1), Put32(t, 12);
  Put16(t, 4), Put16(t, 32), Put16(t, 0), Put16(t, 4), Put16(t, 4), Put16(t, 1), Put16(t, 0);
  Put16(t, 0x20), Put16(t, 0xFFFF), Put16(t, 0), Put16(t, 0x20), Put16(t, 0xFFFF);
  // The deltas are added modulo 65536: 0x20 + 0xFFE1 gives glyph 1, and the closing segment's
  // 0xFFFF + 1 gives glyph 0.
  Put16(t, 0xFFE1), Put16(t, 1), Put16(t, 0), Put16(t, 0);
  tables.push_back({"cmap", t});
  tables.push_back({"glyf", {}});  // both glyphs are empty
  t.clear();
  // The third value, at byte 8, is the checksum adjustment. It stays zero until the whole font has
  // been summed.
  Put32(t, 0x00010000), Put32(t, 0x00010000), Put32(t, 0), Put32(t, 0x5F0F3CF5);
  Put16(t, 0x000B), Put16(t, kUnitsPerEm);
  for (int i = 0; i < 4; ++i) Put32(t, 0);  // created, modified
  Put16(t, 0), Put16(t, 0), Put16(t, kAdvance), Put16(t, 1000);
  Put16(t, 0), Put16(t, 8), Put16(t, 2), Put16(t, 0), Put16(t, 0);
  tables.push_back({"head", t});
  t.clear();
  Put32(t, 0x00010000), Put16(t, 1000), Put16(t, 0), Put16(t, 0), Put16(t, kAdvance);
  Put16(t, 0), Put16(t, 0), Put16(t, kAdvance), Put16(t, 1), Put16(t, 0), Put16(t, 0);
  for (int i = 0; i < 4; ++i) Put16(t, 0);
  Put16(t, 0), Put16(t, 2);
  tables.push_back({"hhea", t});
  t.clear();
  Put16(t, kAdvance), Put16(t, 0), Put16(t, kAdvance), Put16(t, 0);
  tables.push_back({"hmtx", t});
  t.clear();
  // One offset per glyph plus an end offset, all zero because glyf is empty; 16-bit entries match
  // the format chosen in head.
  Put16(t, 0), Put16(t, 0), Put16(t, 0);
  tables.push_back({"loca", t});
  t.clear();
  Put32(t, 0x00010000), Put16(t, 2);
  for (int i = 0; i < 13; ++i) Put16(t, i == 4 ? 2 : 0);  // maxZones 2
  tables.push_back({"maxp", t});
  t.clear();
  {
    const std::u16string names[] = {u"GlyphLessFont", u"Regular",     u"GlyphLessFont",
                                    u"GlyphLessFont", u"Version 1.0", u"GlyphLessFont"};
    const uint16_t count = 6;
    Put16(t, 0), Put16(t, count), Put16(t, 6 + 12 * count);
    std::vector<uint8_t> strings;
    for (uint16_t id = 0; id < count; ++id) {
      Put16(t, 3), Put16(t, 1), Put16(t, 0x409), Put16(t, id + 1u);
      // The string's offset is taken before its characters are appended: the first name has 13
      // characters, so the second starts at 26.
      Put16(t, static_cast<uint32_t>(names[id].size() * 2)),
          Put16(t, static_cast<uint32_t>(strings.size()));
      for (char16_t c : names[id]) Put16(strings, c);
    }
    t.insert(t.end(), strings.begin(), strings.end());
  }
  tables.push_back({"name", t});
  t.clear();
  Put32(t, 0x00030000), Put32(t, 0), Put16(t, 0xFF9C), Put16(t, 50), Put32(t, 0);
  for (int i = 0; i < 4; ++i) Put32(t, 0);
  tables.push_back({"post", t});

  // The table directory, tables in tag order, each on a 4-byte boundary.
  const auto n = static_cast<uint32_t>(tables.size());
  // The directory's search fields need the largest power of two within the table count: 9 tables
  // give 8 and selector 3, so the fields are 128, 3 and 16.
  uint32_t power = 1, selector = 0;
  while (power * 2 <= n) power *= 2, ++selector;
  std::vector<uint8_t> font;
  Put32(font, 0x00010000), Put16(font, n), Put16(font, power * 16), Put16(font, selector),
      Put16(font, n * 16 - power * 16);
  uint32_t offset = 12 + 16 * n;
  size_t headOffset = 0;
  for (const Table& table : tables) {
    for (int i = 0; i < 4; ++i) font.push_back(static_cast<uint8_t>(table.tag[i]));
    Put32(font, Checksum(table.data)), Put32(font, offset),
        Put32(font, static_cast<uint32_t>(table.data.size()));
    if (std::string_view(table.tag) == "head") headOffset = offset;
    // Rounds up to a multiple of 4, as the padding below does: the 54 bytes of head take 56. The
    // two must agree or the offsets would be wrong.
    offset += (static_cast<uint32_t>(table.data.size()) + 3) & ~3u;
  }
  for (const Table& table : tables) {
    font.insert(font.end(), table.data.begin(), table.data.end());
    while (font.size() % 4 != 0) font.push_back(0);
  }
  // Computed while the field is still zero; storing it makes the whole font sum to 0xB1B0AFBA, as
  // TrueType requires.
  const uint32_t adjustment = 0xB1B0AFBAu - Checksum(font);
  for (int k = 0; k < 4; ++k)
    font[headOffset + 8 + static_cast<size_t>(k)] =
        static_cast<uint8_t>(adjustment >> (24 - 8 * k));
  return font;
}

// Formats without an exponent, which PDF does not allow, and trims trailing zeros: 12.500 becomes
// 12.5 and 3.000 becomes 3. Expects at least one decimal, since the trimming relies on a decimal
// point. Infinities and NaN become 0.
std::string PdfNumber(double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  // A tiny negative value rounds to -0.000 and is trimmed to -0, written here as plain 0.
  return s == "-0" ? "0" : s;
}

}  // namespace Zelkit::Tiffn::Pdf
