// The plain scalar turbulence noise, force and particle loop, exactly as the module computed them
// before the vectorised paths. Tests and benchmarks compare the module against it: every result must
// agree bit for bit, and the benchmarks report how much faster the module is.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "frame_data/birth_samples.h"
#include "frame_data/effect_params.h"
#include "sim/emission.h"
#include "sim/integration.h"
#include "sim/random_streams.h"
#include "sim/sim_particle.h"
#include "sim/simulation.h"
#include "sim/turbulence.h"

namespace vorlen::reference {

// Conversion to unsigned is modulo 2^32, so -1 becomes 4294967295, and products and sums built on
// it wrap where signed arithmetic would be undefined.
inline uint32_t wrap(int32_t v) { return static_cast<uint32_t>(v); }

inline int32_t addWrapped(int32_t a, int32_t b) { return static_cast<int32_t>(wrap(a) + wrap(b)); }

// Floors rather than truncates, so -0.25 falls in cell -1 and leaves a fraction of 0.75. The range
// tests come before the cast because casting an out-of-range float is undefined.
inline int32_t latticeCell(float v) {
    const float f = std::floor(v);
    if (!(f >= -2147483648.0f)) return INT32_MIN;  // also NaN
    if (f >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(f);
}

// Equals 6t^5 - 15t^4 + 10t^3, which maps 0, 0.5 and 1 to themselves with zero slope at both ends,
// so neighbouring cells join smoothly. Regrouping the products can change the last bits.
inline float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * (t * t); }

inline float lerp(float a, float b, float k) { return (b - a) * k + a; }

inline float latticeGradient(int32_t ix, int32_t iy, int32_t iz, float fx, float fy, float fz, int32_t seed) {
    // The low four bits pick one of 16 gradients: bits 1, 2 and 4 set the signs of x, y and z, and
    // bit 8 decides whether x or y gets the full weight. With low bits 9 the result is fx - 0.5 fy
    // - 0.7071 fz.
    const uint32_t hv = hash32((wrap(seed) * 83492791u) ^ (wrap(ix) * 73856093u) ^ (wrap(iy) * 19349663u) ^
                               (wrap(iz) * 53471161u));
    const float gx = (hv & 1u) ? fx : -fx;
    const float gy = (hv & 2u) ? fy : -fy;
    const float cz = (hv & 4u) ? 0.7071f : -0.7071f;
    if (hv & 8u) return (gy * 0.5f + gx * 1.0f) + cz * fz;
    return (gy * 1.0f + gx * 0.5f) + cz * fz;
}

// gradientNoise with its z cells `zCells` further along (wrapping, as the hash does).
inline float shiftedGradientNoise(float x, float y, float z, int32_t zCells, int32_t seed) {
    const int32_t ix = latticeCell(x), iy = latticeCell(y), iz0 = latticeCell(z);
    const float fz = z - static_cast<float>(iz0);
    const int32_t iz = addWrapped(iz0, zCells);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const int32_t jx = addWrapped(ix, 1), jy = addWrapped(iy, 1), jz = addWrapped(iz, 1);
    const float gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;

    const float v000 = latticeGradient(ix, iy, iz, fx, fy, fz, seed);
    const float v100 = latticeGradient(jx, iy, iz, gx, fy, fz, seed);
    const float v010 = latticeGradient(ix, jy, iz, fx, gy, fz, seed);
    const float v110 = latticeGradient(jx, jy, iz, gx, gy, fz, seed);
    const float v001 = latticeGradient(ix, iy, jz, fx, fy, gz, seed);
    const float v101 = latticeGradient(jx, iy, jz, gx, fy, gz, seed);
    const float v011 = latticeGradient(ix, jy, jz, fx, gy, gz, seed);
    const float v111 = latticeGradient(jx, jy, jz, gx, gy, gz, seed);

    const float u = fade(fx), v = fade(fy), w = fade(fz);
    const float near = lerp(lerp(v000, v100, u), lerp(v010, v110, u), v);
    const float far = lerp(lerp(v001, v101, u), lerp(v011, v111, u), v);
    return lerp(near, far, w);
}

inline float gradientNoise(float x, float y, float z, int32_t seed) {
    return shiftedGradientNoise(x, y, z, 0, seed);
}

// The fractal sums at z + whole: octave o's cells whole * 2^o further along z.
inline float shiftedFbmNoise(float x, float y, float z, uint32_t whole, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < 4; ++o) {
        const int32_t cells = static_cast<int32_t>(whole << o);
        sum += weight * shiftedGradientNoise(freq * x, freq * y, freq * z, cells, addWrapped(seed, 17 * o));
        freq *= 2.0f;
        weight *= 0.5f;
    }
    return sum / 1.875f;
}

