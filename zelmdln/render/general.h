/*
 * Declares the pixel-by-pixel renderer, which writes a region into a sink.
 */
#pragma once

#include "zelmdln/render/job.h"
#include "zelmdln/render/sink.h"

namespace Zelkit::Mdln {

void RenderGeneral(const Job& job, const Region& region, RegionSink& sink);

}  // namespace Zelkit::Mdln
