// The sixteen-lane drawer built for AVX-512 F, VL, BW and DQ (this file alone is compiled with them,
// without fused multiply-adds): sixteen floats to a register, a lane mask for every choice. Chosen
// at run time, only on processors that have them.
#include <immintrin.h>

#include "raster/draw_lanes.h"

namespace vorlen {
namespace {
constexpr int32_t kLanes = 16;
using LaneMask = int32_t __attribute__((vector_size(4 * kLanes)));

[[gnu::always_inline]] inline bool anyLane(const LaneMask& m) {
    const __m512i v = reinterpret_cast<__m512i>(m);
    return _mm512_test_epi32_mask(v, v) != 0;
}
}  // namespace
}  // namespace vorlen

#include "raster/draw_lanes_body.h"

namespace vorlen {

LaneDrawers avx512LaneDrawers() { return lanesBuiltHere("AVX-512"); }

}  // namespace vorlen
