/*
 * Draws the benchmark pages from seeded generators, so each run measures the same pixels. TextPage
 * lays out glyph-like boxes; the letter, grey and colour pages are built on it, the colour one by
 * way of GrayScan. BenchPages makes the whole set on first use and hands out the same vector
 * afterwards. Random values come straight from mt19937 with a modulus, not from library
 * distributions, whose results may differ between implementations.
 */
#include "pages.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace bench {
namespace {

// Only sets bits, so rows must start zeroed, and the caller keeps x and y inside the page. x = 10
// touches byte 1 with mask 0x20.
void SetBlack(Image& img, int x, int y) {
  img.rows[static_cast<size_t>(y) * img.RowBytes() + x / 8] |=
      static_cast<uint8_t>(0x80 >> (x % 8));
}

}  // namespace

// Lines of "words": runs of glyph boxes made of strokes, with margins, like a typed page.
// `density` scales stroke thickness and glyph fill.
Image TextPage(int width, int height, double density, uint32_t seed) {
  Image img{density < 0.2 ? "sparse" : "dense", width, height, 1, 1, {}};
  img.rows.assign(static_cast<size_t>(img.RowBytes()) * height, 0);
  std::mt19937 rng(seed);
  const int margin = width / 12, lineHeight = 50, glyphHeight = 30;
  // Density matters only by its side of 0.2: 0.05 and 0.1 draw with the same 3-pixel strokes, 0.4
  // with 7-pixel ones plus the fill below.
  const int stroke = density < 0.2 ? 3 : 7;
  for (int top = margin; top + lineHeight < height - margin; top += lineHeight) {
    int x = margin;
    while (x < width - margin - 40) {
      const int word = 2 + static_cast<int>(rng() % 9);
      // Glyphs are at most 25 pixels wide, so one that starts before this limit still ends inside
      // the right margin, even in the middle of a word.
      for (int g = 0; g < word && x < width - margin - 30; ++g) {
        const int w = 14 + static_cast<int>(rng() % 12);
        // Vertical and horizontal strokes of a glyph: one of six shapes.
        constexpr unsigned kLeft = 1, kRight = 2, kTop = 4, kMid = 8, kBottom = 16;
        constexpr unsigned kShapes[] = {kLeft | kBottom,         kLeft | kRight | kMid,
                                        kTop | kBottom | kLeft,  kLeft | kTop | kMid,
                                        kRight | kBottom | kMid, kLeft | kRight | kTop | kBottom};
        const unsigned shape = kShapes[rng() % 6];
        for (int y = top; y < top + glyphHeight; ++y) {
          for (int dx = 0; dx < w; ++dx) {
            // Set of strokes covering this pixel; it is inked when the glyph's shape has one of
            // them. The middle bar is exactly `stroke` rows thick: 3 gives distances below 2,
            // which is 3 rows, and 7 gives distances below 4, which is 7 rows.
            const unsigned at =
                (dx < stroke ? kLeft : 0) | (dx >= w - stroke ? kRight : 0) |
                (y < top + stroke ? kTop : 0) |
                (std::abs(y - (top + glyphHeight / 2)) < stroke / 2 + 1 ? kMid : 0) |
                (y >= top + glyphHeight - stroke ? kBottom : 0);
            bool ink = (shape & at) != 0;
            if (density >= 0.2 && (dx + y) % 3 == 0) ink = true;  // heavier, filled glyphs
            if (ink) SetBlack(img, x + dx, y);
          }
        }
        x += w + 4;
      }
      // Added to the 4 pixels after the last glyph, this makes a 22-pixel gap between words.
      x += 18;
    }
  }
  return img;
}

Image Inverted(const Image& page) {
  Image img = page;
  img.name = page.name + "-inverted";
  // Flips the padding bits at row ends too; a width divisible by 8, such as 2480, has none.
  for (auto& b : img.rows) b = static_cast<uint8_t>(~b);
  return img;
}

Image RandomBits(int width, int height, uint32_t seed) {
  Image img{"random", width, height, 1, 1, {}};
  img.rows.resize(static_cast<size_t>(img.RowBytes()) * height);
  std::mt19937 rng(seed);
  for (auto& b : img.rows) b = static_cast<uint8_t>(rng());
  return img;
}

