// The general rendering path: every source, output, orientation, scale and option, one output
// pixel at a time through the job's rules. Fast kernels must give exactly these pixels.
#include "zelmdln/render/general.h"

#include <cstring>
#include <optional>
#include <vector>

#include "zelmdln/render/sample.h"
#include "zelmdln/render/threshold.h"

namespace Zelkit::Mdln {
namespace {

// Just one field is filled for a job: the index for palette copies, otherwise the level or the
// colour by ColorSource.
struct Sample {
  int level = 0;  // grey-like sources: the raw visual level
  Rgb color{};    // colour sources
  int index = 0;  // palette index copies
};

// These four must stay the sources that reach the default branch of SampleSpan, since callers use
// this answer to choose between color and level.
bool ColorSource(Source s) {
  return s == Source::Palette4 || s == Source::Palette8 || s == Source::Rgb || s == Source::Bgr;
}

// The spans are half open and lie in the turned picture, before the mapping to page coordinates.
// Without averaging, the pixel at the span's first corner stands for all of it.
Sample SampleSpan(const Job& j, int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
  Sample s;
  int64_t px, py;
  ToPage(j, xa, ya, &px, &py);
  const bool single = xb - xa == 1 && yb - ya == 1;
  // Indices are taken from one pixel even when reducing, because the mean of two indices would
  // name an unrelated colour.
  if (j.paletteMode == PaletteMode::IndexCopy) {
    s.index = RawSample(j, px, py);
    return s;
  }
  switch (j.source) {
    case Source::Bilevel: {
      if (single || j.bilevel == BilevelSampling::Subsample) {
        s.level = IsBlack(j, px, py) ? 0 : 255;
        return s;
      }
      const PageBox box = ToPageBox(j, xa, xb, ya, yb);
      int64_t black = 0;
      for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) black += IsBlack(j, x, y);
      const int64_t area = (box.x1 - box.x0) * (box.y1 - box.y0);
      // A single black pixel blackens the whole span, which keeps thin lines when reducing.
      if (j.bilevel == BilevelSampling::AnyBlack) {
        s.level = black ? 0 : 255;
      } else {
        // The white share of 255, rounded to nearest: one black pixel of four gives (510 * 3 + 4)
        // / 8 = 191.
        s.level = static_cast<int>((510 * (area - black) + area) / (2 * area));
      }
      return s;
    }
    case Source::Gray4:
    case Source::Gray8: {
      if (single || !j.average) {
        s.level = GrayLevel(j, px, py);
        return s;
      }
      const PageBox box = ToPageBox(j, xa, xb, ya, yb);
      int64_t sum = 0;
      for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) sum += GrayLevel(j, x, y);
      const int64_t area = (box.x1 - box.x0) * (box.y1 - box.y0);
      // Doubling both sides rounds the mean to nearest with halves up: levels 2 and 3 give (10 +
      // 2) / 4 = 3.
      s.level = static_cast<int>((2 * sum + area) / (2 * area));
      return s;
    }
    default: {
      if (single || !j.average) {
        s.color = Color(j, px, py);
        return s;
      }
      // Palette sources are averaged here as looked-up colours, before any tone curve is applied.
      const PageBox box = ToPageBox(j, xa, xb, ya, yb);
      int64_t r = 0, g = 0, b = 0;
      for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
          const Rgb c = Color(j, x, y);
          r += c.r;
          g += c.g;
          b += c.b;
        }
      const int64_t area = (box.x1 - box.x0) * (box.y1 - box.y0);
      s.color = {static_cast<uint8_t>((2 * r + area) / (2 * area)),
                 static_cast<uint8_t>((2 * g + area) / (2 * area)),
                 static_cast<uint8_t>((2 * b + area) / (2 * area))};
      return s;
    }
  }
}

// Expects one code per pixel, or three bytes per pixel for 24 bits. The packed depths clear the
// row first because pixels are ORed in, which also leaves the unused bits of the last byte zero.
void PackRow(const Job& j, const std::vector<uint8_t>& codes, int64_t width, uint8_t* row) {
  switch (j.outputBits) {
    case 1:
      std::memset(row, 0, static_cast<size_t>((width + 7) / 8));
      // The leftmost pixel takes the highest bit: pixel 9 sets 0x40 in byte 1.
      for (int64_t i = 0; i < width; ++i)
        if (codes[i]) row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      break;
    case 4:
      std::memset(row, 0, static_cast<size_t>((width + 1) / 2));
      // Even pixels take the high half of the byte. Codes must stay below 16, or an odd pixel
      // would spill into its neighbour.
      for (int64_t i = 0; i < width; ++i)
        row[i >> 1] |= static_cast<uint8_t>(codes[i] << ((i & 1) ? 0 : 4));
      break;
    case 8:
      std::memcpy(row, codes.data(), static_cast<size_t>(width));
      break;
    default:
      std::memcpy(row, codes.data(), static_cast<size_t>(3 * width));
      break;
  }
}

