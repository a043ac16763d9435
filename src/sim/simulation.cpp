#include "sim/simulation.h"

#include <algorithm>
#include <cmath>

#include "sim/emission.h"
#include "sim/integration.h"

namespace vorlen {
namespace {

// Particle indices per task of the loop.
constexpr int32_t kIndicesPerRun = 128;

bool keepsStepHistory(int32_t shape) {
    return shape == ShapeCode_CurveLine || shape == ShapeCode_CurvedArrow;
}

void keepFinite(float& v) {
    if (!std::isfinite(v)) v = 0.0f;
}

// Hostile inputs (huge float layer values, extreme keyframes) can overflow a particle's arithmetic;
// a value that is not finite is stored as 0, as blending does with pixels, so no record carries one.
void storeFiniteValues(SimParticle& q) {
    for (float* v :
         {&q.x, &q.y, &q.z, &q.size, &q.opacity, &q.red, &q.green, &q.blue, &q.lineWidth, &q.rotationX,
          &q.rotationY, &q.rotationZ, &q.velocityX, &q.velocityY, &q.velocityZ, &q.birthTime, &q.random})
        keepFinite(*v);
    for (Point3& t : q.trail) keepFinite(t.x), keepFinite(t.y), keepFinite(t.z);
}

// Styles one integrated particle into `particle`.
void finishOne(const EffectParams& p, const EmittedParticle& e, int32_t index, const IntegratedState& s,
               const std::vector<TrailStep>* steps, ParticleStyler style, SimParticle& particle) {
    particle.x = s.position.x;
    particle.y = s.position.y;
    particle.z = s.position.z;
    particle.velocityX = s.turbulence.x + s.velocity.x;
    particle.velocityY = s.turbulence.y + s.velocity.y;
    particle.velocityZ = s.velocity.z;
    particle.birthTime = e.birthTime;
    particle.lineWidth = e.lineWidth;
    particle.index = index;
    const StyleInputs inputs{e.age, e.life, e.m, e.hash, e.baseSize, e.red, e.green, e.blue, steps};
    style(p, inputs, particle);
    storeFiniteValues(particle);
}

struct Present {
    int32_t index;
    EmittedParticle particle;
};

}  // namespace

std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style, const FrameThreads& threads) {
    const int32_t capacity = particleCapacity(p);
    const bool withHistory = keepsStepHistory(p.shape);
    // Indices are handed out in fixed runs, so the split never depends on the thread count.
    const int32_t runs = (capacity + kIndicesPerRun - 1) / kIndicesPerRun;
    std::vector<std::vector<SimParticle>> live(static_cast<size_t>(runs));
    std::vector<uint8_t> reachedUnborn(static_cast<size_t>(runs), 0);
    std::vector<std::vector<TrailStep>> steps(static_cast<size_t>(threads.count));
    std::vector<std::vector<Present>> present(static_cast<size_t>(threads.count));

    forEachIndex(threads, runs, [&](int32_t thread, int32_t run) {
        std::vector<SimParticle>& particles = live[static_cast<size_t>(run)];
        particles.clear();
        std::vector<Present>& emitted = present[static_cast<size_t>(thread)];
        emitted.clear();
        const int32_t end = std::min(capacity, (run + 1) * kIndicesPerRun);
        for (int32_t i = run * kIndicesPerRun; i < end; ++i) {
            const Emission emission = emitParticle(i, p, samples);
            if (emission.outcome == EmissionOutcome::Unborn) {
                reachedUnborn[static_cast<size_t>(run)] = 1;
                break;
            }
            if (emission.outcome == EmissionOutcome::Present) emitted.push_back({i, emission.particle});
        }
        particles.resize(emitted.size());
        if (withHistory) {
            std::vector<TrailStep>& history = steps[static_cast<size_t>(thread)];
            history.reserve(kMaxSteps);
            for (size_t k = 0; k < emitted.size(); ++k) {
                history.clear();
                const IntegratedState s = integrateParticle(emitted[k].particle, p, &history);
                finishOne(p, emitted[k].particle, emitted[k].index, s, &history, style, particles[k]);
            }
            return;
        }
        // Two particles at a time: their turbulence fields go through the noise kernel together.
        size_t k = 0;
        for (; k + 1 < emitted.size(); k += 2) {
            IntegratedState s0, s1;
            integrateParticlePair(emitted[k].particle, emitted[k + 1].particle, p, s0, s1);
            finishOne(p, emitted[k].particle, emitted[k].index, s0, nullptr, style, particles[k]);
            finishOne(p, emitted[k + 1].particle, emitted[k + 1].index, s1, nullptr, style, particles[k + 1]);
        }
        if (k < emitted.size()) {
            const IntegratedState s = integrateParticle(emitted[k].particle, p, nullptr);
            finishOne(p, emitted[k].particle, emitted[k].index, s, nullptr, style, particles[k]);
        }
    });

    // In index order, up to the first index not yet born.
    size_t total = 0;
    int32_t lastRun = 0;
    for (; lastRun < runs; ++lastRun) {
        total += live[static_cast<size_t>(lastRun)].size();
        if (reachedUnborn[static_cast<size_t>(lastRun)]) break;
    }
    std::vector<SimParticle> particles;
    particles.reserve(total);
    for (int32_t run = 0; run < runs && run <= lastRun; ++run)
        for (SimParticle& q : live[static_cast<size_t>(run)]) particles.push_back(std::move(q));
    return particles;
}

std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style) {
    return simulateParticles(p, samples, style, FrameThreads{});
}

}  // namespace vorlen
