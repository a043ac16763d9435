/*
 * Feeds curve and gradient records to evalLifeCurve and evalGradient and compares the results with
 * fixed numbers. curveOf and gradientOf build the records from short lists by overwriting the
 * leading slots of a default record and setting its count. The tables cover positions between
 * points, at shared positions, near the ends and outside 0 to 1. Separate tests store counts
 * outside the array and expect the same result as a full record.
 */
#include "gradient/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vorlen {
namespace {

struct CurvePoint {
    float x, y;
};

// The list must fit the record's arrays, since nothing here checks its length. Slots after the
// last point keep their default contents, so pointCount alone marks where the curve ends.
LifeCurveRecord curveOf(const std::vector<CurvePoint>& points) {
    LifeCurveRecord c = defaultLifeCurveRecord(1.0f);
    c.pointCount = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        c.pointX[i] = points[i].x;
        c.pointY[i] = points[i].y;
    }
    return c;
}

struct CurveCase {
    const char* what;
    std::vector<CurvePoint> points;
    float x;
    float expected;
};

TEST(LifeCurve, EvaluatesTheSplineThroughItsPoints) {
    // The midpoint values fit weights of -1, 9, 9, -1 over 16 on four neighbouring heights, with a
    // missing end neighbour continued in a straight line. For the hump at 0.25 the heights are -1,
    // 0, 1, 0, giving (1 + 0 + 9 - 0) / 16 = 0.625.
    const std::vector<CurvePoint> hump{{0, 0}, {0.5f, 1}, {1, 0}};
    // At 0.75 the heights are 0, 1, 1, 1, giving (0 + 9 + 9 - 1) / 16 = 1.0625, so the result may
    // exceed the highest point.
    const std::vector<CurvePoint> riseAndHold{{0, 0}, {0.5f, 1}, {1, 1}};
    // Between the two zero points the outer neighbours are both 1, which pulls the middle down to
    // (-1 - 1) / 16 = -0.125 before the clamp to 0.
    const std::vector<CurvePoint> dip{{0, 1}, {0.25f, 0}, {0.5f, 0}, {1, 1}};
    // Two points share x = 0.5: the first one's height applies exactly there and the second one's
    // just above it.
    const std::vector<CurvePoint> step{{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}};
    const CurveCase cases[] = {
        {"hump between points", hump, 0.25f, 0.625f},
        {"hump at a point", hump, 0.5f, 1.0f},
        {"overshoot is not limited", riseAndHold, 0.75f, 1.0625f},
        {"dip below zero is clamped", dip, 0.3f, 0.0f},
        {"dip below zero is clamped further on", dip, 0.4f, 0.0f},
        {"after the dip", dip, 0.75f, 0.4375f},
        {"first segment extended before its first point", {{0.2f, 1}, {0.8f, 0}}, 0.1f, 1.1666667f},
        {"last segment extended after its last point", {{0.2f, 0}, {0.8f, 1}}, 0.9f, 1.1666667f},
        {"zero-width segment: value at the shared x", step, 0.5f, 0.2f},
        {"zero-width segment: just above the shared x", step, 0.5001f, 0.8f},
        {"a single point holds everywhere", {{0.3f, 0.7f}}, 0.9f, 0.7f},
        {"a single negative point is not clamped", {{0.3f, -0.4f}}, 0.1f, -0.4f},
        {"no points give zero", {}, 0.5f, 0.0f},
        {"x below 0 reads as 0", hump, -3.0f, 0.0f},
        {"x above 1 reads as 1", riseAndHold, 7.0f, 1.0f},
    };
    // The tolerance covers samples taken just past a shared x, where the step curve has already
    // climbed a little above 0.8.
    for (const CurveCase& c : cases)
        EXPECT_NEAR(evalLifeCurve(curveOf(c.points), c.x), c.expected, 1e-3f) << c.what;
}

// Both default points have the same height, so neither the spline nor positions outside 0 to 1 may
// change the value.
TEST(LifeCurve, DefaultCurvesAreConstant) {
    const LifeCurveRecord opacity = defaultLifeCurveRecord(1.0f);
    const LifeCurveRecord scale = defaultLifeCurveRecord(2.0f);
    for (float x : {-1.0f, 0.0f, 0.13f, 0.5f, 0.77f, 1.0f, 2.0f}) {
        EXPECT_FLOAT_EQ(evalLifeCurve(opacity, x), 1.0f) << x;
        EXPECT_FLOAT_EQ(evalLifeCurve(scale, x), 2.0f) << x;
    }
}

