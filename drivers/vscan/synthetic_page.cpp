/*
 * Builds a page once as a list of coloured boxes in pixels and then paints single rows of it when
 * asked. The constructor turns the layout from mils into boxes, sorts them into bands of rows and
 * scatters specks over the same bands, in that order, because the specks take their band count
 * from the boxes' index. A requested row is looked up in its band, painted upright, resampled if
 * the sheet is skewed, reversed if it is upside down, and spotted last. The skewed path keeps
 * upright rows in a cache that const calls change, so two threads must not render from one page
 * object at the same time.
 */
#include "drivers/vscan/synthetic_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "drivers/vscan/font.h"

namespace Vscan {
namespace {

// A small deterministic generator, so a page looks the same in every run.
class Random {
 public:
  // The added constant keeps seed 0 from giving state 0, which the shifts and xors in Next() could
  // never leave.
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  // Every draw moves the shared state, so one extra or missing draw changes all the words, sizes
  // or positions that follow it.
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Both ends are included: Between(3, 5) adds 0, 1 or 2 to 3. `high` must not be below `low`;
  // with high = low - 1 the modulus would be zero.
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<uint32_t>(high - low + 1));
  }

 private:
  uint32_t state_;
};

// 5 x 7 dot patterns of the digits, one row per byte (bit 4 = leftmost dot).
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

constexpr uint8_t kInk = 24;  // text is printed dark grey, not pure black

// The words of the page's text: ordinary office prose, so that a page reads like one.
constexpr const char* kWordList[] = {
    "the",         "of",          "and",        "to",         "in",         "for",
    "is",          "on",          "that",       "by",         "this",       "with",
    "you",         "it",          "not",        "or",         "be",         "are",
    "from",        "at",          "as",         "your",       "all",        "have",
    "new",         "more",        "an",         "was",        "we",         "will",
    "home",        "can",         "about",      "if",         "page",       "my",
    "has",         "search",      "free",       "but",        "our",        "one",
    "other",       "do",          "no",         "time",       "they",       "site",
    "he",          "up",          "may",        "what",       "which",      "their",
    "news",        "out",         "use",        "any",        "there",      "see",
    "only",        "so",          "his",        "when",       "contact",    "here",
    "business",    "who",         "web",        "also",       "now",        "help",
    "get",         "view",        "online",     "first",      "been",       "would",
    "how",         "were",        "me",         "services",   "some",       "these",
    "click",       "its",         "like",       "service",    "than",       "find",
    "price",       "date",        "back",       "top",        "people",     "had",
    "list",        "name",        "just",       "over",       "state",      "year",
    "day",         "into",        "email",      "two",        "health",     "world",
    "next",        "used",        "work",       "last",       "most",       "products",
    "music",       "buy",         "data",       "make",       "them",       "should",
    "product",     "system",      "post",       "her",        "city",       "add",
    "policy",      "number",      "such",       "please",     "available",  "copyright",
    "support",     "message",     "after",      "best",       "software",   "then",
    "good",        "video",       "well",       "where",      "info",       "rights",
    "public",      "books",       "high",       "school",     "through",    "each",
    "links",       "she",         "review",     "years",      "order",      "very",
    "privacy",     "book",        "items",      "company",    "read",       "group",
    "need",        "many",        "user",       "said",       "does",       "set",
    "under",       "general",     "research",   "university", "january",    "mail",
    "full",        "map",         "reviews",    "program",    "life",       "know",
    "games",       "way",         "days",       "management", "part",       "could",
    "great",       "united",      "hotel",      "real",       "item",       "international",
    "center",      "must",        "store",      "travel",     "comments",   "made",
    "development", "report",      "off",        "member",     "details",    "line",
    "terms",       "before",      "hotels",     "did",        "send",       "right",
    "type",        "because",     "local",      "those",      "using",      "results",
    "office",      "education",   "national",   "car",        "design",     "take",
    "posted",      "internet",    "address",    "community",  "within",     "states",
    "area",        "want",        "phone",      "shipping",   "reserved",   "subject",
    "between",     "forum",       "family",     "long",       "based",      "code",
    "show",        "even",        "black",      "check",      "special",    "prices",
    "website",     "index",       "being",      "women",      "much",       "sign",
    "file",        "link",        "open",       "today",      "technology", "south",
    "case",        "project",     "same",       "pages",      "version",    "section",
    "own",         "found",       "sports",     "house",      "related",    "security",
    "both",        "county",      "american",   "photo",      "game",       "members",
    "power",       "while",       "care",       "network",    "down",       "computer",
    "systems",     "three",       "total",      "place",      "end",        "following",
    "download",    "him",         "without",    "per",        "access",     "think",
    "north",       "resources",   "current",    "posts",      "media",      "law",
    "control",     "water",       "history",    "pictures",   "size",       "art",
    "personal",    "since",       "including",  "guide",      "shop",       "directory",
    "board",       "location",    "change",     "white",      "text",       "small",
    "rating",      "rate",        "government", "children",   "during",     "return",
    "students",    "shopping",    "account",    "times",      "sites",      "level",
    "digital",     "profile",     "previous",   "form",       "events",     "love",
    "old",         "main",        "call",       "hours",      "image",      "department",
    "title",       "description", "non",        "insurance",  "another",    "why",
    "shall",       "property",    "class",      "still",      "money",      "quality",
    "every",       "listing",     "content",    "country",    "private",    "little",
    "visit",       "save",        "tools",      "low",        "reply",      "customer",
    "december",    "compare",     "movies",     "include",    "college",
};
// Words are picked modulo this count, so adding or removing a word changes the text of every page.
constexpr size_t kWordCount = sizeof kWordList / sizeof kWordList[0];

