/*
 * Checks how styleParticle turns one particle's age, life, hash, base size, emitter colour and
 * path steps into its colour, size, opacity, rotation and trail. Tests start from neutralParams,
 * change the few fields under test and go through styled, which sets position and velocity before
 * styling. The hash depends on the index alone, so one particle can be styled at several ages with
 * the same random draws. Expected values are worked out by hand, or taken from evalGradient and
 * streamUnit where the gradient or a random stream decides.
 */
#include "renderlist/appearance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "gradient/evaluation.h"
#include "sim/random_streams.h"

namespace vorlen {
namespace {

using test::neutralParams;

// The defaults matter to the numbers below: an age of 0.5 in a life of 2 is a quarter of the life,
// and a base size of 4 becomes 8 on the neutral size curve. Steps stay null, meaning no path
// history, until a test sets them.
StyleInputs inputsFor(int32_t index, float age, float life = 2.0f) {
    StyleInputs in{};
    in.age = age;
    in.life = life;
    in.m = 0.0f;
    in.hash = particleHash(7, index);
    in.baseSize = 4.0f;
    in.emitterR = 0.25f, in.emitterG = 0.5f, in.emitterB = 0.75f;
    return in;
}

// Velocity has to be set before styleParticle, which reads it for auto-orient and for the
// direction of a straight trail. Trail tests count from the head at (10, 20, 0).
SimParticle styled(const EffectParams& p, const StyleInputs& in, float vx = 0.0f, float vy = 0.0f) {
    SimParticle s = test::particleAt(10.0f, 20.0f, 0.0f);
    s.velocityX = vx, s.velocityY = vy;
    styleParticle(p, in, s);
    return s;
}

struct Rgb {
    float r, g, b;
};

Rgb colourOf(const SimParticle& s) { return {s.red, s.green, s.blue}; }

void expectColour(Rgb actual, Rgb expected, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, 1e-5f) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-5f) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-5f) << what;
}

TEST(Appearance, ColourModes) {
    EffectParams solidNoStops = neutralParams();
    solidNoStops.colorGradient.stopCount = 0;

    EffectParams solidMovedStop = neutralParams();
    solidMovedStop.colorGradient.stops[0] = {0.8f, 0.1f, 0.2f, 0.3f};  // position is ignored

    EffectParams fromEmitter = neutralParams();
    fromEmitter.colorMode = 2;

    EffectParams overLife = neutralParams();
    overLife.colorMode = 3;
    Rgb atQuarterLife{};
    evalGradient(overLife.colorGradient, 0.25f, atQuarterLife.r, atQuarterLife.g, atQuarterLife.b);

    EffectParams unknownMode = neutralParams();
    unknownMode.colorMode = 9;

    // The cases hold references, so the parameter sets above must stay named locals; a temporary
    // bound here through a constructor-less list is best avoided when adding a case.
    struct Case {
        const char* what;
        const EffectParams& p;
        Rgb expected;
    } cases[] = {
        {"solid with stops takes the first slot", solidMovedStop, {0.1f, 0.2f, 0.3f}},
        {"solid without stops is white", solidNoStops, {1, 1, 1}},
        {"from emitter", fromEmitter, {0.25f, 0.5f, 0.75f}},
        {"over life at a quarter of the life", overLife, atQuarterLife},
        {"an unknown mode is solid", unknownMode, {1, 1, 0}},
    };
    for (const Case& c : cases) expectColour(colourOf(styled(c.p, inputsFor(3, 0.5f))), c.expected, c.what);
}

// Ages 0.05 and 1.9 are 2.5% and 95% of the life, so a colour that drifted along the gradient with
// age would differ between the two calls.
TEST(Appearance, RandomFromOverLifeIsFixedForALife) {
    EffectParams p = neutralParams();
    p.colorMode = 4;
    std::vector<Rgb> young;
    for (int32_t index = 0; index < 8; ++index) {
        const Rgb first = colourOf(styled(p, inputsFor(index, 0.05f)));
        expectColour(colourOf(styled(p, inputsFor(index, 1.9f))), first, "particle " + std::to_string(index));
        young.push_back(first);
    }
    // Different particles pick different places on the gradient.
    int distinct = 0;
    for (size_t i = 1; i < young.size(); ++i) distinct += std::fabs(young[i].b - young[0].b) > 1e-3f;
    EXPECT_GT(distinct, 0);
}

