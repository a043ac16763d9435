// Drawing one prepared sample several pixels at a time, the same bytes as one pixel at a time. The
// lanes are compiled three times: eight wide for the x86-64 baseline (draw_lanes.cpp) and for AVX2
// (draw_lanes_avx2.cpp), sixteen wide for AVX-512 (draw_lanes_avx512.cpp); laneDrawers() picks the
// widest the processor runs, once. Every build does the same operations in the same order (no fused
// multiply-adds), so they all give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "aesdk/aesdk.h"
#include "raster/blend.h"
#include "raster/coverage.h"

namespace vorlen {

// Rows of coverage and distance are padded to a multiple of this, which every build's lane count
// divides.
constexpr int32_t kLanePadding = 16;

// n rounded up to whole lanes of any build.
constexpr int32_t lanePadded(int32_t n) { return (n + kLanePadding - 1) / kLanePadding * kLanePadding; }

// Floats a sample's coverage over `rect` takes: rows lanePadded(width) apart (a curve's distances
// take as many again).
inline size_t rectCells(PixelRect rect) {
    return static_cast<size_t>(lanePadded(rect.x1 - rect.x0 + 1)) *
           static_cast<size_t>(rect.y1 - rect.y0 + 1);
}

// Buffers the caller sizes: coverage lanePadded(width) floats for the disc family, Line and Arrow,
// rectCells(rect) for curves, which also take rectCells(rect) floats of distance.
struct LaneBuffers {
    float* coverage;
    float* distance;
};

bool drawsCurve(int32_t shape);  // Curve Line or Curved Arrow: coverage and distance over the rect

// Blends the prepared sample's coverage of `rect` (within the output) into the output with colour
// and alpha, the mode chosen once.
template <typename Pixel>
using SampleDrawer = void (*)(PF_EffectWorld& output, const PreparedShape& shape, PixelRect rect,
                              LaneBuffers buffers, const UnitColor& color, float alpha, int32_t mode);

struct LaneDrawers {
    const char* name;  // "baseline", "AVX2" or "AVX-512"
    SampleDrawer<PF_Pixel8> pixel8;
    SampleDrawer<PF_Pixel16> pixel16;
    SampleDrawer<PF_PixelFloat> pixelFloat;
};

const LaneDrawers& laneDrawers();  // the build for this processor
LaneDrawers baselineLaneDrawers();
LaneDrawers avx2LaneDrawers();  // run only where avx2LanesRunHere()
bool avx2LanesRunHere();
LaneDrawers avx512LaneDrawers();  // run only where avx512LanesRunHere()
bool avx512LanesRunHere();

template <typename Pixel>
SampleDrawer<Pixel> drawerFor(const LaneDrawers& d) {
    if constexpr (std::is_same_v<Pixel, PF_Pixel8>)
        return d.pixel8;
    else if constexpr (std::is_same_v<Pixel, PF_Pixel16>)
        return d.pixel16;
    else
        return d.pixelFloat;
}

}  // namespace vorlen
