// Layer sampling: the emitter plane's size, and the emitter and modifier
// layers read at each particle's birthplace, slice by slice.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/birth_samples.h"
#include "frame_data/effect_params.h"
#include "host_calls/frame_threads.h"

namespace vorlen {

// Sets emitterLayerWidth/Height (render stage 4).
void findEmitterPlaneSize(const PF_InData& in, EffectParams& p);

// Fills the birth samples, sized to the capacity with initial values (render stage 5).
void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples);

// The two ways sampleBirths keeps a frame's cost flat. Both leave every sample that emission
// reads unchanged; switching them off gives the plain slice-by-slice reading to compare against.
struct BirthSamplingShortcuts {
    bool convertOnlyReadPixels = true;         // instead of converting whole layers
    bool skipSlicesWithoutLiveIndices = true;  // no checkout when no index of a slice can be present
};

void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples,
                  const BirthSamplingShortcuts& shortcuts);

// The same samples, slices spread over the host's threads: every thread count gives the same
// samples. Layers are checked out and in on the calling thread only.
void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples,
                  const BirthSamplingShortcuts& shortcuts, const FrameThreads& threads);

// The modifier value for a channel measure: 0 up to "Mod Threshold", a ramp over "Mod Softness",
// held at 1 above it; the raw measure when the mapping is off (threshold 0, softness 100 %).
float mapModifierValue(float measure, const EffectParams& p);

}  // namespace vorlen
