// The lane sample drawer, header-only with internal linkage: draw_lanes.cpp, draw_lanes_avx2.cpp and
// draw_lanes_avx512.cpp each compile it for their instruction set, and no function is shared. The
// file that includes it first names, in vorlen's unnamed namespace, its lane count kLanes, the type
// LaneMask (kLanes int32_t lanes, each 0 or -1) and anyLane(const LaneMask&), true when a lane is set.
#pragma once

#include <type_traits>

#include "raster/blend_lanes.h"
#include "raster/coverage_lanes.h"
#include "raster/draw_lanes.h"
#include "raster/pixel_access.h"

namespace vorlen {
namespace {

static_assert(kLanePadding % kLanes == 0, "rows are padded to whole lanes of every build");

// A row of coverage (for curves, the whole rectangle, made segment by segment), then blended into
// the row.
template <typename Pixel>
void drawSampleLanes(PF_EffectWorld& output, const PreparedShape& shape, PixelRect rect, LaneBuffers buffers,
                     const UnitColor& color, float alpha, int32_t mode) {
    // No coverage exceeds 1, so below this opacity (or not a number) no pixel receives anything.
    if (rect.empty() || !(alpha >= kMinBlendAlpha)) return;
    const int32_t count = rect.x1 - rect.x0 + 1;
    const size_t pitch = static_cast<size_t>(lanePadded(count));
    const bool analytic = hasAnalyticCoverage(shape.shape);
    if (!analytic) curveCoverageRect(shape, rect, buffers.distance, buffers.coverage);
    const StrokeColumns strokes = analytic ? strokeColumns(shape, rect) : StrokeColumns{};
    const auto rows = [&](auto m, auto bounded) {
        for (int32_t y = rect.y0; y <= rect.y1; ++y) {
            float* coverage = buffers.coverage;
            int32_t x0 = rect.x0, n = count;
            if (analytic) {
                const PixelRect row = strokeRowColumns(strokes, y);
                if (row.empty()) continue;
                x0 = row.x0, n = row.x1 - row.x0 + 1;
                analyticCoverageRow(shape, x0, n, y, coverage);
            } else {
                coverage += static_cast<size_t>(y - rect.y0) * pitch;
            }
            blendCoverageRow<decltype(m)::value, decltype(bounded)::value>(
                pixelRow<Pixel>(output, y), x0, n, output.width, coverage, color, alpha);
        }
    };
    withTransferMode(mode, [&](auto m) {
        // Float pixels may hold any value, so their blends keep every check.
        if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
            if (blendsStayFinite(color, alpha)) return rows(m, std::true_type{});
        }
        rows(m, std::false_type{});
    });
}

inline LaneDrawers lanesBuiltHere(const char* name) {
    return {name, drawSampleLanes<PF_Pixel8>, drawSampleLanes<PF_Pixel16>, drawSampleLanes<PF_PixelFloat>};
}

}  // namespace
}  // namespace vorlen
