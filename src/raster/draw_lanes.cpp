#include "raster/draw_lanes.h"

#include "frame_data/effect_params.h"

namespace vorlen {
namespace {
constexpr int32_t kLanes = 8;  // two registers of the x86-64 baseline
}  // namespace
}  // namespace vorlen

#include "raster/draw_lanes_body.h"

namespace vorlen {
bool drawsCurve(int32_t shape) { return shape == ShapeCode_CurveLine || shape == ShapeCode_CurvedArrow; }

bool avx2LanesRunHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool avx512LanesRunHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
}

LaneDrawers baselineLaneDrawers() { return lanesBuiltHere("baseline"); }

const LaneDrawers& laneDrawers() {
    static const LaneDrawers drawers = avx512LanesRunHere() ? avx512LaneDrawers()
                                       : avx2LanesRunHere() ? avx2LaneDrawers()
                                                            : baselineLaneDrawers();
    return drawers;
}

}  // namespace vorlen
