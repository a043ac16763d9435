// Coverage a group of lanes at a time, with the same formulas as computeCoverage (coverage_formulas.h),
// so every value has the same bits as the pixel-at-a-time evaluation. Header-only, with internal
// linkage: it is compiled once per instruction set (draw_lanes.cpp, draw_lanes_avx2.cpp,
// draw_lanes_avx512.cpp).
//
// Rows of coverage are written into buffers whose length is rounded up to whole lanes; the
// padding lanes hold values for columns beyond the row, which the blend never uses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame_data/effect_params.h"
#include "raster/coverage.h"
#include "raster/coverage_formulas.h"
#include "raster/draw_lanes.h"

namespace vorlen {

namespace {

// Of the functions below:
//   hasAnalyticCoverage(shape)   true for the disc family, Line and Arrow.
//   analyticCoverageRow(s, x0, count, y, out)
//       coverage of `count` pixels of row y from column x0 on into out (on to whole lanes); the
//       shape is one hasAnalyticCoverage accepts and not edge-on (its pixel rectangle is then empty).
//   curveCoverageRect(s, rect, distance, coverage)
//       coverage of every pixel of `rect` by a Curve Line or Curved Arrow, rows lanePadded(width)
//       apart, both buffers rectCells(rect) long. Each segment and round join visits only the
//       pixels within its reach, keeping the nearest distance per pixel in `distance`; pixels
//       beyond every piece's reach stay at kFarAway, which covers them no less than their true
//       distance does (not at all).

// Writes coverageAt(x, y) for the columns x0 .. x0 + count - 1 of one row and on to whole lanes, kLanes at a
// time into a local array (which nothing else can alias, so the loop runs in vector lanes).
template <typename CoverageAt>
[[gnu::always_inline]] inline void laneRow(int32_t x0, int32_t count, float y, float* out,
                                           CoverageAt&& coverageAt) {
    for (int32_t i = 0; i < count; i += kLanes) {
        float lanes[kLanes];
        // Kept a loop, so that it runs as vector lanes rather than as scalar copies.
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l) lanes[l] = coverageAt(static_cast<float>(x0 + i + l), y);
        std::memcpy(out + i, lanes, sizeof lanes);
    }
}

template <int32_t Shape>
inline void discRow(const PreparedShape& s, int32_t x0, int32_t count, float y, float* out) {
    laneRow(x0, count, y, out, [&s](float x, float fy) { return formula::discCoverageOf<Shape>(s, x, fy); });
}

// Pieces of a curve are measured only near them. Within this many pixels of the frame's origin a
// distance is exact to well under a pixel, so the margin below is sound; pieces beyond it (or not
// finite) are measured over the whole rectangle, as the pixel-at-a-time path does.
constexpr float kExactRange = 65536.0f;
// Added to the stroke's reach: coverage at halfLW + cocRadius + 1 from a piece is already 0.
constexpr float kReachMargin = 2.0f;

inline bool withinExactRange(float v) { return std::fabs(v) <= kExactRange; }

// The rectangle's pixels within `reach` of the box lo .. hi (all of them when the box or the reach
// is outside the exact range); may be empty.
inline PixelRect nearBox(Point2 lo, Point2 hi, float reach, PixelRect rect) {
    if (!(withinExactRange(lo.x) && withinExactRange(lo.y) && withinExactRange(hi.x) &&
          withinExactRange(hi.y) && reach <= kExactRange))
        return rect;
    reach = std::max(reach, 0.0f);
    PixelRect near;
    near.x0 = std::max(rect.x0, static_cast<int32_t>(std::floor(lo.x - reach)));
    near.y0 = std::max(rect.y0, static_cast<int32_t>(std::floor(lo.y - reach)));
    near.x1 = std::min(rect.x1, static_cast<int32_t>(std::ceil(hi.x + reach)));
    near.y1 = std::min(rect.y1, static_cast<int32_t>(std::ceil(hi.y + reach)));
    return near;
}

inline PixelRect nearSegment(const Segment& s, float reach, PixelRect rect) {
    const Point2 b{s.a.x + s.ab.x, s.a.y + s.ab.y};
    return nearBox(Point2{std::min(s.a.x, b.x), std::min(s.a.y, b.y)},
                   Point2{std::max(s.a.x, b.x), std::max(s.a.y, b.y)}, reach, rect);
}

// The distance buffer of a rectangle: rows `pitch` floats apart, column 0 at rect.x0.
struct DistanceRows {
    float* data;
    int32_t pitch;
    PixelRect rect;
};

// Lowers each pixel of `near` to distanceAt(p) where that is nearer, whole lanes at a time: the
// lanes around `near` that fall inside the padded rows are measured too, which is harmless as a
// true distance to a piece never lowers a pixel below its nearest piece.
template <typename DistanceAt>
inline void lowerDistances(DistanceRows rows, PixelRect near, DistanceAt&& distanceAt) {
    if (near.empty()) return;
    const int32_t first = (near.x0 - rows.rect.x0) / kLanes * kLanes;
    const int32_t end = near.x1 - rows.rect.x0 + 1;
    for (int32_t y = near.y0; y <= near.y1; ++y) {
        float* row = rows.data + static_cast<size_t>(y - rows.rect.y0) * static_cast<size_t>(rows.pitch);
        const float fy = static_cast<float>(y);
        for (int32_t i = first; i < end; i += kLanes) {
            float best[kLanes];
            std::memcpy(best, row + i, sizeof best);
#pragma GCC unroll 1
            for (int32_t l = 0; l < kLanes; ++l) {
                const Point2 p{static_cast<float>(rows.rect.x0 + i + l), fy};
                best[l] = std::min(best[l], distanceAt(p, l));
            }
            std::memcpy(row + i, best, sizeof best);
        }
    }
}

inline void roundPolylineDistances(const PreparedShape& s, float reach, DistanceRows rows) {
    for (const Segment& seg : s.segments)
        lowerDistances(rows, nearSegment(seg, reach, rows.rect),
                       [&seg](Point2 p, int32_t) { return formula::segmentDistance(p, seg); });
}

inline void squarePolylineDistances(const PreparedShape& s, float reach, DistanceRows rows) {
    const std::vector<Segment>& segments = s.segments;
    for (const Segment& seg : segments)
        if (formula::squareSegmentCounts(seg))
            lowerDistances(rows, nearSegment(seg, reach, rows.rect),
                           [&seg](Point2 p, int32_t) { return formula::segmentDistanceSquare(p, seg); });
    const size_t count = segments.size();
    if (count < 2) return;
    // Interior points T1 .. Tn-2 are the starts of segments 1 .. n-2; each offers a round join,
    // except where that would round off a free end.
    const Segment& head = segments.front();
    const Segment& tail = segments.back();
    const Point2 lastPoint{tail.a.x + tail.ab.x, tail.a.y + tail.ab.y};
    for (size_t k = 1; k < count; ++k) {
        const Point2 joint = segments[k].a;
        const bool checkHead = k == 1;
        const bool checkTail = k == count - 1;
        lowerDistances(rows, nearBox(joint, joint, reach, rows.rect), [&](Point2 p, int32_t) {
            const bool beforeHead = formula::dot(formula::sub(p, head.a), head.ab) < 0.0f;
            const bool beyondTail = formula::dot(formula::sub(p, lastPoint), tail.ab) > 0.0f;
            const bool skipped = (checkHead & beforeHead) | (checkTail & beyondTail);
            const float d = formula::length(formula::sub(p, joint));
            return skipped ? kFarAway : d;
        });
    }
}

// One row of a curve's coverage from its distances, the head's presence chosen once for the row.
template <bool WithHead>
inline void curveRow(const PreparedShape& s, const float* distance, int32_t x0, int32_t count, int32_t y,
                     float* out) {
    const float fy = static_cast<float>(y);
    for (int32_t i = 0; i < count; i += kLanes) {
        float d[kLanes], lanes[kLanes];
        std::memcpy(d, distance + i, sizeof d);
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l)
            lanes[l] =
                formula::curveCoverageOf<WithHead>(s, d[l], Point2{static_cast<float>(x0 + i + l), fy});
        std::memcpy(out + i, lanes, sizeof lanes);
    }
}