inline float shiftedRidgedNoise(float x, float y, float z, uint32_t whole, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < 4; ++o) {
        const int32_t cells = static_cast<int32_t>(whole << o);
        const float r = 1.0f - std::fabs(shiftedGradientNoise(freq * x, freq * y, freq * z, cells,
                                                              addWrapped(seed, 17 * o)));
        sum += weight * (r * r);
        freq *= 2.0f;
        weight *= 0.5f;
    }
    return sum / 1.875f;
}

inline float fbmNoise(float x, float y, float z, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < 4; ++o) {
        // Each octave shifts the seed by 17, so the octaves do not repeat one pattern at different
        // scales.
        sum += weight * gradientNoise(freq * x, freq * y, freq * z, addWrapped(seed, 17 * o));
        freq *= 2.0f;
        weight *= 0.5f;
    }
    // 1.875 is the sum of the weights 1 + 0.5 + 0.25 + 0.125.
    return sum / 1.875f;
}

inline float ridgedNoise(float x, float y, float z, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < 4; ++o) {
        // Peaks at 1 where the noise crosses zero, which forms the ridges; a noise of 0.5 or -0.5
        // contributes 0.25 before weighting.
        const float r =
            1.0f - std::fabs(gradientNoise(freq * x, freq * y, freq * z, addWrapped(seed, 17 * o)));
        sum += weight * (r * r);
        freq *= 2.0f;
        weight *= 0.5f;
    }
    return sum / 1.875f;
}

inline Vec3 turbulenceForce(float x, float y, float t, const EffectParams& p) {
    const float amount = p.turbAmount;
    if (!(amount >= 0.001f)) return {0.0f, 0.0f, 0.0f};

    const int32_t m = std::max(std::max(p.fullWidth, p.fullHeight), int32_t{1});
    const float s = 1.0f / std::max(0.2f * p.turbScale, 0.01f);
    const float invM = 1.0f / static_cast<float>(m);
    const float X = invM * x * 10.0f * s;
    const float Y = invM * y * 10.0f * s;
    const float Z = t + p.turbEvolution;
    const int32_t S = p.turbSeed;
    const float e = 0.01f;

    float (*const n)(float, float, float, int32_t) = p.turbType == 3 ? ridgedNoise : fbmNoise;
    float tx, ty;
    if (p.turbType == 2) {
        tx = (n(X + e, Y, Z, S) - n(X - e, Y, Z, S)) * 50.0f;
        ty = (n(X, Y + e, Z, S) - n(X, Y - e, Z, S)) * 50.0f;
    } else {
        tx = (n(X, Y + e, Z, S) - n(X, Y - e, Z, S)) * 50.0f;
        ty = (n(X + e, Y, Z, S) - n(X - e, Y, Z, S)) * -50.0f;
    }
    const int32_t depthSeed = static_cast<int32_t>(static_cast<uint32_t>(S) + 7919u);
    const float nz = n(X, Y, Z, depthSeed);

    const float k = amount * 500.0f * p.turbSpeed;
    return {tx * k, ty * k, p.turbZDepth * 500.0f * p.turbSpeed * nz};
}

