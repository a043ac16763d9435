#include "raster/coverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame_data/effect_params.h"

namespace vorlen {
namespace {

DrawItem itemAt(float sx, float sy, float size) {
    DrawItem item{};
    item.sx = sx;
    item.sy = sy;
    item.size = size;
    item.alpha = 1;
    item.lineWidth = 2;
    return item;
}

float coverageAt(const DrawItem& item, int32_t shape, float x, float y, bool roundCap = false) {
    return computeCoverage(Point2{x, y}, item, shape, roundCap);
}

struct DiscCase {
    int32_t shape;
    float cocRadius;
    float dx, dy;  // pixel offset from the centre
    float expected;
};

TEST(Coverage, DiscFamilyEdges) {
    const DiscCase cases[] = {
        // Circle radius 10: sharp edge centred on the radius.
        {ShapeCode_Circle, 0, 10, 0, 0.5f},
        {ShapeCode_Circle, 0, 9.5f, 0, 1},
        {ShapeCode_Circle, 0, 10.5f, 0, 0},
        {ShapeCode_Circle, 0, 0, -10, 0.5f},
        // cocRadius 4: blurWidth 8, the edge fades between 6 and 14.
        {ShapeCode_Circle, 4, 6, 0, 1},
        {ShapeCode_Circle, 4, 10, 0, 0.5f},
        {ShapeCode_Circle, 4, 12, 0, 0.25f},
        {ShapeCode_Circle, 4, 14, 0, 0},
        // Soft Circle radius 10, cocRadius 2: linear from the centre to 12.
        {ShapeCode_SoftCircle, 2, 0, 0, 1},
        {ShapeCode_SoftCircle, 2, 6, 0, 0.5f},
        {ShapeCode_SoftCircle, 2, 0, 12, 0},
        {ShapeCode_SoftCircle, 2, 13, 0, 0},
        // Square: the edge at r along either axis, the corner inside.
        {ShapeCode_Square, 0, 10, 0, 0.5f},
        {ShapeCode_Square, 0, 9, 9, 1},
        {ShapeCode_Square, 0, 0, 11, 0},
        // Triangle: flat side at v = -r/2 (above the centre), apex at v = r (below).
        {ShapeCode_Triangle, 0, 0, -5, 0.5f},
        {ShapeCode_Triangle, 0, 0, 10, 0.5f},
        {ShapeCode_Triangle, 0, 0, 0, 1},
        {ShapeCode_Triangle, 0, 0, -7, 0},
        {ShapeCode_Triangle, 0, 8, 8, 0},
    };
    for (const DiscCase& c : cases) {
        DrawItem item = itemAt(40, 30, 10);
        item.cocRadius = c.cocRadius;
        EXPECT_NEAR(coverageAt(item, c.shape, 40 + c.dx, 30 + c.dy), c.expected, 1e-5f)
            << "shape " << c.shape << " coc " << c.cocRadius << " at (" << c.dx << ", " << c.dy << ")";
    }
}

TEST(Coverage, TiltStretchesAndEdgeOnHides) {
    DrawItem item = itemAt(40, 30, 10);
    item.rotX = 60;  // cos 0.5: the disc is squashed to half its height on screen
    EXPECT_NEAR(coverageAt(item, ShapeCode_Circle, 40, 35), 0.5f, 1e-4f);
    EXPECT_NEAR(coverageAt(item, ShapeCode_Circle, 50, 30), 0.5f, 1e-4f);

    for (int32_t shape = ShapeCode_Circle; shape <= ShapeCode_Square; ++shape) {
        for (float angle : {90.0f, -90.0f, 270.0f}) {
            DrawItem edgeOn = itemAt(40, 30, 10);
            edgeOn.rotX = angle;
            EXPECT_EQ(coverageAt(edgeOn, shape, 40, 30), 0.0f) << "shape " << shape << " rotX " << angle;
            edgeOn.rotX = 0;
            edgeOn.rotY = angle;
            EXPECT_EQ(coverageAt(edgeOn, shape, 40, 30), 0.0f) << "shape " << shape << " rotY " << angle;
            PreparedShape prepared;
            prepareShape(edgeOn, shape, false, prepared);
            EXPECT_TRUE(shapePixelRect(prepared, 80, 60).empty());
        }
    }
}

TEST(Coverage, LineEndsSquareOrRound) {
    // A horizontal line of length 20 from x 30 to 50 at y 30, width 4.
    DrawItem item = itemAt(40, 30, 20);
    item.lineWidth = 4;
    EXPECT_NEAR(coverageAt(item, ShapeCode_Line, 40, 32), 0.5f, 1e-5f);
    EXPECT_EQ(coverageAt(item, ShapeCode_Line, 40, 33), 0.0f);
    // Just past the end on the axis: nothing without round cap, a rounded end with it.
    EXPECT_EQ(coverageAt(item, ShapeCode_Line, 51, 30, false), 0.0f);
    EXPECT_NEAR(coverageAt(item, ShapeCode_Line, 51, 30, true), 1.0f, 1e-5f);
    EXPECT_NEAR(coverageAt(item, ShapeCode_Line, 52, 30, true), 0.5f, 1e-5f);
    // rotZ turns it: at 90 degrees the line runs down, from y 20 to 40.
    item.rotZ = 90;
    EXPECT_NEAR(coverageAt(item, ShapeCode_Line, 40, 39), 1.0f, 1e-5f);
    EXPECT_EQ(coverageAt(item, ShapeCode_Line, 49, 30), 0.0f);
}

TEST(Coverage, ArrowShaftAndHead) {
    // Length 20 from (30, 30) to (50, 30), line width 2: shaft half width 1 up to 13 from
    // the start, then a head 7 long that narrows from half width 2.5 to 0 at the tip.
    const DrawItem item = itemAt(40, 30, 20);
    const Point2 a{30, 30}, b{50, 30};
    EXPECT_NEAR(sdArrow(Point2{35, 30}, a, b, 1, 7, 2.5f), -1.0f, 1e-5f);
    EXPECT_NEAR(sdArrow(Point2{42, 31}, a, b, 1, 7, 2.5f), 0.0f, 1e-5f);
    EXPECT_NEAR(sdArrow(Point2{43.5f, 32}, a, b, 1, 7, 2.5f), 2 - 2.5f * (1 - 0.5f / 7), 1e-5f);
    EXPECT_NEAR(sdArrow(Point2{50, 30}, a, b, 1, 7, 2.5f), 0.0f, 1e-5f);
    EXPECT_EQ(sdArrow(Point2{51, 30}, a, b, 1, 7, 2.5f), kFarAway);
    EXPECT_EQ(sdArrow(Point2{29, 30}, a, b, 1, 7, 2.5f), kFarAway);

    EXPECT_NEAR(coverageAt(item, ShapeCode_Arrow, 35, 30), 1.0f, 1e-5f);
    EXPECT_EQ(coverageAt(item, ShapeCode_Arrow, 35, 32), 0.0f);  // beside the shaft
    EXPECT_GT(coverageAt(item, ShapeCode_Arrow, 44, 32), 0.5f);  // beside the shaft's line, in the head
    EXPECT_NEAR(coverageAt(item, ShapeCode_Arrow, 50, 30), 0.5f, 1e-5f);
    EXPECT_EQ(coverageAt(item, ShapeCode_Arrow, 51, 30, true), 0.0f);  // round cap changes nothing
}

TEST(Coverage, SegmentDistances) {
    const Point2 a{0, 0}, b{10, 0};
    EXPECT_NEAR(sdSegment(Point2{5, 3}, a, b), 3.0f, 1e-6f);
    EXPECT_NEAR(sdSegment(Point2{13, 4}, a, b), 5.0f, 1e-6f);
    EXPECT_NEAR(sdSegmentSquare(Point2{5, -3}, a, b), 3.0f, 1e-6f);
    EXPECT_EQ(sdSegmentSquare(Point2{10.5f, 0}, a, b), kFarAway);
    EXPECT_EQ(sdSegmentSquare(Point2{-0.5f, 0}, a, b), kFarAway);
    // A zero-length segment is a point for the round distance.
    EXPECT_NEAR(sdSegment(Point2{3, 4}, a, a), 5.0f, 1e-6f);
}

DrawItem curveItem(std::vector<Point2> trail, float lineWidth) {
    DrawItem item = itemAt(trail.empty() ? 0 : trail[0].x, trail.empty() ? 0 : trail[0].y, 30);
    item.lineWidth = lineWidth;
    item.trail = std::move(trail);
    return item;
}

TEST(Coverage, CurveLineJoinsAndEnds) {
    // An L: head at (40, 10), corner at (10, 10), tail at (10, 40); half width 3.
    const DrawItem l = curveItem({{40, 10}, {10, 10}, {10, 40}}, 6);
    // The outside of the corner is filled by the round join.
    EXPECT_NEAR(coverageAt(l, ShapeCode_CurveLine, 8, 8), std::clamp(3 - std::sqrt(8.0f) + 0.5f, 0.0f, 1.0f),
                1e-5f);
    // The free ends stay flat without round cap and are rounded with it.
    EXPECT_EQ(coverageAt(l, ShapeCode_CurveLine, 42, 10), 0.0f);
    EXPECT_EQ(coverageAt(l, ShapeCode_CurveLine, 10, 42), 0.0f);
    EXPECT_NEAR(coverageAt(l, ShapeCode_CurveLine, 42, 10, true), 1.0f, 1e-5f);
    EXPECT_NEAR(coverageAt(l, ShapeCode_CurveLine, 10, 42, true), 1.0f, 1e-5f);

    // A first segment shorter than the line width: the join at T1 must not round off
    // the head's flat end, even though the pixel is near it.
    const DrawItem shortHead = curveItem({{12, 10}, {10, 10}, {10, 30}}, 10);
    EXPECT_EQ(coverageAt(shortHead, ShapeCode_CurveLine, 14, 8), 0.0f);
    EXPECT_GT(coverageAt(shortHead, ShapeCode_CurveLine, 14, 8, true), 0.0f);
    // Likewise the tail with a short last segment.
    const DrawItem shortTail = curveItem({{10, 30}, {10, 10}, {12, 10}}, 10);
    EXPECT_EQ(coverageAt(shortTail, ShapeCode_CurveLine, 14, 8), 0.0f);
}

TEST(Coverage, CoincidentTrailPointsDrawNoBlock) {
    // A particle moving straight along the view axis leaves all its trail points on one pixel.
    const DrawItem three = curveItem({{20, 20}, {20, 20}, {20, 20}}, 4);
    EXPECT_EQ(coverageAt(three, ShapeCode_CurveLine, 22, 22), 0.0f);
    EXPECT_EQ(coverageAt(three, ShapeCode_CurveLine, 23, 20), 0.0f);
    EXPECT_NEAR(coverageAt(three, ShapeCode_CurveLine, 20, 20), 1.0f, 1e-6f);  // the join's round dot
    const DrawItem two = curveItem({{20, 20}, {20, 20}}, 4);
    EXPECT_EQ(coverageAt(two, ShapeCode_CurveLine, 21, 21), 0.0f);
    EXPECT_NEAR(coverageAt(two, ShapeCode_CurveLine, 21, 21, true), 1.0f, 1e-6f);  // round cap: a dot
}

TEST(Coverage, EmptyTrailsDrawNothing) {
    for (int32_t shape : {ShapeCode_CurveLine, ShapeCode_CurvedArrow}) {
        for (const std::vector<Point2>& trail : {std::vector<Point2>{}, std::vector<Point2>{{20, 20}}}) {
            DrawItem item = curveItem(trail, 4);
            item.sx = 20;
            item.sy = 20;
            EXPECT_EQ(coverageAt(item, shape, 20, 20), 0.0f)
                << shape << " with " << trail.size() << " points";
            PreparedShape prepared;
            prepareShape(item, shape, true, prepared);
            EXPECT_TRUE(shapePixelRect(prepared, 64, 48).empty());
        }
    }
}

TEST(Coverage, CurvedArrowHeadAheadOfTheParticle) {
    // Trail from the particle at (40, 20) back to (20, 20); size 40 gives a head 6 long
    // (0.15 x 40) whose tip lies at (46, 20), beyond the trail's own extent.
    DrawItem item = curveItem({{40, 20}, {20, 20}}, 2);
    item.size = 40;
    EXPECT_NEAR(coverageAt(item, ShapeCode_CurvedArrow, 46, 20), 0.5f, 1e-4f);
    EXPECT_GT(coverageAt(item, ShapeCode_CurvedArrow, 42, 21), 0.5f);  // head wider than the shaft
    EXPECT_EQ(coverageAt(item, ShapeCode_CurvedArrow, 47, 20), 0.0f);
    EXPECT_NEAR(coverageAt(item, ShapeCode_CurvedArrow, 30, 20), 1.0f, 1e-5f);  // the shaft
    EXPECT_EQ(coverageAt(item, ShapeCode_CurveLine, 42, 21), 0.0f);             // no head on a curve line

    // The pixel rectangle reaches the tip, so the head is drawn whole.
    PreparedShape prepared;
    prepareShape(item, ShapeCode_CurvedArrow, false, prepared);
    EXPECT_GE(shapePixelRect(prepared, 160, 120).x1, 46);
}

// Every pixel a shape covers lies in its CPU pixel rectangle and passes the kernel's inBounds.
TEST(Coverage, BoundsContainEveryCoveredPixel) {
    struct BoundsCase {
        int32_t shape;
        float size, lineWidth, rotX, rotY, rotZ, coc;
    };
    const BoundsCase cases[] = {
        {ShapeCode_Circle, 9, 1, 0, 0, 0, 0},     {ShapeCode_Circle, 9, 1, 50, 20, 30, 3.5f},
        {ShapeCode_SoftCircle, 7, 1, 0, 0, 0, 2}, {ShapeCode_SoftCircle, 7, 1, 70, 0, 45, 0},
        {ShapeCode_Triangle, 10, 1, 0, 0, 0, 0},  {ShapeCode_Triangle, 10, 1, 30, 40, 115, 0.5f},
        {ShapeCode_Square, 8, 1, 0, 0, 30, 0},    {ShapeCode_Square, 8, 1, 60, 10, 45, 1},
        {ShapeCode_Line, 24, 3, 0, 0, 0, 0},      {ShapeCode_Line, 24, 5, 0, 0, 37, 2.5f},
        {ShapeCode_Arrow, 24, 3, 0, 0, 200, 0},   {ShapeCode_Arrow, 20, 6, 0, 0, 63, 4},
        {ShapeCode_Arrow, 8, 8, 0, 0, 90, 1},
    };
    for (const BoundsCase& c : cases) {
        for (bool roundCap : {false, true}) {
            DrawItem item = itemAt(30.3f, 25.6f, c.size);
            item.lineWidth = c.lineWidth;
            item.rotX = c.rotX;
            item.rotY = c.rotY;
            item.rotZ = c.rotZ;
            item.cocRadius = c.coc;
            PreparedShape prepared;
            prepareShape(item, c.shape, roundCap, prepared);
            const PixelRect rect = shapePixelRect(prepared, 64, 56);
            int covered = 0;
            for (int y = 0; y < 56; ++y) {
                for (int x = 0; x < 64; ++x) {
                    if (!(computeCoverage(prepared, float(x), float(y)) > kMinCoverage)) continue;
                    ++covered;
                    EXPECT_TRUE(x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1)
                        << "shape " << c.shape << " rotZ " << c.rotZ << " pixel " << x << "," << y;
                    EXPECT_TRUE(inBounds(float(x), float(y), item, c.shape))
                        << "shape " << c.shape << " rotZ " << c.rotZ << " pixel " << x << "," << y;
                }
            }
            EXPECT_GT(covered, 0) << "shape " << c.shape;
        }
    }
}

TEST(Coverage, PixelRectanglesClipBeforeConverting) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct RectCase {
        float lowX, lowY, highX, highY;
        PixelRect expected;  // x0, y0, x1, y1; empty as {0, 0, -1, -1}
    };
    const RectCase cases[] = {
        {2.7f, 3.2f, 10.9f, 11.5f, {2, 3, 10, 11}},
        {-5.5f, -0.5f, 100, 100, {0, 0, 63, 47}},
        {-inf, -inf, inf, inf, {0, 0, 63, 47}},
        {-1e30f, -1e30f, 1e30f, 1e30f, {0, 0, 63, 47}},
        {-3, -3, -0.5f, 5, {0, 0, 0, 5}},  // the high end truncates toward zero
        {-3, -3, -1.0f, 5, {0, 0, -1, -1}},
        {64, 0, 80, 10, {0, 0, -1, -1}},
        {63.9f, 0, 80, 10, {63, 0, 63, 10}},
        {nan, 0, 10, 10, {0, 0, -1, -1}},
        {0, 0, 10, nan, {0, 0, -1, -1}},
        {inf, 0, inf, 10, {0, 0, -1, -1}},
    };
    for (const RectCase& c : cases) {
        const PixelRect r = clipToPixels(c.lowX, c.lowY, c.highX, c.highY, 64, 48);
        if (c.expected.empty()) {
            EXPECT_TRUE(r.empty()) << c.lowX << " " << c.lowY << " " << c.highX << " " << c.highY;
        } else {
            EXPECT_EQ(r.x0, c.expected.x0);
            EXPECT_EQ(r.y0, c.expected.y0);
            EXPECT_EQ(r.x1, c.expected.x1);
            EXPECT_EQ(r.y1, c.expected.y1);
        }
    }
    EXPECT_TRUE(clipToPixels(0, 0, 10, 10, 0, 48).empty());
    EXPECT_TRUE(clipToPixels(0, 0, 10, 10, 64, 0).empty());
}

}  // namespace
}  // namespace vorlen
