// Frames a render already left on disk, for --skip-existing: a preempted or failed task is
// resubmitted as it was and renders only what is missing. The image is read back, so a file
// cut short by a killed task, or left by a render at another size, does not count.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/render_session.h"
#include "scene_names.h"

namespace vorlen::cli {

// A frame is done only when all its outputs are: the image reads back at width x height,
// and its particle and draw-list files, when the plan writes them, are whole (dataFileIsWhole). Otherwise the
// whole frame is rendered again, so its outputs always come from one render.
bool frameIsOnDisk(const RenderPlan& plan, int frame, int32_t width, int32_t height);

// The plan's frames that are not done yet, in plan order.
std::vector<int> framesNotOnDisk(const RenderPlan& plan, int32_t width, int32_t height);

}  // namespace vorlen::cli
