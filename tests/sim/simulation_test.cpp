/*
 * Runs the particle simulation from a parameter snapshot and checks which particles exist at a
 * given time and that they come out the same on each run. simulateAt sets the time, sizes the
 * birth samples and calls simulateParticles with styleParticle. A particle's index fixes its birth
 * time, so the tests can work out the expected index range from birth rate, life and time. The
 * window test goes one level lower and compares the limits from liveWindow with what emitParticle
 * and outlivesLongestLife say about single indices.
 */
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderlist/appearance.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

// The parameters are taken by value, so callers can reuse theirs for another time. The time is set
// before particleCapacity reads them, so the samples are sized for the very settings that run.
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
    // Births at 100 a second fall on k / 100 s, and index 200 is born exactly at 2 s. Both ends
    // count, hence 201 and not 200.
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
        // The comparison stops at trail because a container's own bytes include the address of its
        // storage, which differs between equal runs. Fields placed after trail in SimParticle
        // would not be covered.
        EXPECT_EQ(std::memcmp(&a[k], &b[k], offsetof(SimParticle, trail)), 0) << k;
        EXPECT_EQ(a[k].trail.size(), b[k].trail.size());
    }
}

TEST(Simulation, BirthsGoOnAndTheLiveWindowSlides) {
    EffectParams p = quietParams();
    p.life = 3.0f;
    struct Case {
        float birthRate, simTime;
        size_t count;
        int32_t lowest, highest;
    };
    // 1000 a second live 3 s: about 3001 alive whenever it is, the old 30,000-index mark or an hour
    // in. 20,000 a second would keep 60,000 alive: the window holds the newest 30,000.
    for (const Case& c :
         {Case{1000.0f, 2.0f, 2001, 0, 2000}, Case{1000.0f, 30.0f, 3001, 26999, 29999},
          Case{1000.0f, 33.01f, 3001, 30010, 33010}, Case{1000.0f, 400.0f, 3001, 397000, 400000},
          Case{1000.0f, 3600.0f, 3001, 3597000, 3600000}, Case{20000.0f, 10.0f, 30000, 170001, 200000}}) {
        SCOPED_TRACE(testing::Message() << c.birthRate << " at " << c.simTime);
        p.birthRate = c.birthRate;
        const std::vector<SimParticle> particles = simulateAt(p, c.simTime);
        // A particle born or dying right at the window's edge may fall on either side of it after
        // rounding, so counts and end indices get a small tolerance.
        EXPECT_NEAR(static_cast<double>(particles.size()), static_cast<double>(c.count), 2.0);
        ASSERT_FALSE(particles.empty());
        EXPECT_NEAR(particles.front().index, c.lowest, 2);
        EXPECT_NEAR(particles.back().index, c.highest, 1);
        // The limit is on the span of indices, not just on the count. At 20,000 a second and 10 s
        // the newest index is 200000, so the window starts at 200000 - 30000 + 1 = 170001.
        EXPECT_LE(particles.back().index - particles.front().index, kMaxParticles - 1);
    }
}

TEST(Simulation, TheLiveWindowHoldsEveryIndexThatCanBePresent) {
    EffectParams p = quietParams();
    p.birthRate = 700.0f;
    p.life = 2.0f;
    p.modLife = 0.5f;  // a modifier could let a particle live 3 s
    // The longest possible life is 2 * (1 + 0.5) = 3 s, so the times close to 3 check the moment
    // when index 0 begins to leave the window.
    for (float simTime : {0.0f, 0.5f, 2.999f, 3.0f, 3.001f, 40.0f, 1234.5f}) {
        SCOPED_TRACE(simTime);
        p.simTime = simTime;
        // The window is half open: first is included and end is the first index not yet born.
        const LiveWindow w = liveWindow(p);
        const BirthSamples none = makeBirthSamples(0);
        EXPECT_NE(emitParticle(w.end, p, none).outcome, EmissionOutcome::Present);
        EXPECT_EQ(emitParticle(w.end, p, none).outcome, EmissionOutcome::Unborn);
        // Only Unborn is ruled out. A born particle may still be dropped for another reason, and
        // that does not make the window wrong.
        EXPECT_NE(emitParticle(w.end - 1, p, none).outcome, EmissionOutcome::Unborn);
        // At first = 0 there is no earlier index to ask about. Otherwise the index before it must
        // be too old and first itself must not be, so the window is neither too narrow nor wider
        // than needed.
        if (w.first > 0) {
            EXPECT_TRUE(outlivesLongestLife(w.first - 1, p));
        }
        EXPECT_FALSE(outlivesLongestLife(w.first, p));
    }
}

// The runs only have to finish; no result is compared. An infinite rate, life or time would
// otherwise end up in index and size calculations, where converting it to an integer is undefined.
TEST(Simulation, NonFiniteSettingsStayDefined) {
    EffectParams p = quietParams();
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        EffectParams q = p;
        q.birthRate = bad;
        simulateAt(q, 1.0f);
        // Starting again from the clean snapshot keeps the previous bad value from hiding the
        // effect of the next one.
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
