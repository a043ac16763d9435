#include "sim/integration.h"

#include <algorithm>
#include <cmath>

namespace vorlen {
namespace {

// min(trunc(age / h) + 1, 500), safe for any age.
int32_t stepCount(float age, float h) {
    const float frames = age / h;
    if (!(frames >= 0.0f)) return 1;
    if (frames >= static_cast<float>(kMaxSteps)) return kMaxSteps;
    return std::min(static_cast<int32_t>(frames) + 1, kMaxSteps);
}

// One particle's integration, a step at a time.
struct Stepper {
    const EmittedParticle& e;
    const EffectParams& p;
    float T, h, physics, gx, gy;
    bool resisting;
    int32_t n, k = 0;
    Vec3 pos, v, q{0.0f, 0.0f, 0.0f};
    float t;
    float dt = 0.0f;

    Stepper(const EmittedParticle& particle, const EffectParams& params)
        : e(particle),
          p(params),
          T(clampedSimTime(params)),
          h(1.0f / (params.frameRate > 1.0f ? params.frameRate : 1.0f)),
          physics(particle.physicsFactor),
          gx(std::sin(params.gravityDirection) * params.gravity),
          gy(std::cos(params.gravityDirection) * params.gravity * particle.physicsFactor),
          resisting(params.airResistance > 0.001f),
          n(stepCount(particle.age, h)),
          pos(particle.position),
          v(particle.velocity),
          t(particle.birthTime) {}

    // True when another step runs; its length is then in dt.
    bool next() {
        if (k >= n) return false;
        dt = std::min(T - t, h);
        if (!(dt > 0.0f)) {
            k = n;
            return false;
        }
        return true;
    }

    void step(const Vec3& turb, std::vector<TrailStep>* steps) {
        q = {turb.x * e.turbulenceFactor, turb.y * e.turbulenceFactor, turb.z * e.turbulenceFactor};
        // Velocity before position (semi-implicit Euler); turbulence moves the particle for this
        // step only and never accumulates into its velocity.
        v.x = v.x + (gx + p.windX) * physics * dt;
        v.y = (v.y - gy * dt) + physics * p.windY * dt;
        v.z = v.z + physics * p.windZ * dt;
        if (resisting) {
            const float drag = 1.0f / (p.airResistance * 5.0f * dt + 1.0f);
            v = {v.x * drag, v.y * drag, v.z * drag};
        }
        pos.x = pos.x + (q.x + v.x) * dt;
        pos.y = pos.y + (q.y + v.y) * dt;
        pos.z = pos.z + (q.z + v.z) * dt;
        if (steps) steps->push_back({q.x * dt, q.y * dt, q.z * dt, v.x * dt, v.y * dt, v.z * dt});
        t = t + dt;
        ++k;
    }

    IntegratedState state() const { return {pos, v, q}; }
};

}  // namespace

IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                  std::vector<TrailStep>* steps) {
    const TurbulenceField field = turbulenceField(p);
    Stepper s(e, p);
    while (s.next()) s.step(turbulenceAt(field, s.pos.x, s.pos.y, s.t), steps);
    return s.state();
}

void integrateParticlePair(const EmittedParticle& e0, const EmittedParticle& e1, const EffectParams& p,
                           IntegratedState& s0, IntegratedState& s1) {
    const TurbulenceField field = turbulenceField(p);
    Stepper a(e0, p), b(e1, p);
    bool moreA = a.next(), moreB = b.next();
    while (moreA && moreB) {
        const float xs[2] = {a.pos.x, b.pos.x}, ys[2] = {a.pos.y, b.pos.y}, ts[2] = {a.t, b.t};
        Vec3 turb[2];
        turbulencePairAt(field, xs, ys, ts, turb);
        a.step(turb[0], nullptr);
        b.step(turb[1], nullptr);
        moreA = a.next();
        moreB = b.next();
    }
    for (; moreA; moreA = a.next()) a.step(turbulenceAt(field, a.pos.x, a.pos.y, a.t), nullptr);
    for (; moreB; moreB = b.next()) b.step(turbulenceAt(field, b.pos.x, b.pos.y, b.t), nullptr);
    s0 = a.state();
    s1 = b.state();
}

}  // namespace vorlen