// Grey has equal channels and so no hue to turn. For (0.9, 0.3, 0.1) a turn may hand the maximum
// to another channel, which is why the test compares the largest and smallest values rather than
// fixed channels.
TEST(Appearance, HueVariationKeepsGreyAndValue) {
    EffectParams grey = neutralParams();
    grey.hueVariation = 1.0f;
    grey.colorGradient.stops[0] = {0, 0.4f, 0.4f, 0.4f};
    EffectParams saturated = grey;
    saturated.colorGradient.stops[0] = {0, 0.9f, 0.3f, 0.1f};
    EffectParams noVariation = saturated;
    noVariation.hueVariation = 0.0f;

    int hueMoved = 0;
    for (int32_t index = 0; index < 16; ++index) {
        const StyleInputs in = inputsFor(index, 0.5f);
        expectColour(colourOf(styled(grey, in)), {0.4f, 0.4f, 0.4f}, "grey stays grey");
        expectColour(colourOf(styled(noVariation, in)), {0.9f, 0.3f, 0.1f}, "no variation");
        // A hue turn keeps the largest and smallest channel: value and saturation hold.
        const Rgb c = colourOf(styled(saturated, in));
        EXPECT_NEAR(std::max({c.r, c.g, c.b}), 0.9f, 1e-5f) << index;
        EXPECT_NEAR(std::min({c.r, c.g, c.b}), 0.1f, 1e-5f) << index;
        hueMoved += std::fabs(c.r - 0.9f) > 0.01f || std::fabs(c.g - 0.3f) > 0.01f;
    }
    EXPECT_GT(hueMoved, 8);
}

TEST(Appearance, SizeNeverBelowHalfAPixel) {
    EffectParams p = neutralParams();
    // Both curve values at zero scale the base size of 4 down to 0, leaving the lower limit of 0.5
    // to decide the result.
    p.scaleOverLife.pointY[0] = p.scaleOverLife.pointY[1] = 0.0f;
    EXPECT_FLOAT_EQ(styled(p, inputsFor(1, 0.5f)).size, 0.5f);
    EXPECT_FLOAT_EQ(styled(neutralParams(), inputsFor(1, 0.5f)).size, 8.0f);  // default curve doubles
}

TEST(Appearance, OpacityVariationOnlyLowers) {
    EffectParams p = neutralParams();
    p.opacityVariation = 1.0f;
    for (int32_t index = 0; index < 16; ++index) {
        const StyleInputs in = inputsFor(index, 0.5f);
        EXPECT_FLOAT_EQ(styled(p, in).opacity, 1.0f - streamUnit(in.hash, kStreamOpacity)) << index;
    }
}

// Angles are in degrees with y pointing down: velocity (0, 5) gives 90. The heading replaces
// rotation Z rather than adding to it, otherwise the first result would be 120.
TEST(Appearance, AutoOrientFollowsVelocityAboveAThreshold) {
    EffectParams p = neutralParams();
    p.rotationZ = 30.0f;
    p.autoOrient = true;
    EXPECT_NEAR(styled(p, inputsFor(1, 0.5f), 0.0f, 5.0f).rotationZ, 90.0f, 1e-4f);
    EXPECT_NEAR(styled(p, inputsFor(1, 0.5f), -2.0f, 0.0f).rotationZ, 180.0f, 1e-4f);
    EXPECT_FLOAT_EQ(styled(p, inputsFor(1, 0.5f), 0.007f, 0.007f).rotationZ, 30.0f);  // too slow to turn
}

TEST(Appearance, SpinTurnsWithAge) {
    EffectParams p = neutralParams();
    p.rotationX = 10.0f;
    p.spinX = 90.0f;
    EXPECT_FLOAT_EQ(styled(p, inputsFor(1, 0.0f)).rotationX, 10.0f);
    // Spin multiplies the age itself, not the fraction of life: 10 + 90 * 2 = 190, where half of
    // the life would give only 55. The result is not wrapped into -180 to 180.
    EXPECT_FLOAT_EQ(styled(p, inputsFor(1, 2.0f, 4.0f)).rotationX, 190.0f);
}

float polylineLength(const std::vector<Point3>& points) {
    float total = 0.0f;
    for (size_t i = 1; i < points.size(); ++i)
        total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y,
                            points[i].z - points[i - 1].z);
    return total;
}

