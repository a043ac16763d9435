#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderlist/appearance.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

std::vector<SimParticle> simulateAt(EffectParams p, float simTime) {
    p.simTime = simTime;
    return simulateParticles(p, makeBirthSamples(static_cast<size_t>(particleCapacity(p))), styleParticle);
}

TEST(Simulation, ParticlesComeInIndexOrderWithTheirIdentity) {
    EffectParams p = quietParams();
    p.speed = 50.0f;
    p.threshold = 0.0f;
    p.turbAmount = 0.5f;
    p.gravity = 20.0f;
    const std::vector<SimParticle> particles = simulateAt(p, 2.0f);
    ASSERT_EQ(particles.size(), 201u);  // all accepted at weight 1, all younger than 3 s
    for (size_t k = 0; k < particles.size(); ++k) {
        EXPECT_EQ(particles[k].index, static_cast<int32_t>(k));
        EXPECT_FLOAT_EQ(particles[k].birthTime, static_cast<float>(k) / 100.0f);
        EXPECT_GE(particles[k].lineWidth, 0.5f);
    }
    // The newest particle has not moved yet: its velocity is its start velocity alone.
    const SimParticle& newest = particles.back();
    EXPECT_NEAR(std::sqrt(newest.velocityX * newest.velocityX + newest.velocityY * newest.velocityY +
                          newest.velocityZ * newest.velocityZ),
                50.0f, 1e-3f);
}

TEST(Simulation, RerunningGivesIdenticalParticles) {
    EffectParams p = quietParams();
    p.speed = 30.0f;
    p.turbAmount = 1.0f;
    p.airResistance = 0.2f;
    p.shape = ShapeCode_CurveLine;
    const std::vector<SimParticle> a = simulateAt(p, 1.7f), b = simulateAt(p, 1.7f);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(std::memcmp(&a[k], &b[k], offsetof(SimParticle, trail)), 0) << k;
        EXPECT_EQ(a[k].trail.size(), b[k].trail.size());
    }
}

TEST(Simulation, ThirtyThousandIndicesAtMost) {
    EffectParams p = quietParams();
    p.birthRate = 1000.0f;
    p.life = 3.0f;
    struct Case {
        float simTime;
        size_t count;
        int32_t lowest, highest;
    };
    // From 30 s on nothing is born; the last particles die 3 s later.
    for (const Case& c : {Case{30.0f, 3001, 26999, 29999}, Case{32.5f, 500, 29500, 29999},
                          Case{33.01f, 0, 0, 0}, Case{400.0f, 0, 0, 0}}) {
        SCOPED_TRACE(c.simTime);
        const std::vector<SimParticle> particles = simulateAt(p, c.simTime);
        EXPECT_NEAR(static_cast<double>(particles.size()), static_cast<double>(c.count), 2.0);
        if (particles.empty()) continue;
        EXPECT_NEAR(particles.front().index, c.lowest, 2);
        EXPECT_EQ(particles.back().index, c.highest);
    }
}

TEST(Simulation, NonFiniteSettingsStayDefined) {
    EffectParams p = quietParams();
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        EffectParams q = p;
        q.birthRate = bad;
        simulateAt(q, 1.0f);
        q = p;
        q.speed = bad;
        q.turbAmount = 1.0f;
        simulateAt(q, 1.0f);
        q = p;
        q.life = bad;
        q.modLife = bad;
        simulateAt(q, 1.0f);
        q = p;
        q.frameRate = bad;
        simulateAt(q, 1.0f);
        simulateAt(p, bad);
    }
}

}  // namespace
}  // namespace vorlen
