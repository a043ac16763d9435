// The integration memo spares work and nothing else: frames rendered with it, in sequence or in any
// order, warm or cold, are the bytes of the same frames rendered without it.
#include "sim/integration_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <vector>

#include "renderlist/appearance.h"
#include "sim/sim_time.h"
#include "sim/simulation.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

std::vector<SimParticle> simulate(const EffectParams& p, const BirthSamples& samples, IntegrationMemo* memo) {
    return simulateParticles(p, samples, styleParticle, FrameThreads{}, memo);
}

BirthSamples samplesFor(const EffectParams& p) {
    const LiveWindow w = liveWindow(p);
    BirthSamples s = makeBirthSamples(static_cast<size_t>(w.count()), w.first);
    // Varied modifier values, so the physics and turbulence factors differ from particle to particle;
    // each index keeps its value from frame to frame, as a still layer gives it.
    for (size_t i = 0; i < s.size(); ++i)
        s.modifier[i] = static_cast<float>(((static_cast<size_t>(w.first) + i) * 37) % 101) / 100.0f;
    return s;
}

void expectSameParticles(const std::vector<SimParticle>& a, const std::vector<SimParticle>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(std::memcmp(&a[k], &b[k], offsetof(SimParticle, trail)), 0)
            << "particle " << a[k].index << " x " << a[k].x << " " << b[k].x << " y " << a[k].y << " "
            << b[k].y << " vx " << a[k].velocityX << " " << b[k].velocityX << " size " << a[k].size << " "
            << b[k].size << " op " << a[k].opacity << " " << b[k].opacity << " rot " << a[k].rotationZ << " "
            << b[k].rotationZ;
}

// The frame's simulation time at frame f, as the clock sums it at a constant "Sim Scale".
float timeAt(const EffectParams& p, int frame) {
    double sum = 0.0;
    for (int k = 0; k < frame; ++k) sum += 1.0 / static_cast<double>(p.frameRate);
    return static_cast<float>(static_cast<double>(p.prerun) + sum);
}

struct Scene {
    const char* name;
    void (*set)(EffectParams&);
};

const Scene kScenes[] = {
    {"curl turbulence and drag",
     [](EffectParams& p) {
         p.speed = 40.0f, p.turbAmount = 0.6f, p.airResistance = 0.3f, p.gravity = 30.0f;
         p.modPhysics = 0.5f, p.modTurbulence = 0.8f;
     }},
    {"ridged, wind, depth",
     [](EffectParams& p) {
         p.turbType = 3, p.turbAmount = 1.0f, p.turbZDepth = 0.5f, p.windX = 12.0f, p.windZ = -4.0f;
         p.direction = 1, p.spread = 0.3f, p.speed = 25.0f;
     }},
    {"fBm at 29.97 with a prerun",
     [](EffectParams& p) {
         p.turbType = 2, p.turbAmount = 0.4f, p.turbEvolution = 1.3f, p.frameRate = 29.97003f,
         p.prerun = 1.7f;
     }},
    {"long lives past the step cap",
     [](EffectParams& p) { p.life = 25.0f, p.birthRate = 20.0f, p.turbAmount = 0.2f, p.frameRate = 24.0f; }},
    {"no forces at all", [](EffectParams& p) { p.speed = 10.0f; }},
};

class IntegrationMemoScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(IntegrationMemoScenes, FramesInSequenceAndShuffledMatchTheColdFrames) {
    EffectParams p = quietParams();
    GetParam().set(p);
    std::vector<int> frames;
    for (int f = 590; f < 606; ++f) frames.push_back(f);  // past 500 steps for the long lives
    std::vector<int> shuffled = frames;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::vector<int>* order : {&frames, &shuffled}) {
        forgetIntegrationMemo();
        for (int f : *order) {
            SCOPED_TRACE(f);
            p.simTime = timeAt(p, f);
            const BirthSamples samples = samplesFor(p);
            const std::shared_ptr<IntegrationMemo> memo = integrationMemoFor(p);
            ASSERT_TRUE(memo);
            expectSameParticles(simulate(p, samples, memo.get()), simulate(p, samples, nullptr));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, IntegrationMemoScenes, ::testing::ValuesIn(kScenes), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Far into a timeline the step times run from each particle's birth and the field reads the birth's
// whole seconds apart: frames there resume, in sequence or shuffled, to the cold frames' bytes too.
TEST(IntegrationMemo, FramesOnALongTimelineMatchTheColdFrames) {
    EffectParams p = quietParams();
    p.speed = 20.0f, p.turbAmount = 0.6f, p.turbZDepth = 0.4f, p.modTurbulence = 0.5f;
    const int64_t first = 10'000'000;  // 92.6 hours at 30 frames a second
    for (const std::vector<int64_t>& order : {std::vector<int64_t>{first, first + 1, first + 2, first + 3},
                                              std::vector<int64_t>{first + 3, first, first + 2, first + 1}}) {
        forgetIntegrationMemo();
        for (int64_t f : order) {
            SCOPED_TRACE(f);
            setSimulationTime(p, static_cast<double>(f) / 30.0);
            ASSERT_TRUE(p.longTimeline);
            const BirthSamples samples = samplesFor(p);
            expectSameParticles(simulate(p, samples, integrationMemoFor(p).get()),
                                simulate(p, samples, nullptr));
        }
    }
}

// An input that changes between two frames (a parameter of the integration, a particle's starting
// state through its layer sample, the clock) gives the frame a cold render gives.
TEST(IntegrationMemo, AChangedInputGivesTheColdResult) {
    struct Change {
        const char* what;
        void (*apply)(EffectParams&, BirthSamples&);
    };
    const Change changes[] = {
        {"gravity", [](EffectParams& p, BirthSamples&) { p.gravity += 0.001f; }},
        {"turbulence seed", [](EffectParams& p, BirthSamples&) { p.turbSeed += 1; }},
        {"speed", [](EffectParams& p, BirthSamples&) { p.speed *= 1.0001f; }},
        {"a modifier pixel",
         [](EffectParams&, BirthSamples& s) {
             for (size_t i = 0; i < s.size(); i += 3) s.modifier[i] = 1.0f - s.modifier[i];
         }},
        {"frame rate", [](EffectParams& p, BirthSamples&) { p.frameRate = 25.0f; }},
        {"sim time back", [](EffectParams& p, BirthSamples&) { p.simTime -= 0.5f; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        forgetIntegrationMemo();
        EffectParams p = quietParams();
        p.speed = 30.0f, p.turbAmount = 0.7f, p.modPhysics = 0.4f, p.modTurbulence = 0.4f;
        p.simTime = timeAt(p, 200);
        BirthSamples samples = samplesFor(p);
        simulate(p, samples, integrationMemoFor(p).get());
        p.simTime = timeAt(p, 201);
        samples = samplesFor(p);
        c.apply(p, samples);
        const std::vector<SimParticle> warm = simulate(p, samples, integrationMemoFor(p).get());
        expectSameParticles(warm, simulate(p, samples, nullptr));
    }
}

// The memo resumes: a frame after its neighbour takes a step or two per particle, not its whole life.
TEST(IntegrationMemo, ANeighbourFrameResumesEveryLiveParticle) {
    forgetIntegrationMemo();
    EffectParams p = quietParams();
    p.turbAmount = 0.5f;
    p.simTime = timeAt(p, 300);
    const BirthSamples before = samplesFor(p);
    const std::shared_ptr<IntegrationMemo> memo = integrationMemoFor(p);
    simulate(p, before, memo.get());
    p.simTime = timeAt(p, 301);
    const LiveWindow w = liveWindow(p);
    std::vector<int64_t> indices;
    std::vector<ParticleInputs> inputs;
    const BirthSamples samples = samplesFor(p);
    for (int32_t i = w.first; i < w.end; ++i) {
        const Emission e = emitParticle(i, p, samples);
        if (e.outcome != EmissionOutcome::Present) continue;
        indices.push_back(i);
        inputs.push_back(particleInputs(e.particle, p.longTimeline));
    }
    ASSERT_GT(indices.size(), 200u);
    std::vector<WholeSteps> states(indices.size());
    std::vector<uint8_t> found(indices.size());
    recallWholeSteps(*memo, indices, inputs, states, found);
    // All but the particles born since the last frame were remembered.
    const size_t remembered = static_cast<size_t>(std::count(found.begin(), found.end(), 1));
    EXPECT_GE(remembered, indices.size() - 8);
}

}  // namespace
}  // namespace vorlen
