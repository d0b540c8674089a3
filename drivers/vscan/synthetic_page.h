// A synthetic document page: a frame, a title, paragraphs of real words printed in the
// built-in font, a colour logo, a grey ramp and the page number, the same for the same page at
// any resolution. A sheet may be skewed, fed upside down and spotted with specks, and a back
// side may be blank, so that page filters can be checked against a known truth (Words()).
// Rows are rendered on demand, so a 600 dpi colour page never needs to be held in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vscan {

// How the sheet went through the virtual scanner.
struct SheetOptions {
  double skewDegrees = 0;   // the content turned clockwise on the page by this angle
  bool upsideDown = false;  // fed head first: the page turned by 180 degrees
  int specksPerSquareInch = 0;
  bool blank = false;  // nothing printed (the back of a one-sided sheet)
};

// A printed word and its ink box on the upright, unskewed page.
struct PrintedWord {
  std::string text;
  int x0, y0, x1, y1;  // pixels, end exclusive
};

class SyntheticPage {
 public:
  // `widthMils` x `heightMils` is the paper in 1/1000 inch; `page` (from 1) seeds the text and
  // is printed at the bottom; a back side carries less text.
  SyntheticPage(int widthMils, int heightMils, int xDpi, int yDpi, int page, bool backSide,
                const SheetOptions& options = {});

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Row y of the page as RGB bytes (Width() * 3). Rows may be asked for in any order.
  void RenderRow(int y, uint8_t* rgb) const;
  // The words printed on the page, in reading order.
  const std::vector<PrintedWord>& Words() const { return words_; }

 private:
  struct Box {
    int x0, y0, x1, y1;  // pixels, end exclusive
    uint8_t r, g, b;
    bool ramp;       // grey ramp from black (x0) to white (x1)
    int glyph = -1;  // a glyph of the font drawn over the box, or a filled box
    double gx = 0, gy = 0, scaleX = 1, scaleY = 1;  // glyph origin (pixels) and master scale
  };
  void LayOutSheet(int widthMils, int heightMils, int page, bool backSide);
  void IndexBoxesByBand();
  void ScatterSpecks(int widthMils, int heightMils, int page, bool backSide);
  void AddBox(int x0Mils, int y0Mils, int x1Mils, int y1Mils, uint8_t r, uint8_t g, uint8_t b,
              bool ramp = false);
  void AddNumber(int number, int centreXMils, int topMils, int dotMils);
  // Prints words from `left` to `right` (mils) starting at baseline `baseline` with a font of
  // `points`, wrapping lines; the baseline after the last line.
  int AddText(const std::vector<std::string>& words, int left, int right, int baseline,
              double points, int lineMils, uint8_t ink[3], int maxLines);
  double WordWidthMils(const std::string& word, double points) const;
  void AddWord(const std::string& word, int xMils, int baselineMils, double points,
               const uint8_t ink[3]);
  void RenderUpright(int y, uint8_t* rgb) const;
  const uint8_t* UprightRow(int y) const;

  int width_, height_, xDpi_, yDpi_;
  SheetOptions options_;
  std::vector<Box> boxes_;
  std::vector<PrintedWord> words_;
  static constexpr int kBandRows = 32;
  std::vector<std::vector<uint32_t>> bands_;  // boxes touching each band of rows
  struct Speck {
    int x, y, size;
  };
  std::vector<std::vector<Speck>> speckBands_;
  mutable std::map<int, std::vector<uint8_t>> uprightRows_;  // for skewed sheets
};

}  // namespace Vscan
