#include "gradient/arb_callbacks.h"

namespace vorlen {

// Placeholder until the callbacks land.
PF_Err handleArbCallback(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_ArbParamsExtra*) {
    return PF_Err_NONE;
}

}  // namespace vorlen
