#pragma once

#include "zelmdln/render/job.h"
#include "zelmdln/render/sink.h"

namespace zelm {

void RenderGeneral(const Job& job, const Region& region, RegionSink& sink);

}  // namespace zelm
