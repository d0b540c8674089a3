#include "zelmdln/kernels/registry.h"

#include "zelmdln/kernels/bilevel/bilevel.h"
#include "zelmdln/kernels/colour/colour.h"
#include "zelmdln/kernels/grey/grey.h"
#include "zelmdln/kernels/resample/resample.h"
#include "zelmdln/kernels/scale_to_grey/scale_to_grey.h"
#include "zelmdln/kernels/turn/turn.h"

namespace Zelkit::Mdln {
namespace {

// In order of preference: the specialised kernels first.
const Kernel* const kKernels[] = {
    &kBilevelRows,        // bi-level, scale 1, orientations 1-4
    &kBilevelTransposed,  // bi-level, scale 1, orientations 5-8
    &kScaleToGray,        // bi-level reduced by 2, 3, 4 into grey
    &kScaleToGrayTurned,  // the same, orientations 5-8
    &kGrayReduce,         // 8-bit grey, integer area reductions
    &kGrayThreshold,      // 8-bit grey to 1 bit, scale 1
    &kGrayCopy,           // 8-bit grey to grey, scale 1
    &kGraySauvola,        // 8-bit grey, Sauvola thresholds, scale 1
    &kColorToGray,        // 24-bit to grey or 1 bit, scale 1
    &kToColor,            // to 24-bit, scale 1
    &kGrayTurned,         // 8-bit grey to 8 bits, scale 1, orientations 5-8
    &kColorTurned,        // 24-bit to 24-bit, scale 1, orientations 5-8
    &kResample,           // any scale, orientations 1-4
};

}  // namespace

const Kernel* FindKernel(const Job& job, const Region& region, Region* part) {
  for (const Kernel* k : kKernels) {
    const Region r = k->fit(job, region);
    if (r.Width() > 0 && r.Height() > 0) {
      *part = r;
      return k;
    }
  }
  return nullptr;
}

}  // namespace Zelkit::Mdln
