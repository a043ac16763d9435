#include "sim/simulation.h"

#include <cmath>

#include "sim/emission.h"
#include "sim/integration.h"

namespace vorlen {
namespace {

// Room for the particles that can be alive at once: min(trunc(rate * longest life) + 100, capacity).
size_t expectedLiveCount(const EffectParams& p, int32_t capacity) {
    const float alive = p.birthRate * (std::fabs(p.modLife) + 1.0f) * p.life;
    const float bound = static_cast<float>(capacity);
    if (!(alive >= 0.0f)) return std::min<size_t>(100, static_cast<size_t>(capacity));
    if (alive >= bound) return static_cast<size_t>(capacity);
    return std::min(static_cast<size_t>(alive) + 100, static_cast<size_t>(capacity));
}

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

}  // namespace

std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style) {
    const int32_t capacity = particleCapacity(p);
    std::vector<SimParticle> particles;
    particles.reserve(expectedLiveCount(p, capacity));

    const bool withHistory = keepsStepHistory(p.shape);
    std::vector<TrailStep> steps;
    if (withHistory) steps.reserve(kMaxSteps);

    for (int32_t i = 0; i < capacity; ++i) {
        const Emission emission = emitParticle(i, p, samples);
        if (emission.outcome == EmissionOutcome::Unborn) break;
        if (emission.outcome == EmissionOutcome::Absent) continue;
        const EmittedParticle& e = emission.particle;

        steps.clear();
        const IntegratedState s = integrateParticle(e, p, withHistory ? &steps : nullptr);

        SimParticle& particle = particles.emplace_back();
        particle.x = s.position.x;
        particle.y = s.position.y;
        particle.z = s.position.z;
        particle.velocityX = s.turbulence.x + s.velocity.x;
        particle.velocityY = s.turbulence.y + s.velocity.y;
        particle.velocityZ = s.velocity.z;
        particle.birthTime = e.birthTime;
        particle.lineWidth = e.lineWidth;
        particle.index = i;
        const StyleInputs inputs{
            e.age, e.life, e.m, e.hash, e.baseSize, e.red, e.green, e.blue, withHistory ? &steps : nullptr};
        style(p, inputs, particle);
        storeFiniteValues(particle);
    }
    return particles;
}

}  // namespace vorlen