inline bool hasAnalyticCoverage(int32_t shape) {
    return formula::isDiscFamily(shape) || shape == ShapeCode_Line || shape == ShapeCode_Arrow;
}

inline void analyticCoverageRow(const PreparedShape& s, int32_t x0, int32_t count, int32_t y, float* out) {
    const float fy = static_cast<float>(y);
    switch (s.shape) {
        case ShapeCode_Circle:
            return discRow<ShapeCode_Circle>(s, x0, count, fy, out);
        case ShapeCode_SoftCircle:
            return discRow<ShapeCode_SoftCircle>(s, x0, count, fy, out);
        case ShapeCode_Triangle:
            return discRow<ShapeCode_Triangle>(s, x0, count, fy, out);
        case ShapeCode_Square:
            return discRow<ShapeCode_Square>(s, x0, count, fy, out);
        case ShapeCode_Line:
            if (s.roundCap)
                return laneRow(x0, count, fy, out, [&s](float x, float y) {
                    return formula::lineCoverage(s, Point2{x, y}, true);
                });
            return laneRow(x0, count, fy, out, [&s](float x, float y) {
                return formula::lineCoverage(s, Point2{x, y}, false);
            });
        case ShapeCode_Arrow:
            return laneRow(x0, count, fy, out, [&s](float x, float y) {
                return formula::arrowCoverage(s, Point2{x, y});
            });
        default:
            std::fill(out, out + lanePadded(count), 0.0f);
    }
}

