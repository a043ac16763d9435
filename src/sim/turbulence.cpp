#include "sim/turbulence.h"

#include <algorithm>
#include <cstdint>

#include "sim/noise.h"

namespace vorlen {
namespace {

constexpr float kDelta = 0.01f;  // half-width of the finite differences
constexpr float kDifferenceGain = 50.0f;
constexpr int32_t kDepthSeedOffset = 7919;

// Field coordinates of a point: the field's z is Z + whole.
struct FieldPoint {
    float X, Y, Z;
    uint32_t whole;
};

FieldPoint fieldPoint(const TurbulenceField& f, float x, float y, FieldTime t) {
    return {f.scale * x * 10.0f * f.s, f.scale * y * 10.0f * f.s, t.t + f.evolution, t.whole};
}

// Points with whole seconds apart go through the shifted noise; with none, the plain noise, which
// gives the same bits, keeps its faster path.
void noisePair(const TurbulenceField& f, const float xs[2], const float ys[2], const float zs[2],
               const uint32_t whole[2], const int32_t seeds[2], float out[2]) {
    const bool shifted = (whole[0] | whole[1]) != 0;
    if (f.ridged) {
        if (shifted)
            shiftedRidgedNoise2(xs, ys, zs, whole, seeds, out);
        else
            ridgedNoise2(xs, ys, zs, seeds, out);
    } else {
        if (shifted)
            shiftedFbmNoise2(xs, ys, zs, whole, seeds, out);
        else
            fbmNoise2(xs, ys, zs, seeds, out);
    }
}

// The two differences of each derivative are evaluated as a pair (eight lanes where the processor
// has them); each value is the single evaluation's, bit for bit.
float difference(const TurbulenceField& f, float x0, float y0, float x1, float y1, float Z, uint32_t whole) {
    const float xs[2] = {x0, x1}, ys[2] = {y0, y1}, zs[2] = {Z, Z};
    const uint32_t wholes[2] = {whole, whole};
    const int32_t seeds[2] = {f.seed, f.seed};
    float out[2];
    noisePair(f, xs, ys, zs, wholes, seeds, out);
    return out[0] - out[1];
}

// The in-plane velocity at a field point.
void planeAt(const TurbulenceField& f, const FieldPoint& q, Vec3& v) {
    const float e = kDelta;
    float tx, ty;
    if (f.gradient) {  // fBm: the gradient of the field
        tx = difference(f, q.X + e, q.Y, q.X - e, q.Y, q.Z, q.whole) * kDifferenceGain;
        ty = difference(f, q.X, q.Y + e, q.X, q.Y - e, q.Z, q.whole) * kDifferenceGain;
    } else {  // Curl and Ridged: the 2D curl, so the flow swirls instead of converging
        tx = difference(f, q.X, q.Y + e, q.X, q.Y - e, q.Z, q.whole) * kDifferenceGain;
        ty = difference(f, q.X + e, q.Y, q.X - e, q.Y, q.Z, q.whole) * -kDifferenceGain;
    }
    v.x = tx * f.k;
    v.y = ty * f.k;
}

// The depth field of one point (the pair functions give the single ones' bits).
float depthAt(const TurbulenceField& f, const FieldPoint& q) {
    if (q.whole == 0)
        return f.ridged ? ridgedNoise(q.X, q.Y, q.Z, f.depthSeed) : fbmNoise(q.X, q.Y, q.Z, f.depthSeed);
    const float xs[2] = {q.X, q.X}, ys[2] = {q.Y, q.Y}, zs[2] = {q.Z, q.Z};
    const uint32_t wholes[2] = {q.whole, q.whole};
    const int32_t seeds[2] = {f.depthSeed, f.depthSeed};
    float out[2];
    noisePair(f, xs, ys, zs, wholes, seeds, out);
    return out[0];
}

}  // namespace

TurbulenceField turbulenceField(const EffectParams& p) {
    TurbulenceField f;
    const float amount = p.turbAmount;
    if (!(amount >= 0.001f)) return f;
    f.on = true;
    f.ridged = p.turbType == 3;
    f.gradient = p.turbType == 2;
    // The full-resolution size, so a downsampled draft moves particles through the same field
    // as the final render (positions are in full-resolution pixels too).
    const int32_t m = std::max(std::max(p.fullWidth, p.fullHeight), int32_t{1});
    f.s = 1.0f / std::max(0.2f * p.turbScale, 0.01f);
    f.scale = 1.0f / static_cast<float>(m);
    f.evolution = p.turbEvolution;
    f.seed = p.turbSeed;
    f.depthSeed = static_cast<int32_t>(static_cast<uint32_t>(p.turbSeed) + uint32_t{kDepthSeedOffset});
    f.k = amount * 500.0f * p.turbSpeed;
    f.kz = p.turbZDepth * 500.0f * p.turbSpeed;
    return f;
}

Vec3 turbulenceAt(const TurbulenceField& f, float x, float y, FieldTime t) {
    if (!f.on) return {0.0f, 0.0f, 0.0f};
    const FieldPoint q = fieldPoint(f, x, y, t);
    Vec3 v;
    planeAt(f, q, v);
    v.z = f.kz * depthAt(f, q);
    return v;
}

void turbulencePairAt(const TurbulenceField& f, const float x[2], const float y[2], const FieldTime t[2],
                      Vec3 out[2]) {
    if (!f.on) {
        out[0] = out[1] = {0.0f, 0.0f, 0.0f};
        return;
    }
    const FieldPoint a = fieldPoint(f, x[0], y[0], t[0]), b = fieldPoint(f, x[1], y[1], t[1]);
    planeAt(f, a, out[0]);
    planeAt(f, b, out[1]);
    const float xs[2] = {a.X, b.X}, ys[2] = {a.Y, b.Y}, zs[2] = {a.Z, b.Z};
    const uint32_t wholes[2] = {a.whole, b.whole};
    const int32_t seeds[2] = {f.depthSeed, f.depthSeed};
    float nz[2];
    noisePair(f, xs, ys, zs, wholes, seeds, nz);
    out[0].z = f.kz * nz[0];
    out[1].z = f.kz * nz[1];
}

Vec3 turbulenceForce(float x, float y, float t, const EffectParams& p) {
    return turbulenceAt(turbulenceField(p), x, y, t);
}

}  // namespace vorlen