// Steps are stored oldest first and the trail is walked backwards from the head. A step's
// displacement is the sum of its two triples, so {0.5, 0, 0, 1, 0, 0} moves 1.5 px. The points are
// (10, 20), (10, 18), (8.5, 18), (7, 18) and, after 3 px more along the oldest step's direction,
// (4, 18).
TEST(Appearance, CurveLineTrailFollowsThePathAndKeepsItsLength) {
    EffectParams p = neutralParams();
    p.shape = ShapeCode_CurveLine;
    p.autoOrient = true;
    StyleInputs in = inputsFor(1, 0.1f);  // size 8 (base 4 on the doubling curve)

    // Two steps moving 1.5 px right, then one moving 2 px down: 5 px of path, 3 px short.
    std::vector<TrailStep> steps{{0, 0, 0, 1.5f, 0, 0}, {0.5f, 0, 0, 1.0f, 0, 0}, {0, 1, 0, 0, 1, 0}};
    in.steps = &steps;
    const SimParticle young = styled(p, in, 0.0f, 30.0f);
    ASSERT_EQ(young.trail.size(), 5u);
    EXPECT_FLOAT_EQ(young.trail[0].x, 10.0f);  // head first
    EXPECT_FLOAT_EQ(young.trail[0].y, 20.0f);
    EXPECT_NEAR(polylineLength(young.trail), 8.0f, 1e-4f);
    EXPECT_NEAR(young.trail.back().x, 4.0f, 1e-4f);  // the old end runs straight on to the left
    EXPECT_NEAR(young.trail.back().y, 18.0f, 1e-4f);

    // A long history is cut part-way through a step.
    std::vector<TrailStep> longPath(20, TrailStep{0, 0, 0, 3.0f, 0, 0});
    // With 3 px per step, a length of 8 takes two whole steps and 2 px of a third: x runs 10, 7,
    // 4, 2, hence four points.
    in.steps = &longPath;
    const SimParticle old = styled(p, in, 90.0f, 0.0f);
    EXPECT_NEAR(polylineLength(old.trail), 8.0f, 1e-4f);
    EXPECT_EQ(old.trail.size(), 4u);
}

// The straight trail is two points, the tail lying 8 px behind the heading. Rotation Z of 90
// points down, so the tail is at y = 20 - 8 = 12; moving up puts it at y = 28, moving left at x =
// 18. In the first case both velocity and steps point right, so using either would put the tail at
// x = 2.
TEST(Appearance, TrailIsStraightWithoutAutoOrientOrMotion) {
    EffectParams p = neutralParams();
    p.shape = ShapeCode_CurvedArrow;
    p.rotationZ = 90.0f;
    std::vector<TrailStep> steps{{0, 0, 0, 1, 0, 0}};
    std::vector<TrailStep> still{{0, 0, 0, 0, 0, 0}};

    struct Case {
        const char* what;
        bool autoOrient;
        const std::vector<TrailStep>* steps;
        float vx, vy;
        Point3 tail;
    } cases[] = {
        {"auto-orient off: away from rotation Z", false, &steps, 30, 0, {10, 12, 0}},
        {"auto-orient on but no history yet", true, nullptr, 0, -30, {10, 28, 0}},
        {"auto-orient on, only standing steps", true, &still, -30, 0, {18, 20, 0}},
    };
    for (const Case& c : cases) {
        p.autoOrient = c.autoOrient;
        StyleInputs in = inputsFor(1, 0.1f);
        in.steps = c.steps;
        const SimParticle s = styled(p, in, c.vx, c.vy);
        ASSERT_EQ(s.trail.size(), 2u) << c.what;
        EXPECT_NEAR(s.trail[1].x, c.tail.x, 1e-4f) << c.what;
        EXPECT_NEAR(s.trail[1].y, c.tail.y, 1e-4f) << c.what;
        EXPECT_FLOAT_EQ(s.trail[1].z, 0.0f) << c.what;
    }
}

TEST(Appearance, OnlyCurveShapesCarryATrail) {
    EffectParams p = neutralParams();
    p.shape = ShapeCode_Line;
    std::vector<TrailStep> steps{{0, 0, 0, 1, 0, 0}};
    StyleInputs in = inputsFor(1, 0.1f);
    // A usable history is supplied so that the empty trail can only come from the shape.
    in.steps = &steps;
    EXPECT_TRUE(styled(p, in).trail.empty());
}

}  // namespace
}  // namespace vorlen
