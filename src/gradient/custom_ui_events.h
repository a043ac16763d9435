// Answers to PF_Cmd_EVENT: drawing and editing the three custom controls.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

PF_Err handleCustomUIEvent(PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
                           PF_EventExtra* extra);

}  // namespace vorlen
