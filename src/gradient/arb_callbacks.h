// Answers to PF_Cmd_ARBITRARY_CALLBACK for the gradient and the two life curves.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

PF_Err handleArbCallback(PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
                         PF_ArbParamsExtra* extra);

}  // namespace vorlen