// Coverage of a master glyph at (x, y) in its own pixels, bilinear, 0 outside.
double GlyphCoverage(const FontGlyph& glyph, double x, double y) {
  // Floor, not a plain cast, keeps the weights right left of and above the glyph: x = -0.3 gives
  // x0 = -1 and fx = 0.7, so the edge fades in instead of starting at full strength.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  // Samples outside the glyph count as empty, so callers may ask for points beyond its edges
  // without reading a neighbour's pixels from the shared alpha table.
  auto at = [&](int cx, int cy) -> double {
    if (cx < 0 || cy < 0 || cx >= static_cast<int>(glyph.width) ||
        cy >= static_cast<int>(glyph.rows))
      return 0;
    return kFontAlpha[glyph.offset + static_cast<size_t>(cy) * glyph.width +
                      static_cast<size_t>(cx)];
  };
  // The four weights add up to 1, so the result stays in the 0 to 255 range of the alpha bytes.
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

}  // namespace

// The size is rounded to the nearest pixel: 8268 mils at 200 dpi give (1653600 + 500) / 1000 =
// 1654. It is at least 1, which ScatterSpecks needs because it takes random numbers modulo the
// width and height.
SyntheticPage::SyntheticPage(int widthMils, int heightMils, int xDpi, int yDpi, int page,
                             bool backSide, const SheetOptions& options)
    : width_(std::max(1, static_cast<int>((static_cast<int64_t>(widthMils) * xDpi + 500) / 1000))),
      height_(
          std::max(1, static_cast<int>((static_cast<int64_t>(heightMils) * yDpi + 500) / 1000))),
      xDpi_(xDpi),
      yDpi_(yDpi),
      options_(options) {
  // A blank side has no boxes and no words, but it still gets its band index and its specks, since
  // dust lies on the sheet and not in the print.
  if (!options.blank) LayOutSheet(widthMils, heightMils, page, backSide);
  IndexBoxesByBand();
  ScatterSpecks(widthMils, heightMils, page, backSide);
}

