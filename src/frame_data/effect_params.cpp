#include "frame_data/effect_params.h"

namespace vorlen {

namespace {

template <typename Real>
int64_t indexBoundOf(Real product, int64_t limit) {
    if (!(product >= Real{0})) return 1;  // negative or NaN
    // Compare before converting so a huge product never overflows the integer.
    if (!(product < static_cast<Real>(limit))) return limit;
    const int64_t n = static_cast<int64_t>(product) + 1;
    return n > limit ? limit : (n < 1 ? 1 : n);
}

}  // namespace

int64_t bornIndexBound(const EffectParams& p, int64_t limit) {
    if (p.longTimeline) {
        const double seconds = p.simSeconds > 0.0 ? p.simSeconds : 0.0;
        return indexBoundOf(seconds * static_cast<double>(p.birthRate), limit);
    }
    const float simTime = p.simTime > 0.0f ? p.simTime : 0.0f;
    return indexBoundOf(simTime * p.birthRate, limit);
}

int32_t particleCapacity(const EffectParams& p) {
    return static_cast<int32_t>(bornIndexBound(p, kMaxParticles));
}

}  // namespace vorlen
