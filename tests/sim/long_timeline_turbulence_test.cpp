// The turbulence field far into a timeline: at 92 hours particles flow through it frame to frame as
// they do at frame 300. A float of the whole time would step the field's time by 1/32 s there, so
// its motion would jerk from frame to frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "renderlist/appearance.h"
#include "sim/sim_time.h"
#include "sim/simulation.h"
#include "sim_params.h"

namespace vorlen {
namespace {

struct Motion {
    double step = 0.0;    // mean change of a particle's turbulence velocity from one frame to the next
    double change = 0.0;  // mean change of that change from one frame to the next
    size_t samples = 0;
};

EffectParams turbulentStill(int32_t type, float frameRate) {
    EffectParams p = test::quietParams();
    p.frameRate = frameRate;
    p.birthRate = 300.0f;
    p.life = 1.0f;
    p.turbType = type;
    p.turbZDepth = 0.3f;
    p.turbEvolution = 0.4f;
    p.turbScale =
        400.0f;  // coarse and gentle: a particle's turbulence follows the field's time, not its place
    p.turbAmount = 0.05f;
    return p;
}

std::map<int64_t, SimParticle> particlesAt(EffectParams p, int64_t frame) {
    setSimulationTime(p, static_cast<double>(frame) / p.frameRate);
    const BirthSamples samples = makeBirthSamples(static_cast<size_t>(particleCapacity(p)));
    std::map<int64_t, SimParticle> byIndex;
    for (const SimParticle& q : simulateParticles(p, samples, styleParticle)) byIndex[q.index] = q;
    return byIndex;
}

// Speed 0 and no forces: a particle's velocity is the turbulence's. Its change from frame to frame
// changes smoothly where the field's time flows, and jumps where the field's time jumps.
Motion motionFrom(const EffectParams& p, int64_t first, int32_t frames) {
    std::vector<std::map<int64_t, SimParticle>> seen;
    for (int32_t k = 0; k < frames; ++k) seen.push_back(particlesAt(p, first + k));
    Motion m;
    for (int32_t k = 0; k + 2 < frames; ++k) {
        for (const auto& [index, a] : seen[k]) {
            const auto b = seen[k + 1].find(index), c = seen[k + 2].find(index);
            if (b == seen[k + 1].end() || c == seen[k + 2].end()) continue;
            const double dx0 = b->second.velocityX - a.velocityX, dy0 = b->second.velocityY - a.velocityY;
            const double dx1 = c->second.velocityX - b->second.velocityX,
                         dy1 = c->second.velocityY - b->second.velocityY;
            m.step += std::hypot(dx0, dy0);
            m.change += std::hypot(dx1 - dx0, dy1 - dy0);
            ++m.samples;
        }
    }
    m.step /= static_cast<double>(m.samples);
    m.change /= static_cast<double>(m.samples);
    return m;
}

TEST(LongTimelineTurbulence, ParticlesFlowAt92HoursAsAtFrame300) {
    // 92.6 hours in, at 240 frames a second: a float of the time (1/32 s apart there) held the
    // field still for seven or eight frames, then jumped; at 30 fps it ran 1/16 slow and jumped every
    // 15 frames. The field's own change from one frame to the next is small at this rate.
    for (const int32_t type : {1, 2, 3}) {
        SCOPED_TRACE("turbulence type " + std::to_string(type));
        const EffectParams p = turbulentStill(type, 240.0f);
        const Motion early = motionFrom(p, 2400, 24);
        const Motion late = motionFrom(p, 79'999'920, 24);
        ASSERT_GT(early.samples, 500u);
        ASSERT_GT(late.samples, 500u);
        ASSERT_GT(early.step, 0.0) << "the field moves particles";
        // The turbulence changes as much a frame as at frame 2400 (10 s), and as smoothly.
        EXPECT_NEAR(late.step / early.step, 1.0, 0.4);
        EXPECT_LT(late.change / late.step, 2.0 * early.change / early.step);
    }
}

}  // namespace
}  // namespace vorlen
