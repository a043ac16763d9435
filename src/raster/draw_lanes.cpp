#include "raster/draw_lanes.h"

#include <immintrin.h>

#include <cstring>

#include "frame_data/effect_params.h"

namespace vorlen {
namespace {
constexpr int32_t kLanes = 8;  // two registers of the x86-64 baseline
using LaneMask = int32_t __attribute__((vector_size(4 * kLanes)));

[[gnu::always_inline]] inline bool anyLane(const LaneMask& m) {
    __m128i low, high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&m) + sizeof low, sizeof high);
    return _mm_movemask_epi8(_mm_or_si128(low, high)) != 0;
}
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
