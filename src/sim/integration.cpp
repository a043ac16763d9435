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

}  // namespace

IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                  std::vector<TrailStep>* steps) {
    const float T = clampedSimTime(p);
    const float h = 1.0f / (p.frameRate > 1.0f ? p.frameRate : 1.0f);
    const int32_t n = stepCount(e.age, h);
    const float physics = e.physicsFactor;
    const float gx = std::sin(p.gravityDirection) * p.gravity;
    const float gy = std::cos(p.gravityDirection) * p.gravity * physics;
    const bool resisting = p.airResistance > 0.001f;

    Vec3 pos = e.position;
    Vec3 v = e.velocity;
    Vec3 q{0.0f, 0.0f, 0.0f};
    float t = e.birthTime;
    for (int32_t k = 0; k < n; ++k) {
        const float dt = std::min(T - t, h);
        if (!(dt > 0.0f)) break;
        const Vec3 turb = turbulenceForce(pos.x, pos.y, t, p);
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
    }
    return {pos, v, q};
}

}  // namespace vorlen
