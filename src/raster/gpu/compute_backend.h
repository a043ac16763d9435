// The GPU compute backend: draws the frame with a compute kernel when a device exists.
#pragma once

#include <vector>

#include "aesdk/aesdk.h"
#include "pipeline/effect_params.h"
#include "renderlist/draw_item.h"

namespace vorlen {

// True when the output holds the finished frame; false sends the frame to the CPU.
bool tryRenderOnGpu(const std::vector<DrawItem>& items, const EffectParams& p, PF_EffectWorld& output,
                    PF_PixelFormat format);

// Global setdown: releases the device objects and returns the backend to fresh.
void releaseComputeDevice();

}  // namespace vorlen