// The frame, title and logo (front side), paragraphs of text, a grey ramp and the page number;
// `page` and `backSide` seed the words so every sheet differs and comes again the same.
void SyntheticPage::LayOutSheet(int widthMils, int heightMils, int page, bool backSide) {
  // Front and back get different seeds: page 3 uses 6 for its front and 7 for its back.
  Random random(static_cast<uint32_t>(page) * 2u + (backSide ? 1u : 0u));
  const int margin = 500;
  // All layout here is in mils, so it doesn't depend on the resolution. On A4 the text runs from
  // 750 to 7518.
  const int left = margin + 250, right = widthMils - margin - 250;
  const int frame = 20;
  // Text stops here, 1400 mils above the paper's edge, which leaves room for the ramp and the page
  // number inside the frame.
  const int bottom = heightMils - margin - 900;
  // Frame.
  AddBox(margin, margin, widthMils - margin, margin + frame, 0, 0, 0);
  AddBox(margin, heightMils - margin - frame, widthMils - margin, heightMils - margin, 0, 0, 0);
  AddBox(margin, margin, margin + frame, heightMils - margin, 0, 0, 0);
  AddBox(widthMils - margin - frame, margin, widthMils - margin, heightMils - margin, 0, 0, 0);

  // Each word costs two draws, one for the word and one for the end of a sentence. The last word
  // always ends with a full stop, whatever was drawn.
  auto words = [&](int count) {
    std::vector<std::string> list;
    bool sentenceStart = true;
    for (int i = 0; i < count; ++i) {
      std::string word = kWordList[random.Next() % kWordCount];
      // Works because the words in the list are non-empty and start with a lower case ASCII
      // letter.
      if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      sentenceStart = random.Next() % 9 == 0 || i + 1 == count;
      if (sentenceStart) word += '.';
      list.push_back(word);
    }
    return list;
  };
  int y = margin + 350;
  if (!backSide) {
    // Title in blue, and a logo of three overlapping colour squares.
    uint8_t blue[3] = {20, 40, 150};
    // At least three words are drawn, so back() has a word to work on, and its last character is
    // the full stop that words() put there.
    std::vector<std::string> title = words(random.Between(3, 5));
    title.back().pop_back();  // no full stop in a title
    // With a limit of one line, title words that would run into the logo's side of the page are
    // left out.
    AddText(title, left, right - 1600, y + 250, 22, 400, blue, 1);
    // The squares step right by 200 and down by 150, so the last one ends at lx + 900, which is
    // `right`. Boxes added later cover earlier ones.
    const int logo = 500, lx = right - logo - 400, ly = y - 150;
    AddBox(lx, ly, lx + logo, ly + logo, 220, 30, 30);
    AddBox(lx + 200, ly + 150, lx + 200 + logo, ly + 150 + logo, 30, 170, 60);
    AddBox(lx + 400, ly + 300, lx + 400 + logo, ly + 300 + logo, 40, 60, 210);
    y += 900;
  }
  // Paragraphs of 11 point text.
  uint8_t ink[3] = {kInk, kInk, kInk};
  const int lineStep = 200;
  // A back side gets at most 12 lines; the large number for the front leaves the page's bottom as
  // the real limit.
  int linesLeft = backSide ? 12 : 1 << 20;
  y += lineStep;
  while (y < bottom && linesLeft > 0) {
    // At least one line is always asked for, since y is above `bottom` and linesLeft is positive.
    // With 500 mils left and a step of 200, at most two lines fit.
    const int lines =
        std::min({random.Between(4, 9), linesLeft, std::max(1, (bottom - y) / lineStep)});
    // Eleven words are supplied per line. AddText drops what exceeds `lines` and may also use
    // fewer lines; linesLeft is charged with the allowed number either way.
    const int next = AddText(words(lines * 11), left, right, y, 11, lineStep, ink, lines);
    linesLeft -= lines;
    // The returned baseline is never above the one passed in, so y grows by at least two steps and
    // the loop ends.
    y = next + 2 * lineStep;
  }
  // A grey ramp from black to white, then the page number.
  AddBox(left, bottom + 150, right, bottom + 400, 0, 0, 0, true);
  // The digits are 7 dots of 30 mils high, so they end 670 mils above the paper's edge, clear of
  // both the ramp and the frame.
  AddNumber(page, widthMils / 2, heightMils - margin - 380, 30);
}

