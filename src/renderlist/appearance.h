// Particle appearance: size, opacity, colour, rotation and trail of one live particle.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/effect_params.h"
#include "sim/sim_particle.h"

namespace vorlen {

// What the particle loop knows of one particle when its look is decided.
struct StyleInputs {
    float age;         // seconds since birth
    float life;        // the particle's own life after modulation
    float m;           // modifier deviation, -0.5 .. 0.5
    uint32_t hash;     // particle hash g of (seed, index), for the random streams
    float baseSize;    // from emission, at least 0.5
    float emitterR, emitterG, emitterB;  // emitter colour sampled for the index
    const std::vector<TrailStep>* steps;  // step history, curve shapes only (may be null)
};

// Fills size, opacity, colour, rotation, random and trail. Position, velocity,
// birth time and line width must already be set.
void styleParticle(const EffectParams& p, const StyleInputs& in, SimParticle& particle);

}  // namespace vorlen
