// PF_Cmd_PARAMS_SETUP: declares the 89 parameters and the custom UI.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

PF_Err paramsSetup(const PF_InData& in, PF_OutData& out);

// The definition of one row as it is handed to add_param (arbitrary-data
// defaults excluded: the caller supplies the handle).
PF_ParamDef makeParamDef(int32_t id);

}  // namespace vorlen
