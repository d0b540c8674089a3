#include "drivers/vscan/synthetic_page.h"

#include <algorithm>
#include <cstring>

namespace Vscan {
namespace {

// A small deterministic generator, so a page looks the same in every run.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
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

}  // namespace

SyntheticPage::SyntheticPage(int widthMils, int heightMils, int xDpi, int yDpi, int page,
                             bool backSide)
    : width_(std::max(1, static_cast<int>((static_cast<int64_t>(widthMils) * xDpi + 500) / 1000))),
      height_(
          std::max(1, static_cast<int>((static_cast<int64_t>(heightMils) * yDpi + 500) / 1000))),
      xDpi_(xDpi),
      yDpi_(yDpi) {
  Random random(static_cast<uint32_t>(page) * 2u + (backSide ? 1u : 0u));
  const int margin = 500;
  const int left = margin + 250, right = widthMils - margin - 250;
  const int frame = 20;
  // Frame.
  AddBox(margin, margin, widthMils - margin, margin + frame, 0, 0, 0);
  AddBox(margin, heightMils - margin - frame, widthMils - margin, heightMils - margin, 0, 0, 0);
  AddBox(margin, margin, margin + frame, heightMils - margin, 0, 0, 0);
  AddBox(widthMils - margin - frame, margin, widthMils - margin, heightMils - margin, 0, 0, 0);

  int y = margin + 350;
  if (!backSide) {
    // Title in blue, and a logo of three overlapping colour squares.
    for (int x = left; x < right - 1600;) {
      int w = random.Between(500, 1300);
      AddBox(x, y, std::min(x + w, right - 1600), y + 180, 20, 40, 150);
      x += w + 150;
    }
    const int logo = 500, lx = right - logo - 400, ly = y - 150;
    AddBox(lx, ly, lx + logo, ly + logo, 220, 30, 30);
    AddBox(lx + 200, ly + 150, lx + 200 + logo, ly + 150 + logo, 30, 170, 60);
    AddBox(lx + 400, ly + 300, lx + 400 + logo, ly + 300 + logo, 40, 60, 210);
    y += 900;
  }
  // Paragraphs of word strokes: x-height boxes with an ascender now and then.
  const int lineStep = 220, xHeight = 80;
  const int bottom = heightMils - margin - 900;
  int linesLeft = backSide ? 12 : 1 << 20;
  while (y + lineStep < bottom && linesLeft > 0) {
    int lines = random.Between(4, 9);
    for (int line = 0; line < lines && y + lineStep < bottom && linesLeft > 0;
         ++line, --linesLeft) {
      int end = line == lines - 1 ? left + (right - left) * random.Between(30, 80) / 100 : right;
      for (int x = left + (line == 0 ? 300 : 0); x < end;) {
        int w = std::min(random.Between(150, 900), end - x);
        AddBox(x, y + lineStep - xHeight, x + w, y + lineStep, kInk, kInk, kInk);
        if (random.Next() % 3 == 0) {
          int a = x + random.Between(0, std::max(0, w - 30));
          AddBox(a, y + lineStep - xHeight - 50, a + 30, y + lineStep - xHeight, kInk, kInk, kInk);
        }
        x += w + 90;
      }
      y += lineStep;
    }
    y += lineStep;
  }
  // A grey ramp from black to white, then the page number.
  AddBox(left, bottom + 150, right, bottom + 400, 0, 0, 0, true);
  AddNumber(page, widthMils / 2, heightMils - margin - 380, 30);

  bands_.resize(static_cast<size_t>((height_ + kBandRows - 1) / kBandRows));
  for (uint32_t i = 0; i < boxes_.size(); ++i) {
    const Box& box = boxes_[i];
    for (int band = box.y0 / kBandRows; band <= (box.y1 - 1) / kBandRows; ++band)
      bands_[static_cast<size_t>(band)].push_back(i);
  }
}

void SyntheticPage::AddBox(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                           bool ramp) {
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
  if (box.y1 == box.y0 && box.y0 < height_) ++box.y1;
  if (box.x0 < box.x1 && box.y0 < box.y1) boxes_.push_back(box);
}

void SyntheticPage::AddNumber(int number, int centreX, int top, int dot) {
  char digits[12];
  int count = 0;
  unsigned n = static_cast<unsigned>(number < 0 ? 0 : number);
  do {
    digits[count++] = static_cast<char>(n % 10);
    n /= 10;
  } while (n != 0 && count < 11);
  int advance = dot * 6;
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

void SyntheticPage::RenderRow(int y, uint8_t* rgb) const {
  std::memset(rgb, 255, static_cast<size_t>(width_) * 3);
  if (y < 0 || y >= height_) return;
  for (uint32_t index : bands_[static_cast<size_t>(y / kBandRows)]) {
    const Box& box = boxes_[index];
    if (y < box.y0 || y >= box.y1) continue;
    uint8_t* p = rgb + static_cast<size_t>(box.x0) * 3;
    if (box.ramp) {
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

}  // namespace Vscan
