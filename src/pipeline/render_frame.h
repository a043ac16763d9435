// PF_Cmd_RENDER: one frame from the parameters to the output buffer.
#pragma once

#include "aesdk/aesdk.h"
#include "pipeline/frame_capture.h"

namespace vorlen {

PF_Err renderFrame(const PF_InData& in, PF_OutData& out, PF_ParamDef* params[], PF_EffectWorld& output,
                   const VorlenFrameCapture* capture = nullptr);

// The output world's pixel format through "PF World Suite"; 8-bit when the suite is missing.
PF_PixelFormat outputPixelFormat(const PF_InData& in, const PF_EffectWorld& output);

}  // namespace vorlen
