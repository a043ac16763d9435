#include "sim/integration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/turbulence.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

EmittedParticle restingParticle(float birthTime, float age) {
    EmittedParticle e{};
    e.birthTime = birthTime;
    e.age = age;
    e.life = 100.0f;
    e.physicsFactor = 1.0f;
    e.turbulenceFactor = 1.0f;
    e.position = {10.0f, 20.0f, 0.0f};
    return e;
}

TEST(Integration, StepsEndExactlyAtTheFrameTime) {
    EffectParams p = quietParams();
    // An age of 0.05 s is one and a half steps, so the last step has to shrink to 1/60 s; a second
    // full step would end at x = 12 instead of 11.5.
    p.simTime = 1.05f;
    EmittedParticle e = restingParticle(1.0f, p.simTime - 1.0f);
    e.velocity = {30.0f, 0.0f, 0.0f};
    std::vector<TrailStep> steps;
    const IntegratedState s = integrateParticle(e, p, &steps);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FLOAT_EQ(steps[0].velX, 30.0f / 30.0f);     // a full step of 1/30 s
    EXPECT_NEAR(steps[1].velX, 30.0f / 60.0f, 1e-4f);  // the remaining 1/60 s
    EXPECT_NEAR(s.position.x, 10.0f + 30.0f * 0.05f, 1e-4f);
}

TEST(Integration, NewbornParticleStaysAtItsStart) {
    EffectParams p = quietParams();
    p.simTime = 2.0f;
    // Gravity and turbulence are on so that even one stray step would show; with simTime equal to
    // birthTime none runs, hence the exact comparisons.
    p.gravity = 100.0f;
    p.turbAmount = 1.0f;
    EmittedParticle e = restingParticle(2.0f, 0.0f);
    e.velocity = {1.0f, 2.0f, 3.0f};
    std::vector<TrailStep> steps;
    const IntegratedState s = integrateParticle(e, p, &steps);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(s.position.x, 10.0f);
    EXPECT_EQ(s.position.y, 20.0f);
    EXPECT_EQ(s.velocity.y, 2.0f);
    EXPECT_EQ(s.turbulence.x, 0.0f);
}

TEST(Integration, GravityFollowsSemiImplicitEuler) {
    EffectParams p = quietParams();
    p.simTime = 1.0f;
    p.gravity = 100.0f;  // direction 180 degrees: down the frame
    const IntegratedState s = integrateParticle(restingParticle(0.0f, 1.0f), p, nullptr);
    // Each step adds 100/30 to the velocity before it moves the particle; moving first would sum 0
    // to 29 and give 48.33 below.
    EXPECT_NEAR(s.velocity.y, 100.0f, 1e-3f);
    // 100 * (1/30)^2 * (1 + 2 + ... + 30) = 51.67, not the 50 of the exact parabola.
    EXPECT_NEAR(s.position.y - 20.0f, 51.6667f, 1e-2f);
    EXPECT_NEAR(s.position.x, 10.0f, 1e-3f);
}

TEST(Integration, ForcesScaleWithThePhysicsFactor) {
    EffectParams p = quietParams();
    p.simTime = 1.0f;
    p.windX = 30.0f;
    p.windY = -60.0f;
    p.windZ = 90.0f;
    EmittedParticle e = restingParticle(0.0f, 1.0f);
    struct Case {
        float physics, vx, vy, vz;
    };
    // Wind acts as an acceleration scaled by the factor: at 0.5, windX = 30 leaves a velocity of
    // 15 after 1 s.
    for (const Case& c :
         {Case{1.0f, 30.0f, -60.0f, 90.0f}, Case{0.5f, 15.0f, -30.0f, 45.0f}, Case{0.0f, 0, 0, 0}}) {
        SCOPED_TRACE(c.physics);
        e.physicsFactor = c.physics;
        const IntegratedState s = integrateParticle(e, p, nullptr);
        EXPECT_NEAR(s.velocity.x, c.vx, 1e-3f);
        EXPECT_NEAR(s.velocity.y, c.vy, 1e-3f);
        EXPECT_NEAR(s.velocity.z, c.vz, 1e-3f);
    }
}

