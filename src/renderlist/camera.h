// The composition camera as the render sees it, and the projection of live
// particles into draw items.
#pragma once

#include <vector>

#include "aesdk/aesdk.h"
#include "frame_data/draw_item.h"
#include "frame_data/effect_params.h"
#include "host_calls/frame_threads.h"
#include "sim/sim_particle.h"

namespace vorlen {

struct CameraView {
    bool hasCamera = false;
    A_Matrix4 worldToCamera{};
    float planeDistance = 0.0f;
    int16_t planeWidth = 0, planeHeight = 0;
    bool lensDof = false;
    float focusDistance = 0.0f, aperture = 0.0f, zoom = 0.0f;
};

CameraView acquireCameraView(const PF_InData& in, const EffectParams& p);
A_Matrix4 invertMatrix4(const A_Matrix4& m);
// Draw items of the visible particles, in particle order; runs of particles are spread over
// `threads` (the result is the same on any number of threads).
std::vector<DrawItem> projectParticles(const std::vector<SimParticle>& particles, const EffectParams& p,
                                       const CameraView& camera, const FrameThreads& threads);
std::vector<DrawItem> projectParticles(const std::vector<SimParticle>& particles, const EffectParams& p,
                                       const CameraView& camera);
// The same items from the simulation's runs of particles, one list per run, left for the depth
// order to join.
std::vector<std::vector<DrawItem>> projectParticleRuns(const std::vector<std::vector<SimParticle>>& runs,
                                                       const EffectParams& p, const CameraView& camera,
                                                       const FrameThreads& threads);
// Scales screen geometry to the output resolution (after sorting).
void applyDownsample(std::vector<DrawItem>& items, float dsx, float dsy);

}  // namespace vorlen