void SyntheticPage::IndexBoxesByBand() {
  // Rounded up so the last, shorter band exists: 2339 rows need (2339 + 31) / 32 = 74 bands.
  bands_.resize(static_cast<size_t>((height_ + kBandRows - 1) / kBandRows));
  for (uint32_t i = 0; i < boxes_.size(); ++i) {
    const Box& box = boxes_[i];
    // y1 is exclusive, hence the -1: a box over rows 30 to 63 has y1 = 64 and goes into bands 0
    // and 1, not 2. Boxes were clipped to the page before they were stored, so the band numbers
    // are in range. Within a band the indexes keep rising, which preserves the painting order.
    for (int band = box.y0 / kBandRows; band <= (box.y1 - 1) / kBandRows; ++band)
      bands_[static_cast<size_t>(band)].push_back(i);
  }
}

void SyntheticPage::ScatterSpecks(int widthMils, int heightMils, int page, bool backSide) {
  // Specks of dust and toner: up to 1/100 inch square, anywhere on the sheet.
  speckBands_.resize(bands_.size());
  if (options_.specksPerSquareInch > 0) {
    // Specks have their own generator, so switching them on doesn't change the words of the page.
    Random dust(static_cast<uint32_t>(page) * 7919u + (backSide ? 31u : 0u));
    // Evaluated from left to right in 64 bits: 10 specks per square inch on A4 give 82680 / 1000 =
    // 82, then 82 * 11693 / 1000 = 958.
    const int64_t count =
        static_cast<int64_t>(options_.specksPerSquareInch) * widthMils / 1000 * heightMils / 1000;
    for (int64_t i = 0; i < count; ++i) {
      // Braces evaluate their values from left to right, so x, y and size take their draws in a
      // fixed order. Sizes follow the resolution: a draw of 3 gives 2 pixels at 200 dpi and 6 at
      // 600 dpi, and a draw of 1 is kept at 1 pixel at 200 dpi.
      Speck s{static_cast<int>(dust.Next() % static_cast<uint32_t>(width_)),
              static_cast<int>(dust.Next() % static_cast<uint32_t>(height_)),
              std::max(1, dust.Between(1, 3) * xDpi_ / 300)};
      // A speck that crosses a band border is stored in both bands, so RenderRow needs to look at
      // one band per row.
      for (int band = s.y / kBandRows; band <= std::min(height_ - 1, s.y + s.size - 1) / kBandRows;
           ++band)
        speckBands_[static_cast<size_t>(band)].push_back(s);
    }
  }
}

// Advances are in 1/64 of a master pixel. Dividing by 64 and kFontEm gives ems, and an em at 11
// points is 11 / 72 * 1000 = 152.8 mils. No resolution enters, so lines break at the same words at
// any dpi.
double SyntheticPage::WordWidthMils(const std::string& word, double points) const {
  long advance = 0;
  for (char c : word) advance += GlyphOf(c).advance;
  return advance / 64.0 / kFontEm * points / 72.0 * 1000.0;
}

int SyntheticPage::AddText(const std::vector<std::string>& words, int left, int right, int baseline,
                           double points, int lineMils, uint8_t ink[3], int maxLines) {
  const double space = WordWidthMils(" ", points);
  double x = left;
  int line = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const double width = WordWidthMils(words[i], points);
    // The first word of a line is printed even when it is wider than the line; otherwise it would
    // be wrapped again and again.
    if (x > left && x + width > right) {
      // Stops before the baseline moves, so the returned value belongs to the last line that was
      // printed.
      if (++line == maxLines) break;
      baseline += lineMils;
      x = left;
    }
    // Only the printed position is rounded; x keeps its fraction, so rounding errors don't add up
    // along the line.
    AddWord(words[i], static_cast<int>(std::lround(x)), baseline, points, ink);
    x += width + space;
  }
  return baseline;
}

