// 8-bit and 24-bit pages in the transposed orientations at scale 1: the output is made in
// blocks of up to 64 output rows by 16 output columns, so that each block reads 16 page rows
// over one run of their bytes and writes its output rows from the first level caches. Grey
// blocks without a level change are transposed in vectors (four rounds of byte interleaving
// turn a 16 x 16 byte matrix, whose rows are taken backwards for the mirrored turns);
// otherwise each byte goes through the level table or the three channel curves.
#include "zelmdln/kernels/turn/turn.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "zelmdln/kernels/common.h"

namespace Zelkit::Mdln {
namespace {

constexpr int kBlockRows = RegionSink::kRowsAtOnce;  // output rows (page columns) per block
constexpr int kBlockColumns = 16;                    // output columns (page rows) per block

bool Turned(const Job& j) {
  return j.orientation.transpose && IsOneToOne(j.x) && IsOneToOne(j.y);
}

// Page column of output row Y and page row of output column X.
int64_t PageColumn(const Job& j, int64_t y) {
  return j.orientation.flipX ? j.page.layout.width - 1 - y : y;
}
int64_t PageRow(const Job& j, int64_t x) {
  return j.orientation.flipY ? j.page.layout.height - 1 - x : x;
}

// Transposes the 16 x 16 bytes from byte `from` of the rows src into dst from byte `at` on.
inline void Transpose16x16(const uint8_t* const* src, int64_t from, uint8_t* const* dst,
                           int64_t at) {
  __m128i a[16], b[16];
  for (int i = 0; i < 16; ++i)
    a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + from));
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
      b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
    }
    std::memcpy(a, b, sizeof a);
  }
  for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i] + at), a[i]);
}

Region FitGray(const Job& j, const Region& r) {
  const bool applies =
      j.source == Source::Gray8 && Turned(j) && j.outputBits == 8 && HasLevelCodes(j);
  return applies ? r : Region{r.x0, r.x0, r.y0, r.y0};
}

void RenderGray(const Job& j, const Region& r, RegionSink& sink) {
  uint8_t codes[256];
  LevelCodes(j, codes);
  uint8_t raw[256];  // by stored sample
  bool identity = true;
  for (int v = 0; v < 256; ++v) {
    raw[v] = codes[j.grayWhiteIsZero ? 255 - v : v];
    identity = identity && raw[v] == v;
  }
  const bool mirrored = j.orientation.flipX;
  const int64_t width = r.Width();
  for (int64_t k0 = 0; k0 < r.Height(); k0 += kBlockRows) {
    const int rows = static_cast<int>(std::min<int64_t>(kBlockRows, r.Height() - k0));
    uint8_t* out[kBlockRows];
    for (int t = 0; t < rows; ++t) out[t] = sink.Row(k0 + t);
    // The block's page columns run from `low` on (backwards when mirrored).
    const int64_t low = mirrored ? PageColumn(j, r.y0 + k0 + rows - 1) : PageColumn(j, r.y0 + k0);
    for (int64_t x = 0; x < width; x += kBlockColumns) {
      const int cols = static_cast<int>(std::min<int64_t>(kBlockColumns, width - x));
      const uint8_t* src[kBlockColumns];
      for (int c = 0; c < cols; ++c) src[c] = j.page.Row(PageRow(j, r.x0 + x + c));
      int t = 0;
      if (identity && cols == kBlockColumns)
        for (; t + 16 <= rows; t += 16) {
          if (!mirrored) {
            Transpose16x16(src, low + t, out + t, x);
            continue;
          }
          // Output rows t to t + 15 show page columns from low + rows - 16 - t on, backwards.
          uint8_t* backwards[16];
          for (int i = 0; i < 16; ++i) backwards[i] = out[t + 15 - i];
          Transpose16x16(src, low + rows - 16 - t, backwards, x);
        }
      for (; t < rows; ++t) {
        const int64_t column = mirrored ? low + rows - 1 - t : low + t;
        uint8_t* o = out[t] + x;
        for (int c = 0; c < cols; ++c) o[c] = raw[src[c][column]];
      }
    }
    for (int t = 0; t < rows; ++t) sink.Commit(k0 + t);
  }
}

