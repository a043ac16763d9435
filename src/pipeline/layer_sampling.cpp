#include "pipeline/layer_sampling.h"

namespace vorlen {

void findEmitterPlaneSize(const PF_InData&, EffectParams& p) {
    p.emitterLayerWidth = p.fullWidth;
    p.emitterLayerHeight = p.fullHeight;
}

// Placeholder until layer sampling lands: every index keeps its initial sample.
void sampleBirths(const PF_InData&, const EffectParams&, PF_PixelFormat, BirthSamples&) {}

}  // namespace vorlen
