// One rendering, fully decided before any pixel is touched: the page as it is, the geometry
// (orientation and the two scale axes), how source pixels are sampled, the tone curves, how
// values become bi-level, and how values and the overscan are encoded in the output format.
// The general path and every fast kernel read the same Job, so they agree by construction on
// everything but the loops.
#pragma once

#include <cstdint>
#include <vector>

#include "zeldfltn/zelresult.h"
#include "zelmdln/core/page.h"
#include "zelmdln/core/settings.h"

namespace Zelkit::Mdln {

inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) {
  return -FloorDiv(-a, b);
}

// One scale axis: output pixel X from oriented source positions, scale n/d.
struct Axis {
  int64_t n = 1, d = 1;
  int64_t sourceLength = 0;
  int64_t outputLength = 0;  // round(sourceLength * n / d), halves up, at least 1

  bool Reduces() const { return d > n; }
  // Source positions [*first, *last) that output pixel X covers (0 <= X < outputLength).
  // Enlarging shows one pixel; reducing covers every s with floor(s * n / d) == X (cut at the
  // page's end), and an output pixel whose block starts past the end keeps the last pixel.
  void Span(int64_t x, int64_t* first, int64_t* last) const {
    if (n >= d) {
      *first = FloorDiv(x * d, n);
      *last = *first + 1;
      return;
    }
    *first = CeilDiv(x * d, n);
    *last = CeilDiv((x + 1) * d, n);
    if (*last > sourceLength) *last = sourceLength;
    if (*first >= *last) {
      *first = FloorDiv(x * d, n);
      *last = *first + 1;
    }
  }
};

// Page position of an oriented position: (u, v) = transpose ? (oy, ox) : (ox, oy), then
// x = flipX ? W - 1 - u : u and y = flipY ? H - 1 - v : v.
struct Orientation {
  bool transpose = false, flipX = false, flipY = false;
  static Orientation FromTiff(int value);
};

enum class Source { Bilevel, Gray4, Gray8, Palette4, Palette8, Rgb, Bgr };
enum class Output { Bw1, Gray4, Gray8, Palette4, Palette8, Rgb24, Bgr24 };
enum class PaletteMode { None, IndexCopy, Ramp, Cube };
enum class Decision { None, Cut, Dither, Fixed, Otsu, Sauvola };
enum class BilevelSampling { Subsample, AnyBlack, WhiteShare };

inline int Luminance(int r, int g, int b) {
  return (77 * r + 150 * g + 29 * b + 128) >> 8;
}
inline int Quantize(int v, int levels) {
  return (v * (levels - 1) + 127) / 255;
}
inline int CubeIndex(int r, int g, int b) {
  return Quantize(r, 6) * 36 + Quantize(g, 6) * 6 + Quantize(b, 6);
}
extern const uint8_t kBayer8[8][8];
// Ordered dithering: black when the level is below this at output pixel (x, y).
inline int DitherLevel(int64_t x, int64_t y) {
  return 4 * kBayer8[y & 7][x & 7] + 2;
}

struct Job {
  PageState page;
  Source source = Source::Bilevel;
  int blackBit = 1;               // bi-level sources: the bit value that is black
  bool grayWhiteIsZero = false;   // grey sources: level 0 is white
  std::vector<Rgb> sourceColors;  // palette sources: 2^bits colours, missing ones black

  Orientation orientation;
  Axis x, y;  // output X from oriented x, output Y from oriented y

  Output output = Output::Bw1;
  int outputBits = 1;
  PaletteMode paletteMode = PaletteMode::None;
  std::vector<Rgb> outputPalette;  // what a palette fill gives (palette outputs)

  bool invertOutput = false;  // the `invertion` argument: output polarity
  bool invertImage = false;   // TAG_INVERT: the negative of the page
  bool average = false;       // non-bi-level sources: average spans
  BilevelSampling bilevel = BilevelSampling::Subsample;
  Decision decision = Decision::None;
  int fixedLevel = 128;
  int otsuLevel = 128;
  double sauvolaK = 0.34;
  int sauvolaRadius = 15;

  bool neutralTone = true;  // the tone curves are the identity
  uint8_t toneR[256], toneG[256], toneB[256], toneY[256];

  // Overscan in output form: a bit, level or index (1, 4, 8 bits) or three bytes.
  uint8_t overscanCode = 0;
  uint8_t overscanBytes[3] = {0, 0, 0};

  bool fastKernels = true;
  int threads = 1;  // for the bands of a large rendering

  int64_t OutputWidth() const { return x.outputLength; }
  int64_t OutputHeight() const { return y.outputLength; }
  bool Decides() const { return decision != Decision::None; }
  bool ColorOutput() const {
    return output == Output::Rgb24 || output == Output::Bgr24 || paletteMode == PaletteMode::Cube;
  }

  // Output code of a bi-level result (after the image inversion) for 1, 4 and 8-bit outputs.
  uint8_t EncodeBlack(bool black) const {
    if (output == Output::Bw1) return static_cast<uint8_t>(black != invertOutput);
    return EncodeLevel(black ? 0 : 255);
  }
  // Output code of a grey level (after tone and image inversion) for 4 and 8-bit outputs.
  uint8_t EncodeLevel(int v) const {
    switch (output) {
      case Output::Gray8:
        return static_cast<uint8_t>(invertOutput ? 255 - v : v);
      case Output::Gray4: {
        const int q = Quantize(v, 16);
        return static_cast<uint8_t>(invertOutput ? 15 - q : q);
      }
      case Output::Palette4:
      case Output::Palette8:
        if (paletteMode == PaletteMode::Cube) return static_cast<uint8_t>(CubeIndex(v, v, v));
        return static_cast<uint8_t>(Quantize(v, 1 << outputBits));
      default:
        return 0;
    }
  }
};

// Checks the page, settings and format and fills the job. Codes: ZEL_ERR_NOTREADY (page
// without data, unless only the palette is wanted), ZEL_ERR_COLOR (format or page layout),
// ZEL_ERR_PARAM (settings), ZEL_ERR_IMAGETOOWIDE (output beyond 32-bit coordinates).
ZELRESULT BuildJob(const Page& pageObject, const PageState& page, const RenderSettings& settings,
                   int32_t code, bool invertion, bool paletteOnly, Job* job);

}  // namespace Zelkit::Mdln
