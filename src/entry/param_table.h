// The effect's parameter set: ids 1 to 89 in the order the host shows and
// stores them. The order, ids, types, ranges and defaults are a stored format.
#pragma once

#include <cstdint>
#include <span>

#include "aesdk/aesdk.h"
#include "frame_data/param_ids.h"

namespace vorlen {

// One row of the table. Float fields serve sliders; `dflt` is also the popup
// choice, checkbox state or angle in degrees.
struct ParamSpec {
    int32_t id;
    const char* name;
    PF_ParamType type;
    float validMin, validMax, sliderMin, sliderMax;
    float dflt;
    int16_t precision;
    bool percent;
    const char* choices;  // popups: joined by '|'
    A_long layerDefault;  // layers: PF_LayerDefault_MYSELF or PF_LayerDefault_NONE
    int32_t arbTag;       // arbitrary data: the refcon
    int16_t uiWidth, uiHeight;
    bool supervise;
};

std::span<const ParamSpec> paramTable();
const ParamSpec* findParamSpec(int32_t id);

}  // namespace vorlen
