// The eight-lane drawer built for AVX2 (this file alone is compiled with it, without fused
// multiply-adds): eight floats to a register. Chosen at run time, only on processors that have it.
#include <immintrin.h>

#include "raster/draw_lanes.h"

namespace vorlen {
namespace {
constexpr int32_t kLanes = 8;
using LaneMask = int32_t __attribute__((vector_size(4 * kLanes)));

[[gnu::always_inline]] inline bool anyLane(const LaneMask& m) {
    const __m256i v = reinterpret_cast<__m256i>(m);
    return !_mm256_testz_si256(v, v);
}
}  // namespace
}  // namespace vorlen

#include "raster/draw_lanes_body.h"

namespace vorlen {

LaneDrawers avx2LaneDrawers() { return lanesBuiltHere("AVX2"); }

}  // namespace vorlen
