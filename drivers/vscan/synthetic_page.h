// A synthetic document page: a frame, a title, paragraphs of text-like word strokes, a
// colour logo, a grey ramp and the page number, the same for the same page at any
// resolution. Rows are rendered on demand, so a 600 dpi colour page never needs to be held
// in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace Vscan {

class SyntheticPage {
 public:
  // `widthMils` x `heightMils` is the paper in 1/1000 inch; `page` (from 1) seeds the text and
  // is printed at the bottom; a back side carries less text.
  SyntheticPage(int widthMils, int heightMils, int xDpi, int yDpi, int page, bool backSide);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Row y of the page as RGB bytes (Width() * 3).
  void RenderRow(int y, uint8_t* rgb) const;

 private:
  struct Box {
    int x0, y0, x1, y1;  // pixels, end exclusive
    uint8_t r, g, b;
    bool ramp;  // grey ramp from black (x0) to white (x1)
  };
  void AddBox(int x0Mils, int y0Mils, int x1Mils, int y1Mils, uint8_t r, uint8_t g, uint8_t b,
              bool ramp = false);
  void AddNumber(int number, int centreXMils, int topMils, int dotMils);

  int width_, height_, xDpi_, yDpi_;
  std::vector<Box> boxes_;
  static constexpr int kBandRows = 32;
  std::vector<std::vector<uint32_t>> bands_;  // boxes touching each band of rows
};

}  // namespace Vscan
