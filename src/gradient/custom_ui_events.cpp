#include "gradient/custom_ui_events.h"

namespace vorlen {

// Placeholder until the custom controls land.
PF_Err handleCustomUIEvent(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

}  // namespace vorlen
