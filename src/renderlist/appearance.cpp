#include "renderlist/appearance.h"

namespace vorlen {

// Placeholder until appearance lands: plain white at the base size.
void styleParticle(const EffectParams& p, const StyleInputs& in, SimParticle& particle) {
    particle.size = in.baseSize;
    particle.opacity = p.opacity;
    particle.red = particle.green = particle.blue = 1.0f;
    particle.rotationX = particle.rotationY = particle.rotationZ = 0.0f;
    particle.random = 0.0f;
}

}  // namespace vorlen
