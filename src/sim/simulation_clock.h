// The simulation clock: prerun plus the integral of "Sim Scale" over past frames.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/effect_params.h"

namespace vorlen {

// The frame's simulation time in seconds (render stage 3).
float computeSimulationTime(const PF_InData& in, const EffectParams& p);

}  // namespace vorlen
