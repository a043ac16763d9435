// Integration: moves a present particle from its birth to the frame's simulation time in
// frame-length sub-steps under gravity, wind, air resistance and turbulence.
#pragma once

#include <vector>

#include "frame_data/effect_params.h"
#include "sim/emission.h"
#include "sim/sim_particle.h"

namespace vorlen {

constexpr int32_t kMaxSteps = 500;

struct IntegratedState {
    Vec3 position;
    Vec3 velocity;    // the particle's own velocity after the last step
    Vec3 turbulence;  // the turbulence velocity of the last step, zero when no step ran
};

// Integrates up to the frame's simulation time. When `steps` is given, the displacement of every
// step is appended to it (the curve shapes draw their trail from it).
IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                  std::vector<TrailStep>* steps);

// Two particles integrated step by step side by side, so the turbulence field is evaluated for both
// at once; each state is integrateParticle's (without a step history), bit for bit.
void integrateParticlePair(const EmittedParticle& e0, const EmittedParticle& e1, const EffectParams& p,
                           IntegratedState& s0, IntegratedState& s1);

}  // namespace vorlen
