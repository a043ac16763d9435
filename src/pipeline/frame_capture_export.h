#pragma once

#include <vector>

#include "frame_data/draw_item.h"
#include "pipeline/frame_capture.h"
#include "sim/sim_particle.h"

namespace vorlen {

void captureParticles(const VorlenFrameCapture* capture, const std::vector<SimParticle>& particles);
// The particles of every run, in order.
void captureParticles(const VorlenFrameCapture* capture, const std::vector<std::vector<SimParticle>>& runs);
void captureDrawItems(const VorlenFrameCapture* capture, const std::vector<DrawItem>& items);

}  // namespace vorlen
