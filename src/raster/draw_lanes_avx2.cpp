// The eight-lane drawer built for AVX2 (this file alone is compiled with it, without fused
// multiply-adds): eight floats to a register. Chosen at run time, only on processors that have it.
#include "raster/draw_lanes.h"

namespace vorlen {
namespace {
constexpr int32_t kLanes = 8;
}  // namespace
}  // namespace vorlen

#include "raster/draw_lanes_body.h"

namespace vorlen {

LaneDrawers avx2LaneDrawers() { return lanesBuiltHere("AVX2"); }

}  // namespace vorlen
