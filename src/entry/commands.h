// Command routing and the commands that belong to no other subsystem.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

// Routes one command; may throw a host error code as an int.
PF_Err dispatchCommand(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
                       void* extra);

PF_Err aboutCommand(const PF_InData& in, PF_OutData& out);
PF_Err globalSetup(const PF_InData& in, PF_OutData& out);
PF_Err globalSetdown();

}  // namespace vorlen