void SyntheticPage::AddWord(const std::string& word, int xMils, int baselineMils, double points,
                            const uint8_t ink[3]) {
  // Page pixels per master pixel.
  const double sx = points / 72.0 * xDpi_ / kFontEm, sy = points / 72.0 * yDpi_ / kFontEm;
  double pen = xMils * xDpi_ / 1000.0;
  const double baseline = baselineMils * yDpi_ / 1000.0;
  // The ink box starts inside out (x0 = width, x1 = 0) and grows with each visible glyph. A word
  // without any visible glyph stays inside out and is not recorded below.
  PrintedWord printed{word, width_, height_, 0, 0};
  for (char c : word) {
    const FontGlyph& glyph = GlyphOf(c);
    // The subtraction is valid only while GlyphOf returns a reference into kFontGlyphs;
    // RenderUpright uses the index to find the glyph again.
    const int index = static_cast<int>(&glyph - kFontGlyphs);
    // `top` counts upwards from the baseline while rows count downwards, so it is subtracted.
    const double gx = pen + glyph.left * sx, gy = baseline - glyph.top * sy;
    // The pen moves before the skips below, so a space or a clipped glyph still takes up its
    // width.
    pen += glyph.advance / 64.0 * sx;
    if (glyph.width == 0 || glyph.rows == 0) continue;
    // The box is rounded outwards to include partly covered edge pixels, while gx and gy keep the
    // exact origin for sampling.
    Box box{static_cast<int>(std::floor(gx)),
            static_cast<int>(std::floor(gy)),
            static_cast<int>(std::ceil(gx + glyph.width * sx)),
            static_cast<int>(std::ceil(gy + glyph.rows * sy)),
            ink[0],
            ink[1],
            ink[2],
            false,
            index,
            gx,
            gy,
            sx,
            sy};
    // Clipping changes the box but not gx and gy, so a glyph cut by the page's edge still shows
    // the correct part.
    box.x0 = std::clamp(box.x0, 0, width_);
    box.x1 = std::clamp(box.x1, 0, width_);
    box.y0 = std::clamp(box.y0, 0, height_);
    box.y1 = std::clamp(box.y1, 0, height_);
    if (box.x0 >= box.x1 || box.y0 >= box.y1) continue;
    boxes_.push_back(box);
    printed.x0 = std::min(printed.x0, box.x0);
    printed.y0 = std::min(printed.y0, box.y0);
    printed.x1 = std::max(printed.x1, box.x1);
    printed.y1 = std::max(printed.y1, box.y1);
  }
  if (printed.x0 < printed.x1) words_.push_back(printed);
}

void SyntheticPage::AddBox(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                           bool ramp) {
  // Both edges are cut down in the same way, so boxes that share an edge in mils meet in pixels
  // without a gap or an overlap.
  Box box{static_cast<int>(static_cast<int64_t>(x0) * xDpi_ / 1000),
          static_cast<int>(static_cast<int64_t>(y0) * yDpi_ / 1000),
          static_cast<int>(static_cast<int64_t>(x1) * xDpi_ / 1000),
          static_cast<int>(static_cast<int64_t>(y1) * yDpi_ / 1000),
          r,
          g,
          b,
          ramp};
  box.x0 = std::clamp(box.x0, 0, width_);
  box.x1 = std::clamp(box.x1, 0, width_);
  box.y0 = std::clamp(box.y0, 0, height_);
  box.y1 = std::clamp(box.y1, 0, height_);
  // Thin strokes stay visible at low resolutions.
  if (box.x1 == box.x0 && box.x0 < width_) ++box.x1;
  // At 20 dpi the frame's top runs from 500 to 520 mils, and both edges become row 10; this makes
  // it rows 10 to 11. A box pushed to the very bottom edge stays empty and is dropped by the next
  // check.
  if (box.y1 == box.y0 && box.y0 < height_) ++box.y1;
  if (box.x0 < box.x1 && box.y0 < box.y1) boxes_.push_back(box);
}

