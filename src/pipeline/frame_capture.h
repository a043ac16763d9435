// Frame capture: the same render as PF_Cmd_RENDER that also hands the frame's
// live particles and sorted draw items to the caller, so exported particle data
// always matches the rendered frame. Plain C records, no ownership crosses.
#pragma once

#include <cstdint>

#include "aesdk/aesdk.h"

extern "C" {

struct VorlenCapturedParticle {
    int64_t index;
    float x, y, z;
    float size, opacity;
    float red, green, blue;
    float lineWidth;
    float rotationX, rotationY, rotationZ;
    float velocityX, velocityY, velocityZ;
    float random;
    double birthTime;  // a float's value unless the timeline is too long for float seconds
};

struct VorlenCapturedDrawItem {
    float sx, sy, depth, size, alpha;
    float r, g, b;
    float lineWidth;
    float rotX, rotY, rotZ;
    double birthTime;
    float spriteRandom;
    int32_t spriteFrame;
    float cocRadius, mbDx, mbDy;
    int32_t trailCount;    // points in trailXY
    const float* trailXY;  // x, y pairs, head first; valid only during the callback
};

struct VorlenFrameCapture {
    void* user;
    // Called once per render after simulation, in index order.
    void (*particles)(void* user, const VorlenCapturedParticle* particles, int32_t count);
    // Called once per render with the draw list as it is drawn (sorted, downsampled, sprite frames set).
    void (*drawItems)(void* user, const VorlenCapturedDrawItem* items, int32_t count);
};

// Exported by the module: a render with capture. Same result codes as EffectMain.
typedef PF_Err (*VorlenRenderCaptureFunc)(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                          PF_LayerDef* output, const VorlenFrameCapture* capture);

}  // extern "C"
