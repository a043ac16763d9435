/*
 * Checks how emitParticle decides, for one index and one frame time, whether a particle is
 * present, absent or not yet born, and which starting state it gets. The parameters set rate, life
 * and direction, while the birth samples add a weight and a modifier per index. Random draws come
 * from a hash of seed and index, split into streams, so results repeat from run to run and a test
 * can recompute a draw to predict the exact outcome. Where no single draw is predicted, shares
 * over many indices are compared with bounds.
 */
#include "sim/emission.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/random_streams.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

// Birth samples where every index reads the same weight and modifier value.
BirthSamples uniformSamples(size_t n, float weight, float modifier = 0.5f) {
    BirthSamples s = makeBirthSamples(n);
    s.weight.assign(n, weight);
    s.modifier.assign(n, modifier);
    return s;
}

// Fraction of the first n indices present at a frame where all are alive.
double presentFraction(const EffectParams& p, const BirthSamples& s, int32_t n) {
    int present = 0;
    // Unborn and expired indices count as not present, just like rejected ones, so the result is
    // an acceptance share only if all n indices are born and still within their life.
    for (int32_t i = 0; i < n; ++i) present += emitParticle(i, p, s).outcome == EmissionOutcome::Present;
    return static_cast<double>(present) / n;
}

// Index i is born at i / 1000 s, so at 2 s the indices 0 to 2000 exist. The oldest is 2 s old,
// well within the life of 10 s, which leaves acceptance as the only reason for a particle to be
// missing.
EffectParams manyAlive() {
    EffectParams p = quietParams();
    p.birthRate = 1000.0f;
    p.simTime = 2.0f;
    p.life = 10.0f;
    return p;
}

