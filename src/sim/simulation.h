// The particle loop: emission, integration and appearance for every index.
#pragma once

#include <vector>

#include "pipeline/birth_samples.h"
#include "pipeline/effect_params.h"
#include "sim/sim_particle.h"

namespace vorlen {

// Live particles at the frame's simulation time, in increasing index order (render stage 6).
std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples);

}  // namespace vorlen
