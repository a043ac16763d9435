#include "sim/emission.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/random_streams.h"

namespace vorlen {
namespace {

constexpr float kDegToRad = 0.017453294f;  // pi/180 in single precision, as the emitter plane uses it

// [0, 1]; NaN counts as 0 so an unreadable weight never emits.
float clampUnit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// The opacity and spin factors are applied by the appearance stage, from m.
struct Factors {
    float speed, size, life, physics, turbulence;
};

Factors modifierFactors(const EffectParams& p, float m) {
    const auto f = [m](float amount) { return 1.0f + 2.0f * m * amount; };
    return {std::max(f(p.modSpeed), 0.01f), std::max(f(p.modSize), 0.01f), std::max(f(p.modLife), 0.01f),
            std::max(f(p.modPhysics), 0.0f), std::max(f(p.modTurbulence), 0.0f)};
}

// Acceptance probability of an emission weight. Softness lowers the start of the ramp below the
// threshold (never below 0), so edges fade in instead of cutting off; at softness 0 the ramp starts
// at the threshold itself. Negative means "refuse outright".
float acceptanceProbability(float w, float threshold, float softness) {
    const float e = std::max(threshold - softness, 0.0f);
    if (w < e) return -1.0f;
    return 1.0f - e > 0.001f ? (w - e) / (1.0f - e) : 1.0f;
}

EmitterFrame rotationOnly(const EffectParams& p) {
    const float rX = p.emitterRotX * kDegToRad, rY = p.emitterRotY * kDegToRad,
                rZ = p.emitterRotZ * kDegToRad;
    EmitterFrame f{};
    f.sX = std::sin(rX), f.cX = std::cos(rX), f.sY = std::sin(rY), f.cY = std::cos(rY);
    f.sZ = std::sin(rZ), f.cZ = std::cos(rZ);
    return f;
}

// The birthplace on the rotated, scaled emitter plane: Rz * Ry * Rx applied to (lx, ly, 0).
Vec3 startPosition(const EffectParams& p, const EmitterFrame& r, uint32_t g) {
    const float W = static_cast<float>(p.emitterLayerWidth);
    const float H = static_cast<float>(p.emitterLayerHeight);
    const float lx = (unitTimes(streamRaw(g, kStreamPositionX), W) - W * 0.5f) * p.emitterScale;
    const float ly = (unitTimes(streamRaw(g, kStreamPositionY), H) - H * 0.5f) * p.emitterScale;
    const float cx = static_cast<float>(p.fullWidth) * 0.5f;
    const float cy = static_cast<float>(p.fullHeight) * 0.5f;
    return {r.cZ * r.cY * lx + (r.cZ * r.sY * r.sX - r.sZ * r.cX) * ly + cx + p.emitterX,
            r.sZ * r.cY * lx + (r.sZ * r.sY * r.sX + r.cZ * r.cX) * ly + cy + p.emitterY,
            -r.sY * lx + r.cY * r.sX * ly + p.emitterZ};
}

float length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 normalisedAbove(const Vec3& v, float minLength, bool strictlyAbove) {
    const float len = length(v);
    const bool scale = strictlyAbove ? len > minLength : len >= minLength;
    return scale ? Vec3{v.x / len, v.y / len, v.z / len} : v;
}

// The normal of one side of the plane and the tangent and bitangent around it.
void sideFrame(EmitterFrame& f, int side) {
    Vec3 n = normalisedAbove({-f.sY, f.cY * f.sX, f.cY * f.cX}, 1e-4f, false);
    if (side == 1) n = {-n.x, -n.y, -n.z};
    const Vec3 ref = std::fabs(n.y) > 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    const Vec3 t = normalisedAbove(cross(n, ref), 1e-4f, true);
    f.normal[side] = n;
    f.tangent[side] = t;
    f.bitangent[side] = cross(n, t);
}

// Within a cone of half-angle spread * 90 degrees around the emitter normal.
Vec3 normalDirection(const EffectParams& p, const EmitterFrame& f, uint32_t g) {
    const int side = p.direction == 2 && streamUnit(g, kStreamSide) < 0.5f ? 1 : 0;
    const Vec3 &n = f.normal[side], &t = f.tangent[side], &b = f.bitangent[side];
    const float alpha = (static_cast<float>(streamRaw(g, kStreamCone)) * p.spread) * kConeScale;
    const float psi = static_cast<float>(streamRaw(g, kStreamNormalAzimuth)) * kAzimuthScale;
    const float ca = std::cos(alpha), sa = std::sin(alpha), cp = std::cos(psi), sp = std::sin(psi);
    return {ca * n.x + sa * (cp * t.x + sp * b.x), ca * n.y + sa * (cp * t.y + sp * b.y),
            ca * n.z + sa * (cp * t.z + sp * b.z)};
}

// Uniform over the sphere.
Vec3 omnidirectional(uint32_t g) {
    const float c = 1.0f - static_cast<float>(streamRaw(g, kStreamOmniPolar)) * kPolarScale;
    const float theta = std::acos(std::clamp(c, -1.0f, 1.0f));
    const float phi = static_cast<float>(streamRaw(g, kStreamOmniAzimuth)) * kAzimuthScale;
    return {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
}

// The first index in [0, end) where `reached` holds, for a predicate that holds from some index on;
// `end` when it never does.
template <typename Predicate>
int64_t firstIndexWhere(int64_t end, Predicate reached) {
    int64_t lo = 0, hi = end;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (reached(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The last index is born after years of simulation time at any rate.
constexpr int64_t kIndexLimit = int64_t{1} << 52;

}  // namespace

LiveWindow liveWindow(const EffectParams& p) {
    const double T = clampedSimSeconds(p);
    // Birth times and ages are monotone in the index, so both ends are found by bisection with the
    // very tests emission makes.
    const int64_t bound = bornIndexBound(p, kIndexLimit);
    const int64_t end = firstIndexWhere(bound, [&](int64_t i) { return birthSecondsOf(i, p) > T; });
    const int64_t oldest = firstIndexWhere(end, [&](int64_t i) { return !outlivesLongestLife(i, p); });
    return {std::max(oldest, end - kMaxParticles), end};
}

float unitTimes(uint32_t raw, float extent) { return (static_cast<float>(raw) * extent) * kUnitScale; }

float effectiveBirthRate(const EffectParams& p) { return p.birthRate > 0.1f ? p.birthRate : 0.1f; }

float birthTimeOf(int32_t index, float rate) { return static_cast<float>(index) / rate; }

float clampedSimTime(const EffectParams& p) { return p.simTime > 0.0f ? p.simTime : 0.0f; }

double birthSecondsOf(int64_t index, const EffectParams& p) {
    const float rate = effectiveBirthRate(p);
    if (p.longTimeline) return static_cast<double>(index) / static_cast<double>(rate);
    // Where float time is exact every born index is below 2^24 (sim/sim_time.h).
    return birthTimeOf(static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX)), rate);
}

double clampedSimSeconds(const EffectParams& p) {
    if (p.longTimeline) return p.simSeconds > 0.0 ? p.simSeconds : 0.0;
    return clampedSimTime(p);
}

float ageAt(double birthSeconds, const EffectParams& p) {
    if (p.longTimeline) return static_cast<float>(clampedSimSeconds(p) - birthSeconds);
    return clampedSimTime(p) - static_cast<float>(birthSeconds);
}

bool outlivesLongestLife(int64_t index, const EffectParams& p) {
    return ageAt(birthSecondsOf(index, p), p) > (std::fabs(p.modLife) + 1.0f) * p.life;
}

EmitterFrame emitterFrame(const EffectParams& p) {
    EmitterFrame f = rotationOnly(p);
    sideFrame(f, 0);
    sideFrame(f, 1);
    return f;
}

Emission emitParticle(int64_t index, const EffectParams& p, const BirthSamples& samples) {
    return emitParticle(index, p, samples, emitterFrame(p));
}

Emission emitParticle(int64_t index, const EffectParams& p, const BirthSamples& samples,
                      const EmitterFrame& frame) {
    Emission result{EmissionOutcome::Absent, {}};
    result.outcome = emitParticleInto(index, p, samples, frame, result.particle);
    return result;
}

EmissionOutcome emitParticleInto(int64_t index, const EffectParams& p, const BirthSamples& samples,
                                 const EmitterFrame& frame, EmittedParticle& e) {
    const double tb = birthSecondsOf(index, p);
    if (tb > clampedSimSeconds(p)) return EmissionOutcome::Unborn;
    if (outlivesLongestLife(index, p)) return EmissionOutcome::Absent;
    const float age = ageAt(tb, p);

    const bool sampled = samples.holds(index);
    const size_t i = sampled ? samples.slot(index) : 0;
    const float w = sampled ? clampUnit(samples.weight[i]) : 1.0f;
    const float m = sampled ? samples.modifier[i] - 0.5f : 0.0f;

    const uint32_t g = particleHash(p.seed, index);
    const float acceptance = acceptanceProbability(w, p.threshold, p.softness);
    if (acceptance < 0.0f || streamUnit(g, kStreamAcceptance) > acceptance) return EmissionOutcome::Absent;
    const Factors f = modifierFactors(p, m);
    if (streamUnit(g, kStreamModifierRate) > std::max(1.0f + 2.0f * m * p.modRate, 0.0f))
        return EmissionOutcome::Absent;
    const float life = f.life * p.life;
    if (age > life) return EmissionOutcome::Absent;

    e.hash = g;
    e.birthTime = tb;
    e.age = age;
    e.life = life;
    e.m = m;
    e.position = startPosition(p, frame, g);
    const Vec3 d = (p.direction == 1 || p.direction == 2) ? normalDirection(p, frame, g) : omnidirectional(g);
    e.velocity = {d.x * f.speed * p.speed, d.y * f.speed * p.speed, d.z * f.speed * p.speed};
    e.physicsFactor = f.physics;
    e.turbulenceFactor = f.turbulence;
    const float sizeVariation = signedVariation(streamUnit(g, kStreamSize)) * p.sizeVariation;
    e.baseSize = std::max(f.size * p.size * (1.0f + sizeVariation), 0.5f);
    const float widthVariation = signedVariation(streamUnit(g, kStreamLineWidth)) * p.lineWidthVariation;
    e.lineWidth = std::max((1.0f + widthVariation) * p.lineWidth, 0.5f);
    e.red = sampled ? samples.colorR[i] : 1.0f;
    e.green = sampled ? samples.colorG[i] : 1.0f;
    e.blue = sampled ? samples.colorB[i] : 1.0f;
    return EmissionOutcome::Present;
}

}  // namespace vorlen
