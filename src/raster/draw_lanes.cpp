#include "raster/draw_lanes.h"

#include "frame_data/effect_params.h"
#include "raster/draw_lanes_body.h"

namespace vorlen {
bool drawsCurve(int32_t shape) { return shape == ShapeCode_CurveLine || shape == ShapeCode_CurvedArrow; }

bool avx2LanesRunHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

LaneDrawers baselineLaneDrawers() { return lanesBuiltHere("baseline"); }

const LaneDrawers& laneDrawers() {
    static const LaneDrawers drawers = avx2LanesRunHere() ? avx2LaneDrawers() : baselineLaneDrawers();
    return drawers;
}

}  // namespace vorlen
