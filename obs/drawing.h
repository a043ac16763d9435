// The filter on OBS's graphics thread (the video_render callback).
#pragma once

#include <obs-module.h>

#include "obs_filter.h"

namespace vorlen::obs {

// Hands the frame of this tick to the renderer (once), waits for it at most half a frame
// interval, and draws the newest frame finished; before the first, or when the newest failed,
// the source passes through.
void filterRender(void* data, gs_effect_t* effect);

// Frees the GPU objects (inside the graphics context).
void destroyGpuObjects(GpuState& gpu);

}  // namespace vorlen::obs
