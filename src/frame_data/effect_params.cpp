#include "frame_data/effect_params.h"

namespace vorlen {

int32_t particleCapacity(const EffectParams& p) {
    const float simTime = p.simTime > 0.0f ? p.simTime : 0.0f;
    const float product = simTime * p.birthRate;
    if (!(product >= 0.0f)) return 1;  // negative or NaN
    // Compare before converting so a huge product never overflows the integer.
    if (!(product < static_cast<float>(kMaxParticles))) return kMaxParticles;
    const int32_t n = static_cast<int32_t>(product) + 1;
    return n > kMaxParticles ? kMaxParticles : (n < 1 ? 1 : n);
}

}  // namespace vorlen
