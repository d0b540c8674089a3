// Synthetic A4 pages at 300 dpi: bi-level text pages (sparse and dense, inverted, random
// bits, and an odd width), an 8-bit grey scan and a 24-bit colour scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Image {
  std::string name;
  int width, height;
  int bits, samples;          // 1x1, 8x1 or 8x3
  std::vector<uint8_t> rows;  // packed, 1-bit pixels high bit first, 1 = black
  int RowBytes() const { return (width * bits * samples + 7) / 8; }
};

constexpr int kA4Width = 2480, kA4Height = 3508;

Image TextPage(int width, int height, double density, uint32_t seed);  // density: ink share
Image Inverted(const Image& page);
Image RandomBits(int width, int height, uint32_t seed);
Image GrayScan(int width, int height, uint32_t seed);
Image ColorScan(int width, int height, uint32_t seed);
// A letter: a text block with wide margins, a blank band between paragraphs and an empty
// lower third, as office pages are.
Image LetterPage(int width, int height, uint32_t seed);

// The pages of every benchmark, made once: sparse, dense, inverted and random bi-level,
// the letter, odd widths, grey and colour scans.
const std::vector<Image>& BenchPages();

}  // namespace bench