Region FitColor(const Job& j, const Region& r) {
  const bool applies = (j.source == Source::Rgb || j.source == Source::Bgr) && Turned(j) &&
                       (j.output == Output::Rgb24 || j.output == Output::Bgr24) && !j.Decides();
  return applies ? r : Region{r.x0, r.x0, r.y0, r.y0};
}

void RenderColor(const Job& j, const Region& r, RegionSink& sink) {
  // Output byte k of a pixel is curve k of page byte order[k]: tone, image inversion and
  // output polarity per channel, red and blue swapped between the two byte orders.
  const uint8_t* tone[3] = {j.toneR, j.toneG, j.toneB};
  const bool swap = (j.source == Source::Bgr) != (j.output == Output::Bgr24);
  const bool outBgr = j.output == Output::Bgr24;
  uint8_t curve[3][256];
  for (int k = 0; k < 3; ++k) {
    const int channel = outBgr ? 2 - k : k;  // red 0, green 1, blue 2
    for (int v = 0; v < 256; ++v) {
      int t = tone[channel][v];
      if (j.invertImage) t = 255 - t;
      if (j.invertOutput) t = 255 - t;
      curve[k][v] = static_cast<uint8_t>(t);
    }
  }
  const int order[3] = {swap ? 2 : 0, 1, swap ? 0 : 2};
  bool copies = !swap;  // the output pixel is the page pixel
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v) copies = copies && curve[k][v] == v;
  const int64_t width = r.Width();
  for (int64_t k0 = 0; k0 < r.Height(); k0 += kBlockRows) {
    const int rows = static_cast<int>(std::min<int64_t>(kBlockRows, r.Height() - k0));
    // The page bytes of the next block's columns are fetched while this block is made: the
    // mirrored turns walk the page rows backwards, which the hardware does not see ahead.
    const int64_t next = k0 + rows;
    const int64_t nextRows = std::min<int64_t>(kBlockRows, r.Height() - next);
    const auto nextAt = static_cast<uintptr_t>(
        3 * std::min(PageColumn(j, r.y0 + next), PageColumn(j, r.y0 + next + nextRows - 1)));
    for (int64_t x = 0; x < width; x += kBlockColumns) {
      const int cols = static_cast<int>(std::min<int64_t>(kBlockColumns, width - x));
      const uint8_t* src[kBlockColumns];
      for (int c = 0; c < cols; ++c) src[c] = j.page.Row(PageRow(j, r.x0 + x + c));
      if (nextRows > 0)
        for (int c = 0; c < cols; ++c)
          for (int64_t b = 0; b < 3 * nextRows; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(src[c]) +
                                                       nextAt + static_cast<uintptr_t>(b)),
                         _MM_HINT_T0);
      for (int t = 0; t < rows; ++t) {
        const int64_t column = PageColumn(j, r.y0 + k0 + t);
        const int64_t at = 3 * column;
        uint8_t* o = sink.Row(k0 + t) + 3 * x;
        if (copies && 3 * column + 4 <= j.page.layout.stride) {
          // Four bytes per pixel, each store's fourth byte overwritten by the next pixel.
          for (int c = 0; c + 1 < cols; ++c, o += 3) {
            uint32_t v;
            std::memcpy(&v, src[c] + at, 4);
            std::memcpy(o, &v, 4);
          }
          std::memcpy(o, src[cols - 1] + at, 3);
          continue;
        }
        for (int c = 0; c < cols; ++c, o += 3) {
          const uint8_t* p = src[c] + at;
          o[0] = curve[0][p[order[0]]];
          o[1] = curve[1][p[1]];
          o[2] = curve[2][p[order[2]]];
        }
      }
    }
    for (int t = 0; t < rows; ++t) sink.Commit(k0 + t);
  }
}

}  // namespace

const Kernel kGrayTurned{"grey-turned", FitGray, RenderGray};
const Kernel kColorTurned{"colour-turned", FitColor, RenderColor};

}  // namespace Zelkit::Mdln