// Digits are collected from the last to the first and drawn in reverse. The do loop gives 0 one
// digit, and negative numbers print as 0.
void SyntheticPage::AddNumber(int number, int centreX, int top, int dot) {
  char digits[12];
  int count = 0;
  unsigned n = static_cast<unsigned>(number < 0 ? 0 : number);
  do {
    digits[count++] = static_cast<char>(n % 10);
    n /= 10;
  } while (n != 0 && count < 11);
  int advance = dot * 6;
  // Each digit takes six dots, five of pattern and one of space. Two digits of 30 mil dots are 360
  // wide and start 180 left of the centre.
  int x = centreX - count * advance / 2;
  for (int i = count - 1; i >= 0; --i, x += advance) {
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if (kDigits[static_cast<int>(digits[i])][row] & (0x10 >> column)) {
          AddBox(x + column * dot, top + row * dot, x + (column + 1) * dot, top + (row + 1) * dot,
                 0, 0, 0);
        }
      }
    }
  }
}

// Starts from white and paints the band's boxes in the order they were added. `rgb` must hold
// Width() * 3 bytes, and a row outside the page stays white.
void SyntheticPage::RenderUpright(int y, uint8_t* rgb) const {
  std::memset(rgb, 255, static_cast<size_t>(width_) * 3);
  if (y < 0 || y >= height_) return;
  for (uint32_t index : bands_[static_cast<size_t>(y / kBandRows)]) {
    const Box& box = boxes_[index];
    if (y < box.y0 || y >= box.y1) continue;
    uint8_t* p = rgb + static_cast<size_t>(box.x0) * 3;
    if (box.glyph >= 0) {
      // Coverage averaged over the pixel: one bilinear sample per master pixel it spans.
      const FontGlyph& glyph = kFontGlyphs[box.glyph];
      // A scale of 0.25 means that four master pixels fall into one page pixel, so four samples
      // are taken in that direction. Fewer would skip thin strokes at low resolutions.
      const int nx = std::max(1, static_cast<int>(std::ceil(1 / box.scaleX)));
      const int ny = std::max(1, static_cast<int>(std::ceil(1 / box.scaleY)));
      for (int x = box.x0; x < box.x1; ++x, p += 3) {
        double sum = 0;
        for (int j = 0; j < ny; ++j) {
          // Turns a point inside the page pixel into master coordinates; the final 0.5 is there
          // because GlyphCoverage has pixel centres at whole numbers. With scale 0.25 and gy = 10,
          // row 10 samples master rows 0, 1, 2 and 3.
          const double my = (y + (j + 0.5) / ny - box.gy) / box.scaleY - 0.5;
          for (int i = 0; i < nx; ++i)
            sum += GlyphCoverage(glyph, (x + (i + 0.5) / nx - box.gx) / box.scaleX - 0.5, my);
        }
        const double a = sum / (nx * ny) / 255.0;
        if (a <= 0) continue;
        const uint8_t ink[3] = {box.r, box.g, box.b};
        for (int c = 0; c < 3; ++c) {
          // Half coverage of ink 24 on white gives 255 - 231 * 0.5 = 139.5, rounded to 140. The
          // minimum on the next line lets ink darken a pixel but never lighten one that is already
          // darker.
          const long blended = std::lround(p[c] - (p[c] - ink[c]) * std::min(1.0, a));
          p[c] = static_cast<uint8_t>(std::min<long>(p[c], blended));
        }
      }
    } else if (box.ramp) {
      // One less than the width, so that the last pixel reaches 255. The lower limit of 1 avoids a
      // division by zero for a ramp one pixel wide.
      int span = std::max(1, box.x1 - box.x0 - 1);
      for (int x = box.x0; x < box.x1; ++x, p += 3)
        p[0] = p[1] = p[2] = static_cast<uint8_t>((x - box.x0) * 255 / span);
    } else {
      for (int x = box.x0; x < box.x1; ++x, p += 3) {
        p[0] = box.r;
        p[1] = box.g;
        p[2] = box.b;
      }
    }
  }
}

