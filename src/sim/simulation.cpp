#include "sim/simulation.h"

namespace vorlen {

// Placeholder until the simulation lands: no particles.
std::vector<SimParticle> simulateParticles(const EffectParams&, const BirthSamples&) { return {}; }

}  // namespace vorlen
