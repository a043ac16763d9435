// buildEffectParams: the parameter snapshot taken at the start of every render.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/effect_params.h"

namespace vorlen {

// Every field defined on return; the records are the parameter's own copies, or
// the defaults when a handle is missing, does not lock or is smaller than the record.
EffectParams buildEffectParams(const PF_InData& in, PF_ParamDef* params[], const PF_EffectWorld& output);

// Conversions of host values, shared with the code that reads parameters at other times.
float percentValue(double sliderValue);
float angleDegrees(PF_Fixed fixedDegrees);
float angleRadians(PF_Fixed fixedDegrees);
// Truncation toward zero that stays defined for non-finite or huge values.
int32_t truncateToInt(double v);

}  // namespace vorlen
