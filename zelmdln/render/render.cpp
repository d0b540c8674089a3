#include "zelmdln/render/render.h"

#include <algorithm>
#include <cstring>

#include "zelmdln/kernels/registry.h"
#include "zelmdln/render/general.h"
#include "zelmdln/render/job.h"
#include "zelmdln/render/pool.h"

namespace Zelkit::Mdln {
namespace {

// The colours of the output codes: the palette of a palette output, the two colours of 1-bit
// output, the ramp of grey output (each in the polarity the invertion argument gives).
std::vector<Rgb> CodeColors(const Job& job) {
  if (job.output == Output::Palette4 || job.output == Output::Palette8) return job.outputPalette;
  std::vector<Rgb> colors;
  if (job.outputBits == 24) return colors;
  const int count = 1 << job.outputBits;
  for (int i = 0; i < count; ++i) {
    int v = i * 255 / (count - 1);
    if (job.output == Output::Bw1) v = 255 - v;  // 1 is black
    if (job.invertOutput) v = 255 - v;
    colors.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  }
  return colors;
}

void FillOverscan(const Job& job, const OutputTarget& t, uint8_t* line, int64_t from, int64_t to) {
  if (from >= to) return;
  switch (t.bits) {
    case 1:
      FillBits(line, from, to - from, job.overscanCode ? 0xFF : 0x00);
      break;
    case 4:
      FillBits(line, from * 4, (to - from) * 4, static_cast<uint8_t>(job.overscanCode * 0x11));
      break;
    case 8:
      std::memset(line + from, job.overscanCode, static_cast<size_t>(to - from));
      break;
    default:
      for (int64_t x = from; x < to; ++x) std::memcpy(line + 3 * x, job.overscanBytes, 3);
      break;
  }
}

// Bands for a rendering: one unless the job is large enough for threads to pay (a few
// million source pixels), then one per thread.
int Bands(const Job& job, const Region& area) {
  if (job.threads <= 1 || area.Height() < 256) return 1;
  const double source =
      static_cast<double>(area.Width()) * area.Height() * job.x.d / job.x.n * job.y.d / job.y.n;
  if (source < 4e6) return 1;
  return static_cast<int>(std::min<int64_t>(job.threads, area.Height() / 32));
}

ZELRESULT RenderInto(const Job& job, const ZELM_RECT& rect, uint8_t* buffer, int32_t iBpl) {
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0) return ZEL_ERR_PARAM;
  const int64_t packed = (width * job.outputBits + 7) / 8;
  if (packed > INT32_MAX) return ZEL_ERR_IMAGETOOWIDE;
  const int64_t bpl = iBpl == 0 ? packed : iBpl;
  const int64_t distance = bpl < 0 ? -bpl : bpl;
  if (distance < packed) return ZEL_ERR_PARAM;
  // No buffer this large can exist; its addresses would not even be computable.
  if (height > (int64_t{1} << 46) / distance) return ZEL_ERR_IMAGETOOLONG;
  const OutputTarget target{buffer, static_cast<ptrdiff_t>(bpl), job.outputBits, width};

  const Region inside{
      std::max<int64_t>(rect.left, 0), std::min<int64_t>(rect.right, job.OutputWidth()),
      std::max<int64_t>(rect.top, 0), std::min<int64_t>(rect.bottom, job.OutputHeight())};
  const bool onPage = inside.x0 < inside.x1 && inside.y0 < inside.y1;
  if (onPage) {
    auto renderPart = [&](const Region& area) {
      auto sinkFor = [&](const Region& r) {
        return RegionSink(target, r.x0 - rect.left, r.Width(), r.y0 - rect.top);
      };
      Region part{area.x0, area.x0, area.y0, area.y0};
      const Kernel* kernel = job.fastKernels ? FindKernel(job, area, &part) : nullptr;
      if (kernel) {
        RegionSink sink = sinkFor(part);
        kernel->render(job, part, sink);
      }
      // What the kernel left: the columns right of its part, then the rows below it.
      const Region right{part.x1, area.x1, area.y0, part.y1};
      const Region below{area.x0, area.x1, part.y1, area.y1};
      for (const Region& r : {right, below}) {
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        RegionSink sink = sinkFor(r);
        RenderGeneral(job, r, sink);
      }
    };
    const int bands = Bands(job, inside);
    if (bands <= 1) {
      renderPart(inside);
    } else {
      // Bands of whole bytes of turned bi-level pages (multiples of 8 rows); every pixel
      // depends on its position only, so the output is the one of a single pass.
      const int64_t rows = (inside.Height() + bands - 1) / bands;
      const int64_t step = (rows + 7) / 8 * 8;
      const int count = static_cast<int>((inside.Height() + step - 1) / step);
      ParallelFor(count, job.threads, [&](int i) {
        const int64_t top = inside.y0 + i * step;
        renderPart({inside.x0, inside.x1, top, std::min(inside.y1, top + step)});
      });
    }
  }

  const int64_t paddingBits = (width * job.outputBits) % 8;
  // Lines that lie wholly on the page and end on a byte are done (the usual band or tile).
  const bool wholeLines = onPage && inside.x0 == rect.left && inside.x1 == rect.right;
  for (int64_t line = 0; line < height; ++line) {
    const int64_t y = rect.top + line;
    if (wholeLines && !paddingBits && y == inside.y0) {
      line = inside.y1 - rect.top - 1;
      continue;
    }
    uint8_t* p = target.Line(line);
    if (!onPage || y < inside.y0 || y >= inside.y1) {
      FillOverscan(job, target, p, 0, width);
    } else {
      FillOverscan(job, target, p, 0, inside.x0 - rect.left);
      FillOverscan(job, target, p, inside.x1 - rect.left, width);
    }
    if (paddingBits) p[packed - 1] &= static_cast<uint8_t>(0xFF00 >> paddingBits);
  }
  return ZEL_SUCCESS;
}

}  // namespace

ZELRESULT RenderRect(const Page& page, const RenderSettings& settings, const ZELM_RECT* rect,
                     void* buffer, int32_t iBpl, bool invertion, int32_t format, Palette* fill) {
  if (!buffer && !fill) return ZEL_ERR_PARAM;
  Job job;
  if (ZELRESULT r = BuildJob(page, page.State(), settings, format, invertion, !buffer, &job); r < 0)
    return r;
  if (fill) fill->Assign(CodeColors(job));
  if (!buffer) return ZEL_SUCCESS;
  if (!rect) return ZEL_ERR_PARAM;
  return RenderInto(job, *rect, static_cast<uint8_t*>(buffer), iBpl);
}

}  // namespace Zelkit::Mdln