// The columns of each row a Line or an Arrow can cover at all: those within reach of the line through
// its ends, worked out once a sample in double precision. Beyond them a pixel's distance, however its
// float arithmetic rounds, leaves it uncovered, so the lanes neither measure nor blend it. Samples too
// far out, too large, nearly level or not finite, and narrow ones, keep every column of their rectangle.
struct StrokeColumns {
    bool known = false;
    double mid0 = 0;   // the line's column at row 0
    double slope = 0;  // its columns per row
    double half = 0;   // columns either side of it within reach
    PixelRect rect;
};

// Within this many pixels of the frame's origin, and for reaches up to it, a float distance is
// exact to far within the margin strokeColumns adds.
constexpr double kStrokeColumnRange = 1e5;

inline StrokeColumns strokeColumns(const PreparedShape& s, PixelRect rect) {
    StrokeColumns cols;
    cols.rect = rect;
    // Narrow rectangles are cheaper drawn whole.
    const int32_t width = rect.x1 - rect.x0 + 1;
    if (width < 4 * kLanes) return cols;
    Point2 a{}, normal{};  // a point of the line and a normal to it, as the distances use them
    double reach = 0;      // the distance from the line at which coverage reaches 0
    const double blur = 1.0 / static_cast<double>(s.invBlur);
    if (s.shape == ShapeCode_Line) {
        a = s.line.a;
        normal = Point2{-s.line.ab.y, s.line.ab.x};
        reach = static_cast<double>(s.halfLW) + 0.51 * blur;  // past half the blur
    } else if (s.shape == ShapeCode_Arrow) {
        if (!(s.arrow.headLen > 0.0f && std::isfinite(s.arrow.invHeadLen))) return cols;
        a = s.arrow.a;
        normal = s.arrow.n;
        const double widest = std::max(std::fabs(s.arrow.shaftHalfW), std::fabs(s.arrow.headHalfW));
        reach = 1.001 * widest + 0.51 * blur;
    } else {
        return cols;
    }
    const double values[] = {a.x, a.y, normal.x, normal.y, reach};
    for (double v : values)
        if (!(std::fabs(v) <= kStrokeColumnRange)) return cols;  // NaN too
    const double corner =
        std::max({std::fabs(rect.x0), std::fabs(rect.x1), std::fabs(rect.y0), std::fabs(rect.y1)});
    const double length =
        std::sqrt(static_cast<double>(normal.x) * normal.x + static_cast<double>(normal.y) * normal.y);
    if (!(reach > 0.0 && corner <= kStrokeColumnRange && std::fabs(normal.x) >= 0.05 * length)) return cols;
    const double nx = normal.x / length, ny = normal.y / length;
    // A float distance is within a few units in the last place of the coordinates and the stroke's
    // extent of the exact distance to the line, which no distance to the stroke is below; the margin
    // is many times that.
    const double extent = std::fabs(a.x) + std::fabs(a.y) + std::fabs(s.line.ab.x) + std::fabs(s.line.ab.y) +
                          std::fabs(s.arrow.len) + 2.0 * corner;
    const double margin = 1e-5 * (extent + 1.0);
    // |(x - a.x) nx + (y - a.y) ny| <= reach + margin, solved for x on each row.
    cols.slope = -ny / nx;
    cols.mid0 = a.x + a.y * ny / nx;
    cols.half = (reach + margin) / std::fabs(nx);
    cols.known = 2.0 * cols.half + 4.0 < 0.5 * width;  // else the stroke fills most of its rectangle
    return cols;
}

// Row y's columns from strokeColumns, a pixel wider each side for double rounding.
inline PixelRect strokeRowColumns(const StrokeColumns& cols, int32_t y) {
    PixelRect row = cols.rect;
    row.y0 = row.y1 = y;
    if (!cols.known) return row;
    const double mid = cols.mid0 + cols.slope * y;
    row.x0 = static_cast<int32_t>(std::max<double>(cols.rect.x0, std::floor(mid - cols.half) - 1.0));
    row.x1 = static_cast<int32_t>(std::min<double>(cols.rect.x1, std::ceil(mid + cols.half) + 1.0));
    return row;
}

inline void curveCoverageRect(const PreparedShape& s, PixelRect rect, float* distance, float* coverage) {
    if (rect.empty()) return;
    const int32_t pitch = lanePadded(rect.x1 - rect.x0 + 1);
    std::fill(distance, distance + rectCells(rect), kFarAway);
    const DistanceRows rows{distance, pitch, rect};
    const float reach = s.halfLW + s.cocRadius + 1.0f + kReachMargin;
    if (s.roundCap)
        roundPolylineDistances(s, reach, rows);
    else
        squarePolylineDistances(s, reach, rows);
    for (int32_t y = rect.y0; y <= rect.y1; ++y) {
        const size_t at = static_cast<size_t>(y - rect.y0) * static_cast<size_t>(pitch);
        if (formula::curveHasHead(s))
            curveRow<true>(s, distance + at, rect.x0, pitch, y, coverage + at);
        else
            curveRow<false>(s, distance + at, rect.x0, pitch, y, coverage + at);
    }
}

}  // namespace
}  // namespace vorlen
