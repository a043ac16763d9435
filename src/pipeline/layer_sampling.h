// Layer sampling: the emitter plane's size, and the emitter and modifier
// layers read at each particle's birthplace, slice by slice.
#pragma once

#include "aesdk/aesdk.h"
#include "pipeline/birth_samples.h"
#include "pipeline/effect_params.h"

namespace vorlen {

// Sets emitterLayerWidth/Height (render stage 4).
void findEmitterPlaneSize(const PF_InData& in, EffectParams& p);

// Fills the birth samples, sized to the capacity with initial values (render stage 5).
void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples);

}  // namespace vorlen