TEST(Emission, ThresholdAndSoftnessDecideAcceptance) {
    struct Case {
        const char* name;
        float threshold, softness, weight;
        double low, high;  // expected share of indices emitted
    };
    // The share follows a ramp from threshold - softness up to 1: for 0.5, 0.2 and weight 0.45 it
    // is (0.45 - 0.3) / (1 - 0.3), about 0.21. Bounds leave room for chance over 2000 draws. At
    // threshold 1 the ramp has no width, yet full weight has to emit. With threshold 0.1 and
    // softness 0.5 the ramp would start below 0, and black must still give nothing.
    const Case cases[] = {
        {"threshold 0, bright pixel always emits", 0.0f, 0.0f, 1.0f, 1.0, 1.0},
        {"threshold 0, black pixel never emits", 0.0f, 0.0f, 0.0f, 0.0, 0.0},
        {"threshold 0, grey pixel emits in proportion", 0.0f, 0.0f, 0.25f, 0.22, 0.28},
        {"threshold 1 accepts only full weight", 1.0f, 0.0f, 0.999f, 0.0, 0.0},
        {"threshold 1, full weight always emits", 1.0f, 0.0f, 1.0f, 1.0, 1.0},
        {"below threshold without softness", 0.5f, 0.0f, 0.45f, 0.0, 0.0},
        {"softness starts the ramp below the threshold", 0.5f, 0.2f, 0.45f, 0.18, 0.24},
        {"softness never lets black emit", 0.1f, 0.5f, 0.0f, 0.0, 0.0},
        {"weights above 1 clamp to 1", 0.5f, 0.0f, 3.0f, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectParams p = manyAlive();
        p.threshold = c.threshold;
        p.softness = c.softness;
        const double f = presentFraction(p, uniformSamples(2001, c.weight), 2000);
        EXPECT_GE(f, c.low);
        EXPECT_LE(f, c.high);
    }
}

TEST(Emission, SoftnessZeroIsThePlainThresholdRule) {
    EffectParams p = manyAlive();
    p.threshold = 0.3f;
    BirthSamples s = makeBirthSamples(2001);
    // The weights run from 0 to 1 in steps of 0.01, on both sides of the threshold. A weight of
    // 0.65, for example, is accepted when its draw is at most 0.35 / 0.7 = 0.5.
    for (size_t i = 0; i < s.size(); ++i) s.weight[i] = static_cast<float>(i % 101) / 100.0f;
    for (int32_t i = 0; i < 2000; ++i) {
        const float w = s.weight[static_cast<size_t>(i)];
        const float u3 = streamUnit(particleHash(p.seed, i), kStreamAcceptance);
        const bool expected = w >= 0.3f && u3 <= (w - 0.3f) / (1.0f - 0.3f);
        ASSERT_EQ(emitParticle(i, p, s).outcome == EmissionOutcome::Present, expected) << i;
    }
}

TEST(Emission, BirthTimesFollowTheRateUpToTheFrame) {
    EffectParams p = quietParams();
    p.birthRate = 500.0f;
    p.simTime = 2.0f;
    // 500 * 2 = 1000 births follow the one at time 0, hence 1001. Index 1000 is born exactly at
    // the frame time and already counts as present with age 0; index 1001 would be born at 2.002
    // s.
    EXPECT_EQ(particleCapacity(p), 1001);
    const BirthSamples s = makeBirthSamples(1001);
    const Emission last = emitParticle(1000, p, s);
    ASSERT_EQ(last.outcome, EmissionOutcome::Present);
    EXPECT_EQ(last.particle.birthTime, 2.0f);
    EXPECT_EQ(last.particle.age, 0.0f);
    EXPECT_EQ(emitParticle(1001, p, s).outcome, EmissionOutcome::Unborn);
    // Index 0 is born at 0 whatever the rate, and dies after its life.
    p.birthRate = 7.0f;
    // The two times, 2.9 s and 3.1 s, lie on either side of the end of index 0's life. Its birth
    // time does not depend on the rate, so its age equals simTime.
    p.simTime = 2.9f;
    EXPECT_EQ(emitParticle(0, p, s).outcome, EmissionOutcome::Present);
    EXPECT_EQ(emitParticle(0, p, s).particle.birthTime, 0.0f);
    p.simTime = 3.1f;
    EXPECT_EQ(emitParticle(0, p, s).outcome, EmissionOutcome::Absent);
}

TEST(Emission, ZeroSpreadEmitsAlongTheNormal) {
    EffectParams p = manyAlive();
    p.speed = 100.0f;
    p.emitterRotY = 30.0f;  // normal (-0.5, 0, 0.866): the inverse-rotated z axis
    const BirthSamples s = makeBirthSamples(2001);
    int flipped = 0;
    for (int direction : {1, 2}) {
        p.direction = direction;
        for (int32_t i = 0; i < 400; ++i) {
            const Emission e = emitParticle(i, p, s);
            ASSERT_EQ(e.outcome, EmissionOutcome::Present);
            const Vec3 v = e.particle.velocity;
            // The z part is never near 0 here, so its sign tells which side was chosen, and x has
            // to flip along with it. The lengths are 100 * sin 30 = 50 and 100 * cos 30 =
            // 86.60254.
            const float sign = v.z < 0.0f ? -1.0f : 1.0f;
            if (direction == 1) {
                ASSERT_GT(sign, 0.0f);
            }
            flipped += sign < 0.0f;
            EXPECT_NEAR(v.x, sign * -50.0f, 1e-3f);
            EXPECT_NEAR(v.y, 0.0f, 1e-3f);
            EXPECT_NEAR(v.z, sign * 86.60254f, 1e-3f);
        }
    }
    EXPECT_GT(flipped, 160);  // "Both Sides": about half of 400
    EXPECT_LT(flipped, 240);
}

TEST(Emission, SpreadAndOmnidirectionalKeepTheSpeed) {
    EffectParams p = manyAlive();
    p.speed = 40.0f;
    const BirthSamples s = makeBirthSamples(2001);
    struct Case {
        int direction;
        float spread, minCos;  // smallest cosine to the normal (0, 0, 1)
    };
    // Spread 1 opens the cone to 90 degrees from the normal and 0.5 to 45 degrees, or 0.7854 rad.
    // Direction 3 covers the full sphere even at spread 0. The 1e-4 allows for rounding.
    for (const Case& c :
         {Case{1, 0.5f, std::cos(0.7854f) - 1e-4f}, Case{1, 1.0f, -1e-4f}, Case{3, 0.0f, -1.0f}}) {
        SCOPED_TRACE(c.direction * 10 + c.spread);
        p.direction = c.direction;
        p.spread = c.spread;
        float lowest = 1.0f;
        for (int32_t i = 0; i < 500; ++i) {
            const Vec3 v = emitParticle(i, p, s).particle.velocity;
            EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 40.0f, 1e-3f);
            lowest = std::min(lowest, v.z / 40.0f);
        }
        EXPECT_GE(lowest, c.minCos);
        if (c.direction == 3) {
            EXPECT_LT(lowest, -0.9f);  // the whole sphere
        }
    }
}

