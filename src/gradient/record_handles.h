// Default records in new host handles.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

// Creates a 140-byte handle holding the default gradient. PF_Err_OUT_OF_MEMORY
// when the host gives no handle or the new handle does not lock (it is then
// disposed of and the out handle is null).
PF_Err makeDefaultGradient(const PF_InData& in, PF_Handle* outHandle);

// Creates a 268-byte handle holding the default curve for a value range.
PF_Err makeDefaultLifeCurve(const PF_InData& in, PF_Handle* outHandle, float valueRange);

// The default record of the kind a tag names (gradient for ArbTag_ColorGradient).
PF_Err makeDefaultRecordForTag(const PF_InData& in, PF_Handle* outHandle, int32_t tag);

}  // namespace vorlen
