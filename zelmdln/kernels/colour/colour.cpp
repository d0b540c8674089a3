// 24-bit pages to grey or 1 bit at scale 1: the luminance of the toned channels from three
// weighted lookup tables, then the level table.
#include "zelmdln/kernels/colour/colour.h"

#include <cstring>

#include "zelmdln/kernels/common.h"

namespace Zelkit::Mdln {
namespace {

// Accepts the whole region or nothing: the empty `none` turns the job down. The limit of 8 output
// bits is there because RenderRows looks its codes up in a table of bytes.
Region Fit(const Job& j, const Region& r) {
  const Region none{0, 0, 0, 0};
  if ((j.source != Source::Rgb && j.source != Source::Bgr) || !IsIdentity(j.orientation) ||
      !IsOneToOne(j.x) || !IsOneToOne(j.y) || !HasLevelCodes(j) || j.outputBits > 8)
    return none;
  // The Otsu level is on raw luminance, the tables give toned luminance.
  if (j.decision == Decision::Otsu && !j.neutralTone) return none;
  return r;
}

template <int Bits>
void RenderRows(const Job& j, const Region& r, RegionSink& sink) {
  uint8_t codes[256];
  // The index is the luminance of channels that already went through toneR, toneG and toneB, so
  // LevelCode must not apply toneY on top.
  LevelCodes(j, codes, /*alreadyToned=*/true);
  // Luminance(toned r, g, b) = (77 R + 150 G + 29 B + 128) >> 8 with the weights folded in.
  uint32_t first[256], second[256], third[256];
  const bool bgr = j.source == Source::Bgr;
  for (int v = 0; v < 256; ++v) {
    const uint32_t red = 77u * j.toneR[v], green = 150u * j.toneG[v], blue = 29u * j.toneB[v];
    // The rounding 128 sits in this table alone, so each pixel's sum gets it exactly once. The
    // weights add up to 256, so the largest sum is 255 * 256 + 128 = 65408, which shifts down to
    // 255 and stays inside `codes`.
    first[v] = (bgr ? blue : red) + 128;
    second[v] = green;
    third[v] = bgr ? red : blue;
  }
  const int64_t width = r.Width();
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* p = j.page.Row(r.y0 + row) + 3 * r.x0;
    uint8_t* out = sink.Row(row);
    if (Bits == 8) {
      for (int64_t i = 0; i < width; ++i, p += 3)
        out[i] = codes[(first[p[0]] + second[p[1]] + third[p[2]]) >> 8];
    } else if (Bits == 4) {
      // The even pixel assigns its byte, clearing what the row held, and the odd one then ORs into
      // the low half, so pixels must go left to right. With width 5 the third byte keeps a low
      // half of 0.
      for (int64_t i = 0; i < width; ++i, p += 3) {
        const uint8_t c = codes[(first[p[0]] + second[p[1]] + third[p[2]]) >> 8];
        if (i & 1)
          out[i >> 1] |= c;
        else
          out[i >> 1] = static_cast<uint8_t>(c << 4);
      }
    } else {
      // Pixels are only ORed in below, so the row must start at zero. Pixel 10 lands in byte 1,
      // shifted left by 5.
      std::memset(out, 0, static_cast<size_t>((width + 7) / 8));
      for (int64_t i = 0; i < width; ++i, p += 3)
        out[i >> 3] |= static_cast<uint8_t>(codes[(first[p[0]] + second[p[1]] + third[p[2]]) >> 8]
                                            << (7 - (i & 7)));
    }
    sink.Commit(row);
  }
}

// Any depth other than 8 or 4 is packed as one bit per pixel.
void Render(const Job& j, const Region& r, RegionSink& sink) {
  if (j.outputBits == 8)
    RenderRows<8>(j, r, sink);
  else if (j.outputBits == 4)
    RenderRows<4>(j, r, sink);
  else
    RenderRows<1>(j, r, sink);
}

// ---- 24-bit output at scale 1 -------------------------------------------------------------

Region FitToColor(const Job& j, const Region& r) {
  const Region none{0, 0, 0, 0};
  const bool source = j.source == Source::Rgb || j.source == Source::Bgr ||
                      j.source == Source::Gray8 || j.source == Source::Bilevel;
  // Jobs that decide between black and white are left out, as the curves in RenderToColor only map
  // levels.
  if (!source || (j.output != Output::Rgb24 && j.output != Output::Bgr24) || j.Decides() ||
      !IsIdentity(j.orientation) || !IsOneToOne(j.x) || !IsOneToOne(j.y))
    return none;
  return r;
}

void RenderToColor(const Job& j, const Region& r, RegionSink& sink) {
  // Output byte of each level, per output channel: tone, image inversion, output polarity.
  uint8_t curve[3][256];
  const uint8_t* tone[3] = {j.toneR, j.toneG, j.toneB};
  bool identity = true;
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 256; ++v) {
      int t = tone[ch][v];
      // With both inversions set they cancel: 40 becomes 215, then 40 again.
      if (j.invertImage) t = 255 - t;
      if (j.invertOutput) t = 255 - t;
      curve[ch][v] = static_cast<uint8_t>(t);
      // One level that changes in any channel clears this for good, and with it the plain row copy
      // below.
      identity = identity && t == v;
    }
  // Output byte k takes source channel order[k] (red 0, green 1, blue 2 of the page's pixel).
  const bool pageBgr = j.source == Source::Bgr, outBgr = j.output == Output::Bgr24;
  const int width = static_cast<int>(r.Width());
  for (int64_t row = 0; row < r.Height(); ++row) {
    const uint8_t* src = j.page.Row(r.y0 + row);
    uint8_t* out = sink.Row(row);
    switch (j.source) {
      case Source::Bilevel: {
        // A bi-level pixel is level 255 or 0, so two ready-made colours replace the curve lookups.
        const uint8_t white[3] = {curve[0][255], curve[1][255], curve[2][255]};
        const uint8_t black[3] = {curve[0][0], curve[1][0], curve[2][0]};
        for (int i = 0; i < width; ++i) {
          const int64_t x = r.x0 + i;
          // The bit position comes from the page column, not from i, since r.x0 need not be a
          // multiple of 8.
          const bool isBlack = ((src[x >> 3] >> (7 - (x & 7))) & 1) == j.blackBit;
          const uint8_t* c = isBlack ? black : white;
          out[3 * i] = c[outBgr ? 2 : 0];
          out[3 * i + 1] = c[1];
          out[3 * i + 2] = c[outBgr ? 0 : 2];
        }
        break;
      }
      case Source::Gray8: {
        const uint8_t* p = src + r.x0;
        for (int i = 0; i < width; ++i) {
          // The curves are indexed by visual level, so a white-is-zero sample is flipped first: a
          // stored 0 reads as 255.
          const int v = j.grayWhiteIsZero ? 255 - p[i] : p[i];
          out[3 * i] = curve[outBgr ? 2 : 0][v];
          out[3 * i + 1] = curve[1][v];
          out[3 * i + 2] = curve[outBgr ? 0 : 2][v];
        }
        break;
      }
      default: {
        const uint8_t* p = src + 3 * r.x0;
        // Unchanged levels are not enough for a copy; the channel order must match too.
        if (identity && pageBgr == outBgr) {
          std::memcpy(out, p, static_cast<size_t>(3 * width));
          break;
        }
        // Page bytes 0 and 2 hold red and blue, or blue and red.
        const int redAt = pageBgr ? 2 : 0, blueAt = pageBgr ? 0 : 2;
        // The page's order decides where a channel is read, the output's order which channel comes
        // first. From an RGB page to BGR output, firstAt is 2 and lastAt is 0, with the blue curve
        // first.
        const int firstAt = outBgr ? blueAt : redAt, lastAt = outBgr ? redAt : blueAt;
        const uint8_t* firstCurve = curve[outBgr ? 2 : 0];
        const uint8_t* lastCurve = curve[outBgr ? 0 : 2];
        for (int i = 0; i < width; ++i, p += 3) {
          out[3 * i] = firstCurve[p[firstAt]];
          out[3 * i + 1] = curve[1][p[1]];
          out[3 * i + 2] = lastCurve[p[lastAt]];
        }
        break;
      }
    }
    sink.Commit(row);
  }
}

}  // namespace

const Kernel kColorToGray{"colour-to-grey", Fit, Render};
const Kernel kToColor{"to-colour", FitToColor, RenderToColor};

}  // namespace Zelkit::Mdln
