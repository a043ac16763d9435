#include "sim/simulation.h"

#include <algorithm>
#include <cmath>
#include <span>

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
          &q.rotationY, &q.rotationZ, &q.velocityX, &q.velocityY, &q.velocityZ, &q.random})
        keepFinite(*v);
    if (!std::isfinite(q.birthTime)) q.birthTime = 0.0;
    for (Point3& t : q.trail) keepFinite(t.x), keepFinite(t.y), keepFinite(t.z);
}

// Styles one integrated particle into `particle`.
void finishOne(const EffectParams& p, const EmittedParticle& e, int64_t index, const IntegratedState& s,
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
    int64_t index;
    EmittedParticle particle;
};

// One thread's working lists for the memo's runs.
struct MemoScratch {
    std::vector<int64_t> indices;
    std::vector<ParticleInputs> inputs;
    std::vector<WholeSteps> recalled, reached;
    std::vector<uint8_t> found;
    std::vector<Resumable> work;
};

// Integrates and styles a run's present particles, resuming each from the memo where it can and
// remembering where each got to.
void integrateWithMemo(const EffectParams& p, std::span<const Present> emitted, ParticleStyler style,
                       IntegrationMemo& memo, MemoScratch& m, std::vector<SimParticle>& particles) {
    const size_t n = emitted.size();
    m.indices.resize(n);
    m.inputs.resize(n);
    m.recalled.resize(n);
    m.reached.resize(n);
    m.found.assign(n, 0);
    m.work.resize(n);
    for (size_t k = 0; k < n; ++k) {
        m.indices[k] = emitted[k].index;
        m.inputs[k] = particleInputs(emitted[k].particle, p.longTimeline);
    }
    recallWholeSteps(memo, m.indices, m.inputs, m.recalled, m.found);
    for (size_t k = 0; k < n; ++k) {
        m.work[k].particle = &emitted[k].particle;
        m.work[k].from = m.found[k] ? &m.recalled[k] : nullptr;
    }
    // Two particles at a time: their turbulence fields go through the noise kernel together.
    size_t k = 0;
    for (; k + 1 < n; k += 2) integrateResumablePair(m.work[k], m.work[k + 1], p);
    if (k < n) integrateResumable(m.work[k], p);
    for (k = 0; k < n; ++k) {
        finishOne(p, emitted[k].particle, emitted[k].index, m.work[k].state, nullptr, style, particles[k]);
        m.reached[k] = m.work[k].reached;
    }
    rememberWholeSteps(memo, m.indices, m.inputs, m.reached);
}

}  // namespace

std::vector<std::vector<SimParticle>> simulateParticleRuns(const EffectParams& p, const BirthSamples& samples,
                                                           ParticleStyler style, const FrameThreads& threads,
                                                           IntegrationMemo* memo) {
    const LiveWindow window = liveWindow(p);
    const EmitterFrame emitter = emitterFrame(p);
    const bool withHistory = keepsStepHistory(p.shape);
    // Indices are handed out in fixed runs aligned to multiples of the run length, so the split
    // never depends on the thread count.
    const int64_t firstRun = window.first / kIndicesPerRun;
    const auto runs =
        static_cast<int32_t>(window.count() > 0 ? (window.end - 1) / kIndicesPerRun - firstRun + 1 : 0);
    std::vector<std::vector<SimParticle>> live(static_cast<size_t>(runs));
    std::vector<std::vector<TrailStep>> steps(static_cast<size_t>(threads.count));
    std::vector<std::vector<Present>> present(static_cast<size_t>(threads.count));
    std::vector<MemoScratch> memoScratch(memo ? static_cast<size_t>(threads.count) : 0);

    forEachIndex(threads, runs, [&](int32_t thread, int32_t run) {
        std::vector<SimParticle>& particles = live[static_cast<size_t>(run)];
        particles.clear();
        // The thread's list keeps its length from run to run: each present particle is written
        // straight into its place.
        std::vector<Present>& list = present[static_cast<size_t>(thread)];
        list.resize(kIndicesPerRun);
        size_t count = 0;
        const int64_t runStart = (firstRun + run) * kIndicesPerRun;
        const int64_t begin = std::max(window.first, runStart);
        const int64_t end = std::min(window.end, runStart + kIndicesPerRun);
        for (int64_t i = begin; i < end; ++i) {
            const EmissionOutcome outcome = emitParticleInto(i, p, samples, emitter, list[count].particle);
            if (outcome == EmissionOutcome::Unborn) break;
            if (outcome == EmissionOutcome::Present) list[count++].index = i;
        }
        const std::span<const Present> emitted(list.data(), count);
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
        if (memo) {
            integrateWithMemo(p, emitted, style, *memo, memoScratch[static_cast<size_t>(thread)], particles);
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

    return live;
}

std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style, const FrameThreads& threads,
                                           IntegrationMemo* memo) {
    std::vector<std::vector<SimParticle>> live = simulateParticleRuns(p, samples, style, threads, memo);
    // In index order.
    size_t total = 0;
    for (const std::vector<SimParticle>& run : live) total += run.size();
    std::vector<SimParticle> particles;
    particles.reserve(total);
    for (std::vector<SimParticle>& run : live)
        for (SimParticle& q : run) particles.push_back(std::move(q));
    return particles;
}

std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style) {
    return simulateParticles(p, samples, style, FrameThreads{});
}

}  // namespace vorlen