// Stored project data can hold any count. The record is allocated on its own so that a read
// past its end is caught by the address sanitizer, and a count over the capacity must give
// the same curve as a full one.
TEST(LifeCurve, CountOutsideTheArrayReadsOnlyTheArray) {
    auto full = std::make_unique<LifeCurveRecord>(defaultLifeCurveRecord(1.0f));
    full->pointCount = kMaxCurvePoints;
    for (int i = 0; i < kMaxCurvePoints; ++i) {
        full->pointX[i] = 0.05f * static_cast<float>(i);  // all below 1, so the scan runs to the end
        // Heights cycle through 0, 1, 2, so neighbouring points always differ.
        full->pointY[i] = static_cast<float>(i % 3);
    }
    // Negative counts are held to the same rule as oversized ones: they give the full curve, not
    // the zero of an empty one.
    for (int32_t count : {kMaxCurvePoints + 1, 1000, -1, -16, INT32_MIN}) {
        auto damaged = std::make_unique<LifeCurveRecord>(*full);
        damaged->pointCount = count;
        for (float x : {0.0f, 0.42f, 1.0f})
            EXPECT_FLOAT_EQ(evalLifeCurve(*damaged, x), evalLifeCurve(*full, x)) << count << " at " << x;
    }
}

struct Rgb {
    float r, g, b;
};

Rgb gradientAt(const GradientRecord& g, float x) {
    Rgb c{};
    evalGradient(g, x, c.r, c.g, c.b);
    return c;
}

void expectColour(Rgb actual, Rgb expected, const char* what) {
    EXPECT_NEAR(actual.r, expected.r, 1e-3f) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-3f) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-3f) << what;
}

// An empty list sets the count to 0 but leaves the default stops in the array. White for no stops
// therefore has to come from the count, not from the slots.
GradientRecord gradientOf(const std::vector<GradientStop>& stops) {
    GradientRecord g = defaultGradientRecord();
    g.stopCount = static_cast<int32_t>(stops.size());
    for (size_t i = 0; i < stops.size(); ++i) g.stops[i] = stops[i];
    return g;
}

TEST(Gradient, BlendsNeighbouringStopsWithSmoothstep) {
    const GradientRecord standard = defaultGradientRecord();
    const GradientRecord hardEdge =
        gradientOf({{0, 1, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 0, 0, 1}, {1, 1, 1, 1}});
    // Outside its stops a gradient holds the nearest end colour, unlike a curve, which extends its
    // end segment.
    const GradientRecord inset = gradientOf({{0.2f, 0.1f, 0.2f, 0.3f}, {0.8f, 2.0f, -1.0f, 0.5f}});
    struct Case {
        const char* what;
        const GradientRecord& gradient;
        float x;
        Rgb expected;
    } cases[] = {
        {"default at 0.25", standard, 0.25f, {0.5f, 1.0f, 0.5f}},
        {"default at 0.75", standard, 0.75f, {0.5f, 0.7f, 0.85f}},
        {"default at 0.1", standard, 0.1f, {0.896f, 1.0f, 0.104f}},
        {"hard edge: at the shared position", hardEdge, 0.5f, {0, 1, 0}},
        {"hard edge: just above it", hardEdge, 0.5001f, {0, 0, 1}},
        {"before the first stop", inset, 0.1f, {0.1f, 0.2f, 0.3f}},
        {"after the last stop, colours unclamped", inset, 0.9f, {2.0f, -1.0f, 0.5f}},
        {"x below 0 reads as 0", standard, -3.0f, {1.0f, 1.0f, 0.0f}},
        {"x above 1 reads as 1", standard, 7.0f, {1.0f, 0.4f, 0.7f}},
    };
    for (const Case& c : cases) expectColour(gradientAt(c.gradient, c.x), c.expected, c.what);
}

TEST(Gradient, FewStopsGiveWhiteOrTheOnlyColour) {
    const GradientRecord none = gradientOf({});
    const GradientRecord one = gradientOf({{0.7f, 0.2f, 0.4f, 0.6f}});
    for (float x : {0.0f, 0.5f, 1.0f}) {
        expectColour(gradientAt(none, x), {1, 1, 1}, "no stops");
        expectColour(gradientAt(one, x), {0.2f, 0.4f, 0.6f}, "one stop");
    }
}

TEST(Gradient, CountOutsideTheArrayReadsOnlyTheArray) {
    auto full = std::make_unique<GradientRecord>(defaultGradientRecord());
    full->stopCount = kMaxGradientStops;
    for (int i = 0; i < kMaxGradientStops; ++i)
        full->stops[i] = {0.1f * static_cast<float>(i), 0.1f * static_cast<float>(i), 1.0f, 0.5f};
    // Any of these counts must act as a full array; a negative one must not fall back to the white
    // of an empty gradient. Red rises with position in this record, so it shows where the blend
    // was taken.
    for (int32_t count : {kMaxGradientStops + 1, 5000, -1, INT32_MIN}) {
        auto damaged = std::make_unique<GradientRecord>(*full);
        damaged->stopCount = count;
        for (float x : {0.0f, 0.33f, 0.69f, 0.75f, 1.0f}) {
            const Rgb a = gradientAt(*damaged, x), b = gradientAt(*full, x);
            EXPECT_FLOAT_EQ(a.r, b.r) << count << " at " << x;
            EXPECT_FLOAT_EQ(a.g, b.g) << count << " at " << x;
        }
    }
}

}  // namespace
}  // namespace vorlen
