#include "raster/coverage.h"

#include <algorithm>
#include <cmath>

#include "frame_data/effect_params.h"
#include "raster/coverage_formulas.h"

namespace vorlen {
namespace {

using formula::dot;
using formula::isCurve;
using formula::isDiscFamily;
using formula::length;
using formula::sub;

float discCoverage(const PreparedShape& s, float x, float y) {
    if (s.edgeOn) return 0.0f;
    switch (s.shape) {
        case ShapeCode_Circle:
            return formula::discCoverageOf<ShapeCode_Circle>(s, x, y);
        case ShapeCode_SoftCircle:
            return formula::discCoverageOf<ShapeCode_SoftCircle>(s, x, y);
        case ShapeCode_Triangle:
            return formula::discCoverageOf<ShapeCode_Triangle>(s, x, y);
        case ShapeCode_Square:
            return formula::discCoverageOf<ShapeCode_Square>(s, x, y);
        default:
            return 0.0f;
    }
}

float curveCoverage(const PreparedShape& s, Point2 p) {
    if (s.segments.empty()) return 0.0f;
    const float d = s.roundCap ? polylineDistanceRound(p, s.segments) : polylineDistanceSquare(p, s.segments);
    return formula::curveCoverageFrom(s, d, p);
}

// Builds the segments and their bounding box in one pass. Reads shape, size and halfLW from `out`
// and relies on hasHead being false, so prepareShape sets these before the call.
void prepareCurve(const DrawItem& item, Point2 offset, PreparedShape& out) {
    const std::vector<Point2>& trail = item.trail;
    out.segments.clear();
    if (trail.empty()) return;
    Point2 prev{trail[0].x + offset.x, trail[0].y + offset.y};
    out.trailMin = out.trailMax = prev;
    for (size_t k = 1; k < trail.size(); ++k) {
        const Point2 cur{trail[k].x + offset.x, trail[k].y + offset.y};
        out.segments.push_back(makeSegment(prev, cur));
        out.trailMin = Point2{std::min(out.trailMin.x, cur.x), std::min(out.trailMin.y, cur.y)};
        out.trailMax = Point2{std::max(out.trailMax.x, cur.x), std::max(out.trailMax.y, cur.y)};
        prev = cur;
    }
    // A single point leaves no segment, hence no direction for a head, and hasHead stays false.
    if (out.shape != ShapeCode_CurvedArrow || out.segments.empty()) return;
    // The head sits on the particle (T0) and points away from T1.
    const Point2 t0 = out.segments.front().a;
    const Point2 back = out.segments.front().ab;  // T1 - T0
    const float invLen = 1.0f / std::sqrt(back.x * back.x + back.y * back.y + 1e-12f);
    const Point2 dir{-back.x * invLen, -back.y * invLen};
    // At least three half widths long, so that a thick line keeps a head in proportion: size 40
    // and half width 3 give max(6, 9) = 9.
    const float headLen = std::max(0.15f * out.size, 3.0f * out.halfLW);
    const Point2 tip{t0.x + dir.x * headLen, t0.y + dir.y * headLen};
    // Starting a tenth of headLen behind T0 gives the head a short shaft that overlaps the trail.
    // With headLen 9 the arrow runs from 0.9 behind T0 to 9 ahead, and its taper begins at T0.
    const Point2 base{t0.x - dir.x * 0.1f * headLen, t0.y - dir.y * 0.1f * headLen};
    out.head = makeArrow(base, tip, out.halfLW, headLen, 2.5f * out.halfLW);
    out.hasHead = true;
}

}  // namespace

Segment makeSegment(Point2 a, Point2 b) {
    Segment s;
    s.a = a;
    s.ab = sub(b, a);
    // The small term keeps both inverses finite when a and b coincide. ab is then zero, so
    // sdSegment gets t = 0 and measures the distance to a.
    const float len2 = dot(s.ab, s.ab) + 1e-12f;
    s.invLen2 = 1.0f / len2;
    s.len = std::sqrt(len2);
    s.invLen = 1.0f / s.len;
    return s;
}

float sdSegment(Point2 p, const Segment& s) { return formula::segmentDistance(p, s); }

float sdSegment(Point2 p, Point2 a, Point2 b) { return sdSegment(p, makeSegment(a, b)); }

float sdSegmentSquare(Point2 p, const Segment& s) { return formula::segmentDistanceSquare(p, s); }

float sdSegmentSquare(Point2 p, Point2 a, Point2 b) { return sdSegmentSquare(p, makeSegment(a, b)); }

ArrowShape makeArrow(Point2 a, Point2 b, float shaftHalfW, float headLen, float headHalfW) {
    ArrowShape arrow;
    const Point2 ab = sub(b, a);
    arrow.a = a;
    arrow.len = std::sqrt(dot(ab, ab) + 1e-12f);
    const float invLen = 1.0f / arrow.len;
    arrow.u = Point2{ab.x * invLen, ab.y * invLen};
    arrow.n = Point2{-arrow.u.y, arrow.u.x};
    // sdArrow expects this to be 0 or more, so the head should be no longer than the arrow. A
    // negative value leaves no shaft and lets the head begin behind a.
    arrow.shaftEnd = arrow.len - headLen;
    arrow.shaftHalfW = shaftHalfW;
    arrow.headLen = headLen;
    arrow.invHeadLen = 1.0f / headLen;
    arrow.headHalfW = headHalfW;
    return arrow;
}

float sdArrow(Point2 p, const ArrowShape& arrow) { return formula::arrowDistance(p, arrow); }

float sdArrow(Point2 p, Point2 a, Point2 b, float shaftHalfW, float headLen, float headHalfW) {
    return sdArrow(p, makeArrow(a, b, shaftHalfW, headLen, headHalfW));
}

float polylineDistanceRound(Point2 p, const std::vector<Segment>& segments) {
    float best = kFarAway;
    for (const Segment& s : segments) best = std::min(best, formula::segmentDistance(p, s));
    return best;
}

float polylineDistanceSquare(Point2 p, const std::vector<Segment>& segments) {
    float best = kFarAway;
    for (const Segment& s : segments) {
        if (formula::squareSegmentCounts(s)) best = std::min(best, formula::segmentDistanceSquare(p, s));
    }
    const size_t count = segments.size();
    if (count < 2) return best;
    // Interior points T1 .. Tn-2 are the starts of segments 1 .. n-2; each offers a round join,
    // except where that would round off a free end.
    const Segment& first = segments.front();
    const Segment& last = segments.back();
    const Point2 lastPoint{last.a.x + last.ab.x, last.a.y + last.ab.y};
    const bool beforeHead = dot(sub(p, first.a), first.ab) < 0.0f;
    const bool beyondTail = dot(sub(p, lastPoint), last.ab) > 0.0f;
    for (size_t k = 1; k < count; ++k) {
        if (k == 1 && beforeHead) continue;
        if (k == count - 1 && beyondTail) continue;
        best = std::min(best, length(sub(p, segments[k].a)));
    }
    return best;
}

void prepareShapeOfItem(const DrawItem& item, int32_t shape, bool roundCap, PreparedShape& out) {
    out.shape = shape;
    out.roundCap = roundCap;
    out.size = item.size;
    out.invSize = 1.0f / item.size;
    out.halfLW = item.lineWidth * 0.5f;
    out.cocRadius = item.cocRadius;
    out.invBlur = 1.0f / std::max(1.0f, 2.0f * item.cocRadius);
    const float thetaZ = item.rotZ * kDegToRad;
    out.cosZ = std::cos(thetaZ);
    out.sinZ = std::sin(thetaZ);
    out.cosX = std::cos(item.rotX * kDegToRad);
    out.cosY = std::cos(item.rotY * kDegToRad);
    out.edgeOn = !(std::fabs(out.cosX) >= kEdgeOnCos && std::fabs(out.cosY) >= kEdgeOnCos);
    out.invCosX = 1.0f / out.cosX;
    out.invCosY = 1.0f / out.cosY;
    out.softRadius = item.size + item.cocRadius;
    out.invSoftRadius = 1.0f / out.softRadius;
}

void placeShape(const DrawItem& item, PreparedShape& out, Point2 offset) {
    const int32_t shape = out.shape;
    out.sx = item.sx + offset.x;
    out.sy = item.sy + offset.y;
    out.hasHead = false;
    out.segments.clear();
    if (shape == ShapeCode_Line || shape == ShapeCode_Arrow) {
        const Point2 e{out.cosZ * item.size * 0.5f, out.sinZ * item.size * 0.5f};
        out.a = Point2{out.sx - e.x, out.sy - e.y};
        out.b = Point2{out.sx + e.x, out.sy + e.y};
        if (shape == ShapeCode_Line)
            out.line = makeSegment(out.a, out.b);
        else
            out.arrow = makeArrow(out.a, out.b, out.halfLW, 0.35f * item.size, 2.5f * out.halfLW);
    } else if (isCurve(shape)) {
        prepareCurve(item, offset, out);
    }
}

void prepareShape(const DrawItem& item, int32_t shape, bool roundCap, PreparedShape& out, Point2 offset) {
    prepareShapeOfItem(item, shape, roundCap, out);
    placeShape(item, out, offset);
}

float computeCoverage(const PreparedShape& s, float x, float y) {
    const Point2 p{x, y};
    switch (s.shape) {
        case ShapeCode_Circle:
        case ShapeCode_SoftCircle:
        case ShapeCode_Triangle:
        case ShapeCode_Square:
            return discCoverage(s, x, y);
        case ShapeCode_Line:
            return formula::lineCoverage(s, p, s.roundCap);
        case ShapeCode_Arrow:
            return formula::arrowCoverage(s, p);
        case ShapeCode_CurveLine:
        case ShapeCode_CurvedArrow:
            return curveCoverage(s, p);
        default:
            return 0.0f;
    }
}

float computeCoverage(Point2 pixel, const DrawItem& item, int32_t shape, bool roundCap) {
    PreparedShape s;
    prepareShape(item, shape, roundCap, s);
    return computeCoverage(s, pixel.x, pixel.y);
}

PixelRect clipToPixels(float lowX, float lowY, float highX, float highY, int32_t width, int32_t height) {
    PixelRect rect;
    // The default rectangle is empty, so each early return means no pixels.
    if (width <= 0 || height <= 0) return rect;
    // A high end above -1 truncates to a column >= 0; a low end below width truncates to one < width.
    // The negated comparisons also turn NaN into an empty range.
    if (!(lowX < static_cast<float>(width)) || !(highX > -1.0f)) return rect;
    if (!(lowY < static_cast<float>(height)) || !(highY > -1.0f)) return rect;
    // Limiting comes before the cast because converting a float outside the int32_t range is
    // undefined. With width 100, a span from -3.5 to 250 becomes columns 0 to 99.
    rect.x0 = static_cast<int32_t>(std::max(lowX, 0.0f));
    rect.y0 = static_cast<int32_t>(std::max(lowY, 0.0f));
    rect.x1 = static_cast<int32_t>(std::min(highX, static_cast<float>(width - 1)));
    rect.y1 = static_cast<int32_t>(std::min(highY, static_cast<float>(height - 1)));
    return rect;
}

PixelRect shapePixelRect(const PreparedShape& s, int32_t width, int32_t height) {
    const float coc = s.cocRadius;
    if (isDiscFamily(s.shape)) {
        if (s.edgeOn) return PixelRect{};
        // Half extents on screen of a square of half side size after tilt and turn; the circle and
        // triangle lie inside it. Size 10 at rotZ 45 without tilt gives 14.14 both ways.
        const float extX = s.size * (std::fabs(s.cosY * s.cosZ) + std::fabs(s.cosX * s.sinZ));
        const float extY = s.size * (std::fabs(s.cosY * s.sinZ) + std::fabs(s.cosX * s.cosZ));
        return clipToPixels(s.sx - extX - coc - 1.0f, s.sy - extY - coc - 1.0f, s.sx + extX + coc + 1.0f,
                            s.sy + extY + coc + 1.0f, width, height);
    }
    if (s.shape == ShapeCode_Line || s.shape == ShapeCode_Arrow) {
        // An arrow is widest at its head, 2.5 half widths from the axis. Half width 2 and blur
        // radius 3 give a reach of 6 for a line and 10 for an arrow.
        const float reach = s.shape == ShapeCode_Line ? s.halfLW + coc + 1.0f : 2.5f * s.halfLW + coc + 2.0f;
        return clipToPixels(std::min(s.a.x, s.b.x) - reach, std::min(s.a.y, s.b.y) - reach,
                            std::max(s.a.x, s.b.x) + reach, std::max(s.a.y, s.b.y) + reach, width, height);
    }
    if (isCurve(s.shape)) {
        if (s.segments.empty()) return PixelRect{};
        Point2 lo = s.trailMin, hi = s.trailMax;
        float reach = s.halfLW + coc + 1.0f;
        if (s.shape == ShapeCode_CurvedArrow) {
            reach = 2.5f * s.halfLW + coc + 2.0f;
            if (s.hasHead) {
                // The head ends headLen ahead of the particle, outside the trail's own box.
                const Point2 tip{s.head.a.x + s.head.u.x * s.head.len, s.head.a.y + s.head.u.y * s.head.len};
                lo = Point2{std::min(lo.x, tip.x), std::min(lo.y, tip.y)};
                hi = Point2{std::max(hi.x, tip.x), std::max(hi.y, tip.y)};
            }
        }
        return clipToPixels(lo.x - reach, lo.y - reach, hi.x + reach, hi.y + reach, width, height);
    }
    return PixelRect{};
}

// srcHeight must not be 0, as the aspect divides by it. Size 50 gives 100 x 50 for a 200 x 100
// frame and 50 x 100 for a 100 x 200 frame.
SpriteSize spriteScreenSize(float size, float srcWidth, float srcHeight) {
    const float d = 2.0f * size;
    const float aspect = srcWidth / srcHeight;
    if (aspect >= 1.0f) return SpriteSize{d, d / aspect};
    return SpriteSize{aspect * d, d};
}

PixelRect spritePixelRect(const PreparedShape& s, SpriteSize screen, int32_t width, int32_t height) {
    // Half the diagonal is the radius of the circle around the sprite, so the rectangle holds at
    // any rotZ: a 60 x 80 sprite without blur reaches 50 + 1.
    const float reach = std::sqrt((screen.w * screen.w + screen.h * screen.h) * 0.25f) + s.cocRadius + 1.0f;
    return clipToPixels(s.sx - reach, s.sy - reach, s.sx + reach, s.sy + reach, width, height);
}

bool inBounds(float x, float y, const DrawItem& item, int32_t shape) {
    const float coc = item.cocRadius;
    const float halfLW = item.lineWidth * 0.5f;
    const float thetaZ = item.rotZ * kDegToRad;
    const float c = std::cos(thetaZ);
    const float s = std::sin(thetaZ);
    const float ax = std::fabs(x - item.sx);
    const float ay = std::fabs(y - item.sy);
    if (shape == ShapeCode_Line || shape == ShapeCode_Arrow) {
        const float stroke = shape == ShapeCode_Arrow ? 2.5f * halfLW : halfLW;
        // One extent serves both axes, so the test is a square around the centre and looser than
        // shapePixelRect. Size 40, half width 1 and no blur at rotZ 0 allow 23 pixels up and down
        // as well as sideways.
        const float ext =
            std::max(std::fabs(c * item.size * 0.5f), std::fabs(s * item.size * 0.5f)) + stroke + coc + 2.0f;
        return ax <= ext && ay <= ext;
    }
    if (isDiscFamily(shape)) {
        const float cx = std::cos(item.rotX * kDegToRad);
        const float cy = std::cos(item.rotY * kDegToRad);
        // The same projection as in shapePixelRect, but edge-on shapes are not ruled out here;
        // computeCoverage gives them 0.
        const float extX = item.size * (std::fabs(cy * c) + std::fabs(cx * s));
        const float extY = item.size * (std::fabs(cy * s) + std::fabs(cx * c));
        return ax <= extX + coc + 1.0f && ay <= extY + coc + 1.0f;
    }
    return false;
}

}  // namespace vorlen
