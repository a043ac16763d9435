// The simulation clock: prerun plus the integral of "Sim Scale" over past frames.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/effect_params.h"

namespace vorlen {

// The frame's simulation time in seconds (render stage 3), before rounding to float: a long
// timeline computes its times from it (sim/sim_time.h).
double simulationSeconds(const PF_InData& in, const EffectParams& p);
// The same rounded to float.
float computeSimulationTime(const PF_InData& in, const EffectParams& p);

}  // namespace vorlen