Image GrayScan(int width, int height, uint32_t seed) {
  Image img{"grey", width, height, 8, 1, {}};
  img.rows.resize(static_cast<size_t>(width) * height);
  std::mt19937 rng(seed);
  // The text has its own generator, so the noise sequence below doesn't depend on how many draws
  // the layout took.
  const Image text = TextPage(width, height, 0.1, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool ink =
          text.rows[static_cast<size_t>(y) * text.RowBytes() + x / 8] & (0x80 >> (x % 8));
      const int paper = 200 + (x + y) * 40 / (width + height);  // uneven lighting
      // Paper runs from 200 to 239 and noise adds -8 to 8, so paper stays within 192 to 247 and
      // ink within 32 to 48. A threshold of 128 therefore separates them fully.
      const int v = (ink ? 40 : paper) + static_cast<int>(rng() % 17) - 8;
      img.rows[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return img;
}

Image ColorScan(int width, int height, uint32_t seed) {
  Image img{"colour", width, height, 8, 3, {}};
  img.rows.resize(static_cast<size_t>(width) * height * 3);
  const Image gray = GrayScan(width, height, seed);
  for (size_t i = 0; i < gray.rows.size(); ++i) {
    const int v = gray.rows[i];
    // A warm tint: grey 200 becomes 210, 200, 175. Unequal channels keep the conversion to grey
    // from being a plain copy of one channel. The upper limit is needed, as paper can reach 247.
    img.rows[3 * i] = static_cast<uint8_t>(std::min(255, v + 10));
    img.rows[3 * i + 1] = static_cast<uint8_t>(v);
    img.rows[3 * i + 2] = static_cast<uint8_t>(std::max(0, v - 25));
  }
  return img;
}

Image LetterPage(int width, int height, uint32_t seed) {
  Image img = TextPage(width, height, 0.05, seed);
  img.name = "letter";
  const int rowBytes = img.RowBytes();
  auto blank = [&](int from, int to) {
    for (int y = std::max(0, from); y < std::min(height, to); ++y)
      std::fill_n(img.rows.begin() + static_cast<ptrdiff_t>(y) * rowBytes, rowBytes, 0);
  };
  // At 3508 rows the text that remains is in rows 438 to 1314 and 1534 to 2337. The cuts ignore
  // line positions and may slice through glyphs.
  blank(0, height / 8);                    // letterhead space
  blank(height * 3 / 8, height * 7 / 16);  // between paragraphs
  blank(height * 2 / 3, height);           // the rest of the page
  // Wider side margins than the text block leaves.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = img.rows.data() + static_cast<size_t>(y) * rowBytes;
    // width / 64 counts bytes, about an eighth of the width in pixels: 38 bytes clear 304 pixels,
    // against the 206-pixel margin of TextPage.
    std::fill_n(row, width / 64, 0);
    std::fill_n(row + rowBytes - width / 64, width / 64, 0);
  }
  return img;
}

const std::vector<Image>& BenchPages() {
  // A local static is initialised once, even with concurrent first calls, and the returned
  // reference stays valid until program exit.
  static const std::vector<Image> pages = [] {
    std::vector<Image> v;
    v.push_back(TextPage(kA4Width, kA4Height, 0.05, 1));
    v.push_back(TextPage(kA4Width, kA4Height, 0.4, 2));
    v.push_back(Inverted(v[0]));
    v.push_back(RandomBits(kA4Width, kA4Height, 3));
    v.push_back(LetterPage(kA4Width, kA4Height, 8));
    // One pixel less leaves the row at 310 bytes but with a padding bit, so rows no longer end on
    // a byte boundary.
    Image odd = TextPage(kA4Width - 1, kA4Height, 0.05, 4);
    odd.name = "sparse-2479";
    v.push_back(std::move(odd));
    v.push_back(GrayScan(kA4Width, kA4Height, 5));
    Image oddGray = GrayScan(kA4Width - 1, kA4Height, 6);
    oddGray.name = "grey-2479";
    v.push_back(std::move(oddGray));
    v.push_back(ColorScan(kA4Width, kA4Height, 7));
    // Rows of 7431 bytes, not a multiple of 4.
    Image oddColor = ColorScan(kA4Width - 3, kA4Height, 9);
    oddColor.name = "colour-2477";
    v.push_back(std::move(oddColor));
    return v;
  }();
  return pages;
}

}  // namespace bench
