// The per-pixel coverage formulas, inline, shared by the pixel-at-a-time path (coverage.cpp)
// and the 8-lane rows (coverage_lanes.cpp). Both evaluate these same expressions in the same
// order, so the two paths give the same bits; the lanes only run eight pixels side by side.
// Nothing here branches on a per-pixel value except through a conditional expression, which
// the compiler turns into lane selects. Everything has internal linkage: the lanes are compiled
// once per instruction set, and no two compilations may share a function.
#pragma once

#include <algorithm>
#include <cmath>

#include "frame_data/effect_params.h"
#include "raster/coverage.h"

namespace vorlen::formula {
namespace {

inline float dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
inline float cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
inline Point2 sub(Point2 a, Point2 b) { return Point2{a.x - b.x, a.y - b.y}; }
inline float length(Point2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Coverage of an edge at signed distance d (negative inside) faded over blurWidth.
inline float edgeCoverage(float d, float invBlur) { return clamp01(-d * invBlur + 0.5f); }
// The same for a stroke of half width halfLW around a centre line at distance d.
inline float strokeCoverage(float halfLW, float d, float invBlur) {
    return clamp01((halfLW - d) * invBlur + 0.5f);
}

inline bool isDiscFamily(int32_t shape) { return shape >= ShapeCode_Circle && shape <= ShapeCode_Square; }
inline bool isCurve(int32_t shape) { return shape == ShapeCode_CurveLine || shape == ShapeCode_CurvedArrow; }

// Position of the pixel in the shape's own plane: turned back by rotZ, stretched by the tilts.
inline Point2 discPlanePoint(const PreparedShape& s, float x, float y) {
    const float dx = x - s.sx;
    const float dy = y - s.sy;
    return Point2{(dx * s.cosZ + dy * s.sinZ) * s.invCosY, (-dx * s.sinZ + dy * s.cosZ) * s.invCosX};
}

// One disc-family shape, known when compiling; the edge-on test is the caller's.
template <int32_t Shape>
inline float discCoverageOf(const PreparedShape& s, float x, float y) {
    const Point2 uv = discPlanePoint(s, x, y);
    const float r = s.size;
    if constexpr (Shape == ShapeCode_Circle) {
        return strokeCoverage(r, length(uv), s.invBlur);
    } else if constexpr (Shape == ShapeCode_SoftCircle) {
        const float dist = length(uv);
        const float falloff = 1.0f - dist * s.invSoftRadius;  // worked out first: a choice between values
        return dist <= s.softRadius ? falloff : 0.0f;
    } else if constexpr (Shape == ShapeCode_Triangle) {
        const float tx = uv.x * s.invSize;
        const float ty = uv.y * s.invSize;
        const float e1 = ty + 0.5f;
        const float e2 = 0.866f * tx - 0.5f * ty + 0.5f;
        const float e3 = -0.866f * tx - 0.5f * ty + 0.5f;
        // The smallest of the three, the first one on ties (as std::min of a list picks).
        return clamp01(std::min(std::min(e1, e2), e3) * r * s.invBlur + 0.5f);
    } else {
        static_assert(Shape == ShapeCode_Square);
        return clamp01(std::min(r - std::fabs(uv.x), r - std::fabs(uv.y)) * s.invBlur + 0.5f);
    }
}

inline float segmentDistance(Point2 p, const Segment& s) {
    const Point2 ap = sub(p, s.a);
    const float t = clamp01(dot(ap, s.ab) * s.invLen2);
    return length(Point2{s.a.x + t * s.ab.x - p.x, s.a.y + t * s.ab.y - p.y});
}

inline float segmentDistanceSquare(Point2 p, const Segment& s) {
    const Point2 ap = sub(p, s.a);
    const float along = dot(ap, s.ab) * s.invLen;
    const float perp = std::fabs(cross(ap, s.ab)) * s.invLen;
    // | and & rather than || and &&: both sides are plain comparisons, and no branch keeps the lanes apart.
    return ((along < 0.0f) | (along > s.len)) ? kFarAway : perp;
}

// A segment between (nearly) coincident points has no direction to square its ends against;
// measured anyway, it would put every pixel of the rectangle at distance 0.
inline bool squareSegmentCounts(const Segment& s) { return !(dot(s.ab, s.ab) < 1e-12f); }

inline float arrowDistance(Point2 p, const ArrowShape& arrow) {
    const Point2 ap = sub(p, arrow.a);
    const float along = dot(ap, arrow.u);
    const float perp = dot(ap, arrow.n);
    const float shaft = std::fabs(perp) - arrow.shaftHalfW;
    const float t = (along - arrow.shaftEnd) * arrow.invHeadLen;
    const float head = std::fabs(perp) - arrow.headHalfW * (1.0f - t);
    const float inHead = ((along > arrow.shaftEnd) & (along <= arrow.len)) ? head : kFarAway;
    return ((along >= 0.0f) & (along <= arrow.shaftEnd)) ? shaft : inHead;
}

inline float lineCoverage(const PreparedShape& s, Point2 p, bool roundCap) {
    return strokeCoverage(s.halfLW, roundCap ? segmentDistance(p, s.line) : segmentDistanceSquare(p, s.line),
                          s.invBlur);
}

inline float arrowCoverage(const PreparedShape& s, Point2 p) {
    return edgeCoverage(arrowDistance(p, s.arrow), s.invBlur);
}

// A Curve Line's coverage, or a Curved Arrow's, from its polyline distance d and (WithHead) the
// signed distance to its head.
inline bool curveHasHead(const PreparedShape& s) { return s.shape == ShapeCode_CurvedArrow && s.hasHead; }

template <bool WithHead>
inline float curveCoverageOf(const PreparedShape& s, float d, Point2 p) {
    const float shaft = strokeCoverage(s.halfLW, d, s.invBlur);
    if constexpr (WithHead)
        return std::max(edgeCoverage(arrowDistance(p, s.head), s.invBlur), shaft);
    else
        return shaft;
}

inline float curveCoverageFrom(const PreparedShape& s, float d, Point2 p) {
    return curveHasHead(s) ? curveCoverageOf<true>(s, d, p) : curveCoverageOf<false>(s, d, p);
}

}  // namespace
}  // namespace vorlen::formula