// Counts the started frames: age 0.1 with h 0.04 is 2.5 frames, so 3 steps. Negative or NaN ages
// give one step, and the limit is tested before the cast to keep it in range.
inline int32_t stepCount(float age, float h) {
    const float frames = age / h;
    if (!(frames >= 0.0f)) return 1;
    if (frames >= static_cast<float>(kMaxSteps)) return kMaxSteps;
    return std::min(static_cast<int32_t>(frames) + 1, kMaxSteps);
}

inline IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                         std::vector<TrailStep>* steps) {
    const float T = clampedSimTime(p);
    const float h = 1.0f / (p.frameRate > 1.0f ? p.frameRate : 1.0f);
    const int32_t n = stepCount(e.age, h);
    const float physics = e.physicsFactor;
    // gy already contains the physics factor but gx does not; the velocity update multiplies gx by
    // it together with the wind.
    const float gx = std::sin(p.gravityDirection) * p.gravity;
    const float gy = std::cos(p.gravityDirection) * p.gravity * physics;
    const bool resisting = p.airResistance > 0.001f;

    Vec3 pos = e.position;
    Vec3 v = e.velocity;
    Vec3 q{0.0f, 0.0f, 0.0f};
    float t = e.birthTime;
    for (int32_t k = 0; k < n; ++k) {
        // The last step is cut short to end at T: with 0.02 left and h 0.04, dt is 0.02. Once no
        // time is left the loop stops, even if steps remain.
        const float dt = std::min(T - t, h);
        if (!(dt > 0.0f)) break;
        const Vec3 turb = reference::turbulenceForce(pos.x, pos.y, t, p);
        // Turbulence acts as a velocity replaced at each step; it moves the particle but never
        // accumulates in v, so drag does not touch it.
        q = {turb.x * e.turbulenceFactor, turb.y * e.turbulenceFactor, turb.z * e.turbulenceFactor};
        v.x = v.x + (gx + p.windX) * physics * dt;
        v.y = (v.y - gy * dt) + physics * p.windY * dt;
        v.z = v.z + physics * p.windZ * dt;
        if (resisting) {
            // Dividing keeps the factor between 0 and 1, so drag cannot reverse the motion however
            // long the step: resistance 1 and dt 0.04 give 1 / 1.2, about 0.83.
            const float drag = 1.0f / (p.airResistance * 5.0f * dt + 1.0f);
            v = {v.x * drag, v.y * drag, v.z * drag};
        }
        // Uses the velocity just updated; moving before the update would give different positions.
        pos.x = pos.x + (q.x + v.x) * dt;
        pos.y = pos.y + (q.y + v.y) * dt;
        pos.z = pos.z + (q.z + v.z) * dt;
        if (steps) steps->push_back({q.x * dt, q.y * dt, q.z * dt, v.x * dt, v.y * dt, v.z * dt});
        t = t + dt;
    }
    return {pos, v, q};
}

// The particle loop with the scalar integration (the module's own emission; styling as given).
inline std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                                  ParticleStyler style) {
    std::vector<SimParticle> particles;
    const bool withHistory = p.shape == ShapeCode_CurveLine || p.shape == ShapeCode_CurvedArrow;
    std::vector<TrailStep> steps;
    for (int32_t i = 0; i < particleCapacity(p); ++i) {
        const Emission emission = emitParticle(i, p, samples);
        // Unborn ends the whole loop while Absent skips one index, so a particle's place in the
        // result can differ from its index.
        if (emission.outcome == EmissionOutcome::Unborn) break;
        if (emission.outcome == EmissionOutcome::Absent) continue;
        const EmittedParticle& e = emission.particle;
        // One buffer serves all particles, so the history handed to the styler holds only until
        // the next one.
        steps.clear();
        const IntegratedState s = reference::integrateParticle(e, p, withHistory ? &steps : nullptr);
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
    }
    return particles;
}

}  // namespace vorlen::reference
