// Coverage eight pixels at a time, with the same formulas as computeCoverage (coverage_formulas.h),
// so every value has the same bits as the pixel-at-a-time evaluation.
//
// Rows of coverage are written into buffers whose length is rounded up to whole lanes; the
// padding lanes hold values for columns beyond the row, which the blend never uses.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/coverage.h"

namespace vorlen {

constexpr int32_t kLanes = 8;

// n rounded up to whole lanes.
inline int32_t lanePadded(int32_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

// True for the shapes analyticCoverageRow covers: the disc family, Line and Arrow.
bool hasAnalyticCoverage(int32_t shape);

// Coverage of `count` pixels of row y from column x0 on into out[0 .. lanePadded(count)).
// The shape is one hasAnalyticCoverage accepts and not edge-on (its pixel rectangle is then empty).
void analyticCoverageRow(const PreparedShape& s, int32_t x0, int32_t count, int32_t y, float* out);

// Coverage of every pixel of `rect` by a Curve Line or Curved Arrow, rows lanePadded(width) apart
// in `coverage`. Each segment and round join visits only the pixels within its reach, keeping
// the nearest distance per pixel in `distance` (scratch); pixels beyond every piece's reach are
// left at kFarAway, which covers them no less than their true distance does (not at all).
void curveCoverageRect(const PreparedShape& s, PixelRect rect, std::vector<float>& distance,
                       std::vector<float>& coverage);

}  // namespace vorlen
