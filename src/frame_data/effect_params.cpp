#include "frame_data/effect_params.h"

namespace vorlen {

int32_t bornIndexBound(const EffectParams& p, int32_t limit) {
    const float simTime = p.simTime > 0.0f ? p.simTime : 0.0f;
    const float product = simTime * p.birthRate;
    if (!(product >= 0.0f)) return 1;  // negative or NaN
    // Compare before converting so a huge product never overflows the integer.
    if (!(product < static_cast<float>(limit))) return limit;
    const int32_t n = static_cast<int32_t>(product) + 1;
    return n > limit ? limit : (n < 1 ? 1 : n);
}

int32_t particleCapacity(const EffectParams& p) { return bornIndexBound(p, kMaxParticles); }

}  // namespace vorlen
