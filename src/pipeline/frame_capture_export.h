#pragma once

#include <vector>

#include "pipeline/frame_capture.h"
#include "renderlist/draw_item.h"
#include "sim/sim_particle.h"

namespace vorlen {

void captureParticles(const VorlenFrameCapture* capture, const std::vector<SimParticle>& particles);
void captureDrawItems(const VorlenFrameCapture* capture, const std::vector<DrawItem>& items);

}  // namespace vorlen
