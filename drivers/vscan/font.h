// The virtual scanner's built-in font: the printable ASCII glyphs of a sans-serif font as
// 8-bit coverage bitmaps at kFontEm pixels per em, generated at build time (font/make_font).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vscan {

struct FontGlyph {
  long advance;   // 1/64 pixel at kFontEm
  int left, top;  // bitmap origin from the pen position on the baseline (top: upwards)
  unsigned width, rows;
  size_t offset;  // first byte in kFontAlpha
};

#include "vscan_font.inc"

// The glyph of a character; characters outside printable ASCII print as '?'.
inline const FontGlyph& GlyphOf(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  return kFontGlyphs[(u >= 32 && u < 127 ? u : '?') - 32];
}

}  // namespace Vscan