TEST(Emission, StartPositionLiesOnTheScaledPlane) {
    EffectParams p = manyAlive();
    const BirthSamples s = makeBirthSamples(2001);
    // Scale 0 shrinks the emitter to its centre, (80, 60) on the 160 by 120 layer, so all draws
    // give the same point and the offsets show exactly: 80 + 5 = 85.
    p.emitterScale = 0.0f;
    p.emitterX = 5.0f;
    p.emitterZ = -3.0f;
    for (int32_t i = 0; i < 50; ++i) {
        const Vec3 pos = emitParticle(i, p, s).particle.position;
        EXPECT_EQ(pos.x, 85.0f);
        EXPECT_EQ(pos.y, 60.0f);
        EXPECT_EQ(pos.z, -3.0f);
    }
    p.emitterScale = 1.0f;
    p.emitterX = 0.0f;
    p.emitterZ = 0.0f;
    const uint32_t g = particleHash(p.seed, 1);
    const Vec3 pos = emitParticle(1, p, s).particle.position;
    EXPECT_FLOAT_EQ(pos.x, streamUnit(g, kStreamPositionX) * 160.0f);
    EXPECT_FLOAT_EQ(pos.y, streamUnit(g, kStreamPositionY) * 120.0f);
    EXPECT_EQ(pos.z, 0.0f);
}

TEST(Emission, ModifierFactorsScaleLifeSpeedAndRate) {
    EffectParams p = manyAlive();
    p.modRate = -1.0f;
    // A bright modifier sample (m = 0.5) at rate -100 % stops emission; a black one always passes.
    EXPECT_EQ(presentFraction(p, uniformSamples(2001, 1.0f, 1.0f), 1000), 0.0);
    EXPECT_EQ(presentFraction(p, uniformSamples(2001, 1.0f, 0.0f), 1000), 1.0);

    // The rate is reset first, since it would otherwise stop the bright sample used next. With m =
    // 0.5 and an amount of 1 the factor is 2, so life 10 becomes 20 and speed 10 becomes 20.
    p.modRate = 0.0f;
    p.modLife = 1.0f;
    p.modSpeed = 1.0f;
    p.speed = 10.0f;
    p.simTime = 25.0f;  // index 0 is 25 s old: beyond 10 s, within the longest life of 20 s
    const Emission longLived = emitParticle(0, p, uniformSamples(1, 1.0f, 1.0f));
    ASSERT_EQ(longLived.outcome, EmissionOutcome::Absent);
    // At 15 s the particle has outlived the unmodified 10 s, so being present shows that the
    // doubled life is used.
    p.simTime = 15.0f;
    const Emission e = emitParticle(0, p, uniformSamples(1, 1.0f, 1.0f));
    ASSERT_EQ(e.outcome, EmissionOutcome::Present);
    EXPECT_EQ(e.particle.life, 20.0f);
    EXPECT_EQ(e.particle.m, 0.5f);
    const Vec3 v = e.particle.velocity;
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 20.0f, 1e-4f);
    // Indices beyond the samples read weight 1, no modifier and white.
    p.simTime = 5.0f;
    const Emission beyond = emitParticle(5, p, makeBirthSamples(2));
    ASSERT_EQ(beyond.outcome, EmissionOutcome::Present);
    EXPECT_EQ(beyond.particle.m, 0.0f);
    EXPECT_EQ(beyond.particle.red, 1.0f);
}

TEST(Emission, BaseSizeAndLineWidthHaveAFloor) {
    EffectParams p = manyAlive();
    p.size = 0.0f;
    p.lineWidth = 0.0f;
    const Emission e = emitParticle(3, p, makeBirthSamples(10));
    EXPECT_EQ(e.particle.baseSize, 0.5f);
    EXPECT_EQ(e.particle.lineWidth, 0.5f);
    // The floor of 0.5 applies after the variation, so a draw that shrinks the size of 10 close to
    // 0 still yields 0.5.
    p.size = 10.0f;
    p.sizeVariation = 1.0f;
    const float u2 = streamUnit(particleHash(p.seed, 3), kStreamSize);
    EXPECT_FLOAT_EQ(emitParticle(3, p, makeBirthSamples(10)).particle.baseSize,
                    std::max(10.0f * (1.0f + signedVariation(u2)), 0.5f));
}

}  // namespace
}  // namespace vorlen
