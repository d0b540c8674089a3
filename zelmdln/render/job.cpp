/*
 * Turns a page's state, the settings and an output code into the Job that the renderers read.
 * BuildJob drives the helpers, and their order matters: source and output formats come first, then
 * axes, tone curves and the black-or-white decision, then the palette, which depends on all of
 * these, and last the overscan code, which may search that palette. The first error ends the work
 * and leaves the job partly filled. The only state kept between calls is a small tone curve cache
 * per thread.
 */
#include "zelmdln/render/job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelmdln/render/pool.h"
#include "zelmdln/render/threshold.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Mdln {

// Each value from 0 to 63 stands here exactly once, so the dither thresholds are spread evenly
// over a tile of 8 by 8 pixels.
const uint8_t kBayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                               {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                               {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                               {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The values are transpose, flipX, flipY, with the flips along the page's own axes. Orientation 6
// transposes and flips y, so output pixel (x, y) shows page column y and row height - 1 - x, a
// quarter turn clockwise. Unknown values count as unturned here, but BuildJob refuses them
// beforehand.
Orientation Orientation::FromTiff(int value) {
  switch (value) {
    case 2:
      return {false, true, false};
    case 3:
      return {false, true, true};
    case 4:
      return {false, false, true};
    case 5:
      return {true, false, false};
    case 6:
      return {true, false, true};
    case 7:
      return {true, true, true};
    case 8:
      return {true, true, false};
    default:
      return {false, false, false};
  }
}

namespace {

// Contrast c scales around the middle by 2^((c - 127) / 32), brightness b adds (b - 127) * 2.
void BuildTone(uint8_t* curve, int contrast, int brightness) {
  if (contrast == 127 && brightness == 127) {  // the neutral setting: the identity
    for (int v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(v);
    return;
  }
  // Renderings in bands ask for the same curve over and over.
  thread_local int lastContrast = -1, lastBrightness = -1;
  // Being local to the thread, the cache needs no lock. It holds just the last pair of settings,
  // so the second and third channel profit when all three are set alike.
  thread_local uint8_t last[256];
  if (contrast == lastContrast && brightness == lastBrightness) {
    std::memcpy(curve, last, 256);
    return;
  }
  const double factor = std::exp2((contrast - 127) / 32.0);
  for (int v = 0; v < 256; ++v) {
    // Contrast 159 gives the factor 2 and brightness 137 adds 20, so v = 138 becomes 10 * 2 + 128
    // + 20 = 168. Contrast pivots on 128, and the clamp after rounding catches what leaves 0 to
    // 255.
    const double t = (v - 128) * factor + 128 + (brightness - 127) * 2;
    curve[v] = static_cast<uint8_t>(std::clamp<long>(std::lround(t), 0, 255));
  }
  std::memcpy(last, curve, 256);
  lastContrast = contrast, lastBrightness = brightness;
}

ZELRESULT SourceOf(const PageState& page, Job* job) {
  const int bits = page.layout.bitsPerSample;
  const int samples = page.layout.samplesPerPixel;
  const int photometric = page.photometric;
  if (samples == 1 && bits == 1) {
    job->source = Source::Bilevel;
    // The sample value that means black. Any photometric other than black-is-zero is read as 1 for
    // black.
    job->blackBit = photometric == ZELM_PHOTOMETRIC_BLACKISZERO ? 0 : 1;
    return ZEL_SUCCESS;
  }
  if (samples == 1 && (bits == 4 || bits == 8)) {
    if (photometric == ZELM_PHOTOMETRIC_PALETTE) {
      job->source = bits == 4 ? Source::Palette4 : Source::Palette8;
      const int count = 1 << bits;
      // The table has a colour for every index a sample can hold; entries beyond a shorter
      // colormap stay black.
      job->sourceColors.assign(static_cast<size_t>(count), Rgb{0, 0, 0});
      // A palette page without a colormap is shown as an even grey ramp: with 4 bits the step is
      // 17, so index 5 becomes 85.
      if (page.colormap.empty()) {
        for (int i = 0; i < count; ++i) {
          const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
          job->sourceColors[i] = {v, v, v};
        }
      } else {
        std::copy(page.colormap.begin(), page.colormap.end(), job->sourceColors.begin());
      }
      return ZEL_SUCCESS;
    }
    job->source = bits == 4 ? Source::Gray4 : Source::Gray8;
    job->grayWhiteIsZero = photometric == ZELM_PHOTOMETRIC_WHITEISZERO;
    return ZEL_SUCCESS;
  }
  if (samples == 3 && bits == 8) {
    // Three samples of 8 bits count as RGB unless the page says BGR, whatever else its photometric
    // is.
    job->source = photometric == ZELM_PHOTOMETRIC_BGR ? Source::Bgr : Source::Rgb;
    return ZEL_SUCCESS;
  }
  return ZEL_ERR_COLOR;
}

ZELRESULT OutputOf(int32_t code, Job* job) {
  // The flag bits outside the mask are dropped before the comparison, so the palette constants
  // must be masked in their labels as well.
  switch (code & ZELM_COLOR_CODE_MASK) {
    case ZELM_COLOR_BW1:
      job->output = Output::Bw1;
      job->outputBits = 1;
      break;
    case ZELM_COLOR_GRAY4:
      job->output = Output::Gray4;
      job->outputBits = 4;
      break;
    case ZELM_COLOR_PALETTE4& ZELM_COLOR_CODE_MASK:
      job->output = Output::Palette4;
      job->outputBits = 4;
      break;
    case ZELM_COLOR_GRAY8:
      job->output = Output::Gray8;
      job->outputBits = 8;
      break;
    case ZELM_COLOR_PALETTE8& ZELM_COLOR_CODE_MASK:
      job->output = Output::Palette8;
      job->outputBits = 8;
      break;
    case ZELM_COLOR_RGB24:
      job->output = Output::Rgb24;
      job->outputBits = 24;
      break;
    case ZELM_COLOR_BGR24:
      job->output = Output::Bgr24;
      job->outputBits = 24;
      break;
    default:
      return ZEL_ERR_COLOR;
  }
  return ZEL_SUCCESS;
}

int SourceBits(Source s) {
  switch (s) {
    case Source::Bilevel:
      return 1;
    case Source::Gray4:
    case Source::Palette4:
      return 4;
    case Source::Gray8:
    case Source::Palette8:
      return 8;
    default:
      return 24;
  }
}

// Bi-level pages report false because their reduction is chosen separately through
// BilevelSampling.
bool AverageFlag(Source s, int scaling) {
  switch (s) {
    case Source::Gray4:
      return scaling & TAG_SCALING_GRAY4_AVE;
    case Source::Gray8:
      return scaling & TAG_SCALING_GRAY8_AVE;
    case Source::Palette4:
      return scaling & TAG_SCALING_PALETTE4_AVE;
    case Source::Palette8:
      return scaling & TAG_SCALING_PALETTE8_AVE;
    case Source::Rgb:
    case Source::Bgr:
      return scaling & TAG_SCALING_COLOR_AVE;
    default:
      return false;
  }
}

// Tone first, then inversion, the same order as in the general renderer, so a copied index shows
// the colour that rendering its pixel to 24 bits would give.
Rgb Toned(const Job& job, Rgb c) {
  Rgb t{job.toneR[c.r], job.toneG[c.g], job.toneB[c.b]};
  if (job.invertImage)
    t = {static_cast<uint8_t>(255 - t.r), static_cast<uint8_t>(255 - t.g),
         static_cast<uint8_t>(255 - t.b)};
  return t;
}

// Chooses how codes relate to colours and lists the colours to match. Entries are appended, so the
// job must arrive with an empty palette, and the tone curves, invertImage and the decision must be
// set already.
void BuildPalette(const PageState& page, Job* job) {
  const bool paletteSource = job->source == Source::Palette4 || job->source == Source::Palette8;
  // Indices can be copied only if they fit: a 4-bit palette goes into 4 or 8 bits, but an 8-bit
  // one into 4 bits falls through to the grey ramp.
  if (paletteSource && SourceBits(job->source) <= job->outputBits && !job->Decides()) {
    job->paletteMode = PaletteMode::IndexCopy;
    // Only the colormap's real entries are handed out, not the black filling behind them.
    const size_t count = page.colormap.empty() ? job->sourceColors.size() : page.colormap.size();
    for (size_t i = 0; i < count; ++i)
      job->outputPalette.push_back(Toned(*job, job->sourceColors[i]));
    return;
  }
  if (job->output == Output::Palette8 && !job->Decides() &&
      (job->source == Source::Rgb || job->source == Source::Bgr)) {
    job->paletteMode = PaletteMode::Cube;
    // Six steps of 51 per channel make 216 colours. The loop order puts (r, g, b) at 36r + 6g + b,
    // for example (1, 2, 3) at 51, and must agree with CubeIndex.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          job->outputPalette.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                        static_cast<uint8_t>(b * 51)});
    return;
  }
  // All remaining cases use even greys from black to white, 16 or 256 of them by output depth.
  job->paletteMode = PaletteMode::Ramp;
  const int count = 1 << job->outputBits;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
    job->outputPalette.push_back({v, v, v});
  }
}

// The colour has red in its lowest byte. Its three bytes are stored for the 24-bit outputs and a
// single code for the others; tone curves and image inversion do not touch it.
void EncodeOverscan(uint32_t colorRef, Job* job) {
  const Rgb c{static_cast<uint8_t>(colorRef & 0xFF), static_cast<uint8_t>((colorRef >> 8) & 0xFF),
              static_cast<uint8_t>((colorRef >> 16) & 0xFF)};
  const int lum = Luminance(c.r, c.g, c.b);
  job->overscanBytes[0] = c.r;
  job->overscanBytes[1] = c.g;
  job->overscanBytes[2] = c.b;
  switch (job->output) {
    case Output::Bw1:
      // Dark colours give code 1, unless the output polarity is inverted.
      job->overscanCode = (lum < 128) != job->invertOutput;
      break;
    case Output::Gray4:
      job->overscanCode = static_cast<uint8_t>(Quantize(lum, 16));
      break;
    case Output::Gray8:
      job->overscanCode = static_cast<uint8_t>(lum);
      break;
    case Output::Palette4:
    case Output::Palette8:
      if (job->paletteMode == PaletteMode::Cube) {
        job->overscanCode = static_cast<uint8_t>(CubeIndex(c.r, c.g, c.b));
      } else if (job->paletteMode == PaletteMode::Ramp) {
        job->overscanCode = static_cast<uint8_t>(Quantize(lum, 1 << job->outputBits));
      } else {
        // With copied indices the overscan must use a colour the palette has, so the nearest by
        // squared distance is taken. -1 means none seen yet, and on a tie the lower index wins.
        long best = -1;
        for (size_t i = 0; i < job->outputPalette.size(); ++i) {
          const Rgb& p = job->outputPalette[i];
          const long d =
              (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
          if (best < 0 || d < best) {
            best = d;
            job->overscanCode = static_cast<uint8_t>(i);
          }
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

ZELRESULT BuildJob(const Page& pageObject, const PageState& page, const RenderSettings& s,
                   int32_t code, bool invertion, bool paletteOnly, Job* job) {
  // An unfinished page is accepted when only the palette is wanted, as that needs no pixels.
  if (!page.ended && !paletteOnly) return ZEL_ERR_NOTREADY;
  job->page = page;
  if (ZELRESULT r = SourceOf(page, job); r < 0) return r;
  if (ZELRESULT r = OutputOf(code, job); r < 0) return r;
  if (s.orientation < 1 || s.orientation > 8) return ZEL_ERR_PARAM;
  if (s.ScaleXNum() == 0 || s.ScaleXDen() == 0 || s.ScaleYNum() == 0 || s.ScaleYDen() == 0)
    return ZEL_ERR_PARAM;

  job->orientation = Orientation::FromTiff(s.orientation);
  const int64_t w = page.layout.width, h = page.layout.height;
  // The axes belong to the output, so in the transposed orientations x runs along the page's
  // height and y along its width.
  job->x = {s.ScaleXNum(), s.ScaleXDen(), job->orientation.transpose ? h : w, 0};
  job->y = {s.ScaleYNum(), s.ScaleYDen(), job->orientation.transpose ? w : h, 0};
  for (Axis* a : {&job->x, &job->y}) {
    // Edges round to the nearest pixel, halves up, as the framework scales rectangles.
    a->outputLength = FloorDiv(2 * a->sourceLength * a->n + a->d, 2 * a->d);
    // A strong reduction would make the page vanish: 10 pixels at 1/100 give floor(120 / 200) = 0.
    // One pixel is kept, while an empty page stays empty.
    if (a->sourceLength > 0 && a->outputLength == 0) a->outputLength = 1;
    if (a->outputLength > INT32_MAX) return ZEL_ERR_IMAGETOOWIDE;
  }

  job->invertOutput = invertion;
  job->invertImage = s.invert != 0;
  job->fastKernels = s.fastKernels != 0;
  job->threads = s.threads > 0 ? s.threads : DefaultThreads();
  job->average = AverageFlag(job->source, s.scaling);
  // A reduced 1-bit output can only keep or drop black, whereas deeper outputs can show the share
  // of white as a grey level.
  if (job->output == Output::Bw1)
    job->bilevel =
        (s.scaling & TAG_SCALING_BINARY) ? BilevelSampling::AnyBlack : BilevelSampling::Subsample;
  else
    job->bilevel = (s.scaling & TAG_SCALING_BINARY_TO_GRAY4) ? BilevelSampling::WhiteShare
                                                             : BilevelSampling::Subsample;

  BuildTone(job->toneR, s.contrast[0], s.brightness[0]);
  BuildTone(job->toneG, s.contrast[1], s.brightness[1]);
  BuildTone(job->toneB, s.contrast[2], s.brightness[2]);
  job->neutralTone = true;
  const bool neutral = s.contrast[0] == 127 && s.contrast[1] == 127 && s.contrast[2] == 127 &&
                       s.brightness[0] == 127 && s.brightness[1] == 127 && s.brightness[2] == 127;
  // Of these two loops just one runs, depending on neutral.
  for (int v = 0; neutral && v < 256; ++v)
    job->toneY[v] = static_cast<uint8_t>(v);  // the luminance of (v, v, v) is v
  for (int v = 0; !neutral && v < 256; ++v) {
    job->toneY[v] = static_cast<uint8_t>(Luminance(job->toneR[v], job->toneG[v], job->toneB[v]));
    // A single changed entry in one channel is enough to lose the neutral mark.
    if (job->toneR[v] != v || job->toneG[v] != v || job->toneB[v] != v) job->neutralTone = false;
  }

  const int parameter = s.ThresholdParameter();
  switch (s.thresholdType) {
    case ZELM_THRESHOLD_FIXED:
      job->decision = Decision::Fixed;
      // A parameter outside 1 to 255 falls back to the middle level, 128.
      job->fixedLevel = parameter >= 1 && parameter <= 255 ? parameter : 128;
      break;
    case ZELM_THRESHOLD_OTSU:
      job->decision = Decision::Otsu;
      // The level comes from the page's pixels, so it is left out for a palette request on an
      // unfinished page. The parameter is added as a shift, and clamping to 256 rather than 255
      // keeps an all-black result possible.
      if (page.ended) {
        // In 64 bits: a shift near either end of int32 would overflow the sum.
        job->otsuLevel = static_cast<int>(
            std::clamp<int64_t>(int64_t{OtsuLevel(pageObject, *job)} + parameter, 0, 256));
      }
      break;
    case ZELM_THRESHOLD_SAUVOLA:
      job->decision = Decision::Sauvola;
      // The parameter packs two bytes: the lowest is k in hundredths, the next the radius, and
      // zero in either selects its default. 20 * 256 + 50 = 5170 means radius 20 and k = 0.5.
      job->sauvolaK = (parameter & 255) == 0 ? 0.34 : (parameter & 255) / 100.0;
      job->sauvolaRadius = ((parameter >> 8) & 255) == 0 ? 15 : (parameter >> 8) & 255;
      break;
    case ZELM_THRESHOLD_NONE:
      // Without a threshold only the 1-bit output needs a decision. Dithering is kept for sources
      // with more than two levels.
      if (job->output == Output::Bw1) {
        job->decision =
            (s.dither != 0 && job->source != Source::Bilevel) ? Decision::Dither : Decision::Cut;
      }
      break;
    default:
      return ZEL_ERR_PARAM;
  }

  // This must come before the overscan, whose code depends on the palette mode and perhaps on the
  // entries.
  if (job->output == Output::Palette4 || job->output == Output::Palette8) BuildPalette(page, job);
  EncodeOverscan(s.overscan, job);
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::Mdln