TEST(Integration, AirResistanceDampsEveryStep) {
    EffectParams p = quietParams();
    p.airResistance = 1.0f;
    p.simTime = 0.1f;  // three full steps
    EmittedParticle e = restingParticle(0.0f, 0.1f);
    e.velocity = {100.0f, 0.0f, 0.0f};
    std::vector<TrailStep> steps;
    const IntegratedState s = integrateParticle(e, p, &steps);
    ASSERT_EQ(steps.size(), 3u);
    // With this setting a step divides the velocity by 1 + 5/30, so k = 6/7 and three steps leave
    // 100 * 216/343 = 62.97. The ratio of two records equals k only because both steps have the
    // same length.
    const float k = 1.0f / (1.0f + 5.0f / 30.0f);
    EXPECT_NEAR(s.velocity.x, 100.0f * k * k * k, 1e-3f);
    EXPECT_NEAR(steps[1].velX / steps[0].velX, k, 1e-5f);
}

TEST(Integration, OldParticlesStopAfterFiveHundredSteps) {
    EffectParams p = quietParams();
    EmittedParticle e = restingParticle(0.0f, 0.0f);
    e.velocity = {30.0f, 0.0f, 0.0f};
    // The first age would need 515 steps and the infinite one would never finish without the cap.
    // A full step moves 1 unit, so all three end at x = 510.
    for (float T : {500.0f / 30.0f + 0.5f, 100.0f, INFINITY}) {
        SCOPED_TRACE(T);
        p.simTime = T;
        e.age = T;
        std::vector<TrailStep> steps;
        const IntegratedState s = integrateParticle(e, p, &steps);
        EXPECT_EQ(steps.size(), 500u);
        EXPECT_NEAR(s.position.x, 10.0f + 500.0f, 1e-2f);
    }
}

TEST(Integration, TurbulenceMovesButNeverAccumulates) {
    EffectParams p = quietParams();
    p.turbAmount = 1.0f;
    p.simTime = 1.0f;
    std::vector<TrailStep> steps;
    const IntegratedState s = integrateParticle(restingParticle(0.0f, 1.0f), p, &steps);
    ASSERT_EQ(steps.size(), 30u);
    EXPECT_EQ(s.velocity.x, 0.0f);  // no force on the particle's own velocity
    EXPECT_NE(s.turbulence.x, 0.0f);
    EXPECT_NE(s.position.x, 10.0f);
    EXPECT_NEAR(steps.back().turbX, s.turbulence.x * (1.0f / 30.0f), 1e-3f);  // the last dt is T - t
}

// A frame that ends inside a step remembers, with its whole steps, the field that short step read:
// the one the next frame's first step reads there. A frame ending on a step boundary read none.
// Resuming from either gives the cold integration's bits.
TEST(Integration, RememberedWholeStepsKeepTheFieldOfTheStepAfterThem) {
    struct Case {
        const char* what;
        float age;  // at the first frame
        bool knowsField;
    };
    // Steps of 1/32 s, so step times are exact and a frame can end on a step's end.
    const Case cases[] = {{"ends inside a step", 1.0f + 1.0f / 64.0f, true}, {"ends on a step", 1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectParams p = quietParams();
        p.turbAmount = 0.8f, p.turbZDepth = 0.5f, p.frameRate = 32.0f;
        EmittedParticle e = restingParticle(2.0f, c.age);
        e.velocity = {12.0f, -7.0f, 3.0f};
        e.turbulenceFactor = 0.6f;
        p.simTime = 2.0f + c.age;
        Resumable first{&e, nullptr, {}, {}};
        integrateResumable(first, p);
        ASSERT_EQ(first.reached.count, 32);
        EXPECT_EQ(first.reached.knowsNextField, c.knowsField);
        if (c.knowsField) {
            const Vec3 f = turbulenceAt(turbulenceField(p), first.reached.position.x,
                                        first.reached.position.y, first.reached.time);
            EXPECT_EQ(std::memcmp(&f, &first.reached.nextField, sizeof f), 0);
        }
        // The next frame, alone and in a pair beside a particle that starts cold.
        e.age += 1.0f / 32.0f;
        p.simTime += 1.0f / 32.0f;
        const IntegratedState cold = integrateParticle(e, p, nullptr);
        Resumable alone{&e, &first.reached, {}, {}}, resumed{&e, &first.reached, {}, {}},
            fresh{&e, nullptr, {}, {}};
        integrateResumable(alone, p);
        integrateResumablePair(fresh, resumed, p);
        for (const IntegratedState* s : {&alone.state, &resumed.state, &fresh.state})
            EXPECT_EQ(std::memcmp(s, &cold, sizeof cold), 0);
    }
}

}  // namespace
}  // namespace vorlen
