// Shape coverage: how much of a pixel one draw item covers (0 to 1), and the
// pixels an item may touch at all.
//
// Usage, per item or per motion-blur sample of an item:
//
//     PreparedShape shape;                       // reuse one across items: keeps its capacity
//     prepareShape(sample, p.shape, p.roundCap, shape);
//     PixelRect rect = shapePixelRect(shape, width, height);
//     for each (x, y) in rect: float c = computeCoverage(shape, float(x), float(y));
//
// Everything that depends only on the item (sines, cosines, 1 / blurWidth, 1 / cos,
// segment directions and lengths) is computed once in prepareShape; computeCoverage
// does only the per-pixel part. The compute kernel follows the same formulas in the
// same order: it prepares the same values per particle, then evaluates per pixel.
// Pixels are sampled at their integer column and row, with no half-pixel offset.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_data/draw_item.h"

namespace vorlen {

// Coverage (and source alpha) at or below this is no coverage.
constexpr float kMinCoverage = 0.001f;
// Distance reported for "not near this piece at all".
constexpr float kFarAway = 1e9f;
// Below this |cos| of the x or y tilt, a flat shape or sprite is seen edge-on.
constexpr float kEdgeOnCos = 0.05f;
constexpr float kDegToRad = 0.017453292f;

// A segment from a to b with the values every distance to it needs.
struct Segment {
    Point2 a;
    Point2 ab;      // b - a
    float invLen2;  // 1 / (|ab|^2 + 1e-12)
    float len;      // sqrt(|ab|^2 + 1e-12)
    float invLen;   // 1 / len
};

Segment makeSegment(Point2 a, Point2 b);

// Distance from p to segment ab (round ends).
float sdSegment(Point2 p, const Segment& s);
float sdSegment(Point2 p, Point2 a, Point2 b);

// Distance from p to segment ab with flat ends: kFarAway beyond either end.
float sdSegmentSquare(Point2 p, const Segment& s);
float sdSegmentSquare(Point2 p, Point2 a, Point2 b);

// An arrow from a to b: a shaft of half width shaftHalfW, then a head of length
// headLen that tapers from headHalfW to 0 at b.
struct ArrowShape {
    Point2 a;
    Point2 u;  // unit direction a -> b
    Point2 n;  // (-u.y, u.x)
    float len;
    float shaftEnd;  // len - headLen
    float shaftHalfW;
    float headLen;
    float invHeadLen;
    float headHalfW;
};

ArrowShape makeArrow(Point2 a, Point2 b, float shaftHalfW, float headLen, float headHalfW);

// Signed distance to the arrow (negative inside); kFarAway before a or beyond b.
float sdArrow(Point2 p, const ArrowShape& arrow);
float sdArrow(Point2 p, Point2 a, Point2 b, float shaftHalfW, float headLen, float headHalfW);

// Distances to a polyline T0 (head) .. Tn-1, linear in the number of points.
// Round cap: the nearest round-ended segment. Square cap: the nearest flat-ended
// segment, with round joins at interior points, ends kept flat. kFarAway for
// fewer than two points.
float polylineDistanceRound(Point2 p, const std::vector<Segment>& segments);
float polylineDistanceSquare(Point2 p, const std::vector<Segment>& segments);

// Per-item (or per-sample) values of one shape, made by prepareShape.
struct PreparedShape {
    int32_t shape = 0;  // ShapeCode
    bool roundCap = false;
    float sx = 0, sy = 0;
    float size = 0;  // r
    float invSize = 0;
    float halfLW = 0;
    float cocRadius = 0;
    float invBlur = 0;  // 1 / blurWidth, blurWidth = max(1, 2 * cocRadius)
    // Disc family (and sprites): orientation.
    float cosZ = 1, sinZ = 0;
    float cosX = 1, cosY = 1;
    float invCosX = 1, invCosY = 1;
    bool edgeOn = false;      // |cosX| or |cosY| below kEdgeOnCos
    float invSoftRadius = 0;  // Soft Circle: 1 / (r + cocRadius)
    float softRadius = 0;
    // Line and Arrow: ends a = centre - e, b = centre + e.
    Point2 a{0, 0}, b{0, 0};
    Segment line{};
    ArrowShape arrow{};
    // Curve Line and Curved Arrow: the trail's segments, head first.
    std::vector<Segment> segments;
    Point2 trailMin{0, 0}, trailMax{0, 0};  // bounding box of the trail points
    bool hasHead = false;                   // Curved Arrow with at least two points
    ArrowShape head{};
};

// Fills `out` from one item or sample; `offset` is added to the centre and every
// trail point (the motion-blur displacement of a sample, (0, 0) otherwise).
void prepareShape(const DrawItem& item, int32_t shape, bool roundCap, PreparedShape& out,
                  Point2 offset = Point2{0, 0});

// prepareShape in two steps, for an item's motion-blur samples: the values that are the same for every
// sample (sizes, sines and cosines), then those that move with the sample's offset.
void prepareShapeOfItem(const DrawItem& item, int32_t shape, bool roundCap, PreparedShape& out);
void placeShape(const DrawItem& item, PreparedShape& out, Point2 offset);

// Coverage of pixel (x, y) by the prepared shape, 0 to 1. Layer sprites are not
// covered here (they sample their frame); any unknown shape covers nothing.
float computeCoverage(const PreparedShape& s, float x, float y);

// Convenience for one-off evaluation (tests, the kernel's reference): prepares the
// item and evaluates one pixel.
float computeCoverage(Point2 pixel, const DrawItem& item, int32_t shape, bool roundCap);

// Inclusive rectangle of pixel columns x0..x1 and rows y0..y1; empty when x0 > x1 or y0 > y1.
struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

// Converts a float span of columns [lowX, highX] and rows [lowY, highY] into pixels:
// ends truncated toward zero, low ends raised to 0, high ends lowered to width - 1 and
// height - 1. Clipped in floating point first, so non-finite or huge ends are safe;
// NaN gives an empty rectangle.
PixelRect clipToPixels(float lowX, float lowY, float highX, float highY, int32_t width, int32_t height);

// The pixels a prepared shape may cover, within a width x height output.
PixelRect shapePixelRect(const PreparedShape& s, int32_t width, int32_t height);

// Screen size of a layer sprite of a srcWidth x srcHeight frame: the longer side spans 2 * size.
struct SpriteSize {
    float w, h;
};
SpriteSize spriteScreenSize(float size, float srcWidth, float srcHeight);

// The pixels a layer sprite of screen size w x h may cover.
PixelRect spritePixelRect(const PreparedShape& s, SpriteSize screen, int32_t width, int32_t height);

// The kernel's per-pixel bounds test for one particle (no motion blur): true when
// pixel (x, y) may be covered by the item. Disc family, Line and Arrow; other
// shapes are never drawn by the kernel and give false.
bool inBounds(float x, float y, const DrawItem& item, int32_t shape);

}  // namespace vorlen