// The returned pointer stays good while other rows are added, because a map doesn't move its
// entries. RenderRow drops rows only before it starts sampling.
const uint8_t* SyntheticPage::UprightRow(int y) const {
  auto found = uprightRows_.find(y);
  if (found != uprightRows_.end()) return found->second.data();
  std::vector<uint8_t>& row = uprightRows_[y];
  row.resize(static_cast<size_t>(width_) * 3);
  RenderUpright(y, row.data());
  return row.data();
}

void SyntheticPage::RenderRow(int y, uint8_t* rgb) const {
  const size_t bytes = static_cast<size_t>(width_) * 3;
  if (y < 0 || y >= height_) {
    std::memset(rgb, 255, bytes);
    return;
  }
  // Taking the opposite row and later reversing the pixels makes a half turn; either step alone
  // would give a mirror image.
  const int row = options_.upsideDown ? height_ - 1 - y : y;
  // Without skew the row is painted directly, so its pixels aren't softened by resampling.
  if (options_.skewDegrees == 0) {
    RenderUpright(row, rgb);
  } else {
    // The upright page seen through the skew: each pixel from the point it came from
    // (bilinear between the four upright pixels around it).
    const double a = options_.skewDegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = (width_ - 1) / 2.0, cy = (height_ - 1) / 2.0, dy = row - cy;
    // How far the slanted source line rises or falls from its middle, plus 2 rows to spare. A
    // width of 1654 at 1 degree gives about 14.4 + 2 = 16.4 rows.
    const double reach = std::abs(s) * width_ / 2 + 2;
    const int low = static_cast<int>(std::floor(cy + dy * c - reach));
    // Rows above the band this row reaches are no longer needed.
    uprightRows_.erase(uprightRows_.begin(), uprightRows_.lower_bound(low - 1));
    // On an upside-down sheet read from the top, `row` falls, so the line above removes nothing
    // useful. This cap then limits the cache, to 129 rows in the example; clearing it costs
    // repainting but doesn't change the picture.
    if (uprightRows_.size() > static_cast<size_t>(4 * reach + 64)) uprightRows_.clear();
    for (int x = 0; x < width_; ++x) {
      const double dx = x - cx;
      // Turns the output point back to its source. Right of the centre a positive angle reads from
      // higher up, so the content appears turned clockwise.
      const double u = cx + dx * c + dy * s, v = cy - dx * s + dy * c;
      const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
      const double fu = u - u0, fv = v - v0;
      uint8_t* out = rgb + static_cast<size_t>(x) * 3;
      double sum[3] = {0, 0, 0};
      for (int j = 0; j < 2; ++j) {
        const int vy = v0 + j;
        const double wy = j ? fv : 1 - fv;
        // Points beyond the paper count as white, which fills the corners that the skew uncovers.
        const uint8_t* source = vy >= 0 && vy < height_ ? UprightRow(vy) : nullptr;
        for (int i = 0; i < 2; ++i) {
          const int ux = u0 + i;
          const double w = wy * (i ? fu : 1 - fu);
          for (int k = 0; k < 3; ++k)
            sum[k] += w * (source != nullptr && ux >= 0 && ux < width_
                               ? source[static_cast<size_t>(ux) * 3 + static_cast<size_t>(k)]
                               : 255);
        }
      }
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::lround(sum[k]));
    }
  }
  if (options_.upsideDown) {
    // Whole pixels are swapped, not bytes, so red, green and blue keep their order.
    for (int x = 0, z = width_ - 1; x < z; ++x, --z)
      std::swap_ranges(rgb + static_cast<size_t>(x) * 3, rgb + static_cast<size_t>(x) * 3 + 3,
                       rgb + static_cast<size_t>(z) * 3);
  }
  // Specks go by the output row y, not `row`, so they neither turn nor skew with the print and lie
  // on top of it.
  for (const Speck& speck : speckBands_[static_cast<size_t>(y / kBandRows)]) {
    if (y < speck.y || y >= speck.y + speck.size) continue;
    const int end = std::min(width_, speck.x + speck.size);
    for (int x = speck.x; x < end; ++x) std::memset(rgb + static_cast<size_t>(x) * 3, 0, 3);
  }
}

}  // namespace Vscan
