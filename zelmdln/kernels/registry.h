// Fast kernels: each renders the regions it knows with exactly the pixels of the general
// path, on whole words and lookup tables. One row per kernel in the table of registry.cpp;
// the first kernel that takes part of a region renders that part and the general path the
// rest (the edge pixels whose source blocks are cut by the page's end, say).
#pragma once

#include "zelmdln/render/job.h"
#include "zelmdln/render/sink.h"

namespace Zelkit::Mdln {

struct Kernel {
  const char* name;
  // The part of `region` the kernel renders: a region with the same top-left corner (the
  // whole region or less), or an empty one when the kernel does not apply.
  Region (*fit)(const Job& job, const Region& region);
  void (*render)(const Job& job, const Region& part, RegionSink& sink);
};

// The first kernel that takes a non-empty part of the region, with that part; nullptr when
// none does.
const Kernel* FindKernel(const Job& job, const Region& region, Region* part);

}  // namespace Zelkit::Mdln
