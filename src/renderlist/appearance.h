// Particle appearance: size, opacity, colour, rotation and trail of one live particle.
#pragma once

#include "frame_data/effect_params.h"
#include "sim/sim_particle.h"

namespace vorlen {

// Fills size, opacity, colour, rotation, random and trail. Position, velocity,
// birth time and line width must already be set.
void styleParticle(const EffectParams& p, const StyleInputs& in, SimParticle& particle);

}  // namespace vorlen
