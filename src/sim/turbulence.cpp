#include "sim/turbulence.h"

#include <algorithm>
#include <cstdint>

#include "sim/noise.h"

namespace vorlen {
namespace {

constexpr float kDelta = 0.01f;  // half-width of the finite differences
constexpr float kDifferenceGain = 50.0f;
constexpr int32_t kDepthSeedOffset = 7919;

using NoiseField = float (*)(float, float, float, int32_t);

}  // namespace

Vec3 turbulenceForce(float x, float y, float t, const EffectParams& p) {
    const float amount = p.turbAmount;
    if (!(amount >= 0.001f)) return {0.0f, 0.0f, 0.0f};

    // The full-resolution size, so a downsampled draft moves particles through the same field
    // as the final render (positions are in full-resolution pixels too).
    const int32_t m = std::max(std::max(p.fullWidth, p.fullHeight), int32_t{1});
    const float s = 1.0f / std::max(0.2f * p.turbScale, 0.01f);
    const float invM = 1.0f / static_cast<float>(m);
    const float X = invM * x * 10.0f * s;
    const float Y = invM * y * 10.0f * s;
    const float Z = t + p.turbEvolution;
    const int32_t S = p.turbSeed;
    const float e = kDelta;

    // The two differences of each derivative are evaluated as a pair (eight lanes where the
    // processor has them); each value is the single evaluation's, bit for bit.
    const bool ridged = p.turbType == 3;
    const NoiseField n = ridged ? ridgedNoise : fbmNoise;
    const auto pair = [&](float x0, float y0, float x1, float y1) {
        const float xs[2] = {x0, x1}, ys[2] = {y0, y1}, zs[2] = {Z, Z};
        const int32_t seeds[2] = {S, S};
        float out[2];
        if (ridged)
            ridgedNoise2(xs, ys, zs, seeds, out);
        else
            fbmNoise2(xs, ys, zs, seeds, out);
        return out[0] - out[1];
    };
    float tx, ty;
    if (p.turbType == 2) {  // fBm: the gradient of the field
        tx = pair(X + e, Y, X - e, Y) * kDifferenceGain;
        ty = pair(X, Y + e, X, Y - e) * kDifferenceGain;
    } else {  // Curl and Ridged: the 2D curl, so the flow swirls instead of converging
        tx = pair(X, Y + e, X, Y - e) * kDifferenceGain;
        ty = pair(X + e, Y, X - e, Y) * -kDifferenceGain;
    }
    const int32_t depthSeed = static_cast<int32_t>(static_cast<uint32_t>(S) + uint32_t{kDepthSeedOffset});
    const float nz = n(X, Y, Z, depthSeed);

    const float k = amount * 500.0f * p.turbSpeed;
    return {tx * k, ty * k, p.turbZDepth * 500.0f * p.turbSpeed * nz};
}

}  // namespace vorlen