// Whether a sample becomes black: its toned (or, for the page-wide and local thresholds, raw)
// level against the decision's level; (cx, cy) is the sample's centre for the local threshold.
bool IsBlack(const Job& j, const Sample& s, bool colorSource, int64_t outX, int64_t outY,
             SauvolaWindows* windows, int64_t cx, int64_t cy) {
  int raw, toned;
  if (colorSource) {
    raw = Luminance(s.color.r, s.color.g, s.color.b);
    toned = Luminance(j.toneR[s.color.r], j.toneG[s.color.g], j.toneB[s.color.b]);
  } else {
    raw = s.level;
    toned = j.toneY[s.level];
  }
  bool black = false;
  switch (j.decision) {
    case Decision::Cut:
      // All comparisons are strict, so a level equal to the threshold stays white; here 127 is
      // black and 128 white.
      black = toned < 128;
      break;
    case Decision::Dither:
      black = toned < DitherLevel(outX, outY);
      break;
    case Decision::Fixed:
      black = toned < j.fixedLevel;
      break;
    case Decision::Otsu:
      // Levels end at 255, so a threshold of 0 makes nothing black and 256 makes everything black.
      black = raw < j.otsuLevel;
      break;
    case Decision::Sauvola:
      black = raw < windows->Level(cx, cy);
      break;
    case Decision::None:
      break;
  }
  // Inversion turns the finished decision round, so thresholds are compared with the picture as it
  // was before inversion.
  return black != j.invertImage;
}

// A sample's code in a colour output: three bytes in the output's order, or a cube index.
void EncodeColor(const Job& j, const Sample& s, bool colorSource, uint8_t flip, uint8_t* code) {
  // A grey level runs through all three curves, so differing channel settings tint it.
  Rgb c = colorSource ? Rgb{j.toneR[s.color.r], j.toneG[s.color.g], j.toneB[s.color.b]}
                      : Rgb{j.toneR[s.level], j.toneG[s.level], j.toneB[s.level]};
  if (j.invertImage)
    c = {static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g),
         static_cast<uint8_t>(255 - c.b)};
  if (j.output == Output::Rgb24) {
    // XOR with 0xFF equals 255 - v and XOR with 0 changes nothing, so one expression serves both
    // polarities.
    code[0] = c.r ^ flip;
    code[1] = c.g ^ flip;
    code[2] = c.b ^ flip;
  } else if (j.output == Output::Bgr24) {
    code[0] = c.b ^ flip;
    code[1] = c.g ^ flip;
    code[2] = c.r ^ flip;
  } else {
    code[0] = static_cast<uint8_t>(CubeIndex(c.r, c.g, c.b));
  }
}

}  // namespace

// Works row by row: sample, code, pack, commit. The branches in the pixel loop are tried in order,
// index copy, then decision, then colour, and what is left becomes grey. Sink rows count from 0 at
// region.y0, while dithering uses absolute output positions, so that separately rendered bands
// join without a seam.
void RenderGeneral(const Job& j, const Region& region, RegionSink& sink) {
  const int64_t width = region.Width();
  std::vector<int64_t> xa(static_cast<size_t>(width)), xb(static_cast<size_t>(width));
  // The column spans are the same for each row, so they are worked out once.
  for (int64_t i = 0; i < width; ++i) j.x.Span(region.x0 + i, &xa[i], &xb[i]);
  std::vector<uint8_t> codes(static_cast<size_t>(width * (j.outputBits == 24 ? 3 : 1)));
  std::optional<SauvolaWindows> windows;
  if (j.decision == Decision::Sauvola) {
    // The windows are set up for the range of sample centres from the first to the last column, so
    // the region must be at least one pixel wide here.
    windows.emplace(j, (xa.front() + xb.front() - 1) / 2, (xa.back() + xb.back() - 1) / 2);
  }
  const bool colorSource = ColorSource(j.source);
  const uint8_t flip = j.invertOutput ? 0xFF : 0;

  for (int64_t k = 0; k < region.Height(); ++k) {
    const int64_t outY = region.y0 + k;
    int64_t ya, yb;
    j.y.Span(outY, &ya, &yb);
    for (int64_t i = 0; i < width; ++i) {
      const int64_t outX = region.x0 + i;
      const Sample s = SampleSpan(j, xa[i], xb[i], ya, yb);
      if (j.paletteMode == PaletteMode::IndexCopy) {
        // Tone and image inversion are skipped because the output palette already contains them.
        codes[i] = static_cast<uint8_t>(s.index);
        continue;
      }
      if (j.Decides()) {
        // An even span has no middle pixel and takes the lower one: 4 to 8 gives (4 + 8 - 1) / 2 =
        // 5.
        const int64_t cx = (xa[i] + xb[i] - 1) / 2, cy = (ya + yb - 1) / 2;
        const bool black =
            IsBlack(j, s, colorSource, outX, outY, windows ? &*windows : nullptr, cx, cy);
        if (j.outputBits == 24) {
          const uint8_t v = static_cast<uint8_t>((black ? 0 : 255) ^ flip);
          codes[3 * i] = codes[3 * i + 1] = codes[3 * i + 2] = v;
        } else {
          codes[i] = j.EncodeBlack(black);
        }
        continue;
      }
      if (j.ColorOutput()) {
        EncodeColor(j, s, colorSource, flip,
                    &codes[static_cast<size_t>(i) *
                           (j.output == Output::Rgb24 || j.output == Output::Bgr24 ? 3 : 1)]);
        continue;
      }
      // Colours are toned per channel before the luminance is taken, and the image inversion
      // follows the tone.
      int v = colorSource ? Luminance(j.toneR[s.color.r], j.toneG[s.color.g], j.toneB[s.color.b])
                          : j.toneY[s.level];
      if (j.invertImage) v = 255 - v;
      codes[i] = j.EncodeLevel(v);
    }
    PackRow(j, codes, width, sink.Row(k));
    // A row is committed only after it has been packed completely.
    sink.Commit(k);
  }
}

}  // namespace Zelkit::Mdln
