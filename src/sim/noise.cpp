#include "sim/noise.h"

#include <cmath>

#include "sim/random_streams.h"

namespace vorlen {
namespace {

// Seeds and lattice coordinates mix in 32-bit wrap-around arithmetic.
uint32_t wrap(int32_t v) { return static_cast<uint32_t>(v); }

int32_t addWrapped(int32_t a, int32_t b) { return static_cast<int32_t>(wrap(a) + wrap(b)); }

// floor() as a lattice coordinate; positions far outside any frame (or not finite) still map to a
// defined cell instead of overflowing the conversion.
int32_t latticeCell(float v) {
    const float f = std::floor(v);
    if (!(f >= -2147483648.0f)) return INT32_MIN;  // also NaN
    if (f >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(f);
}

float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * (t * t); }

float lerp(float a, float b, float k) { return (b - a) * k + a; }

constexpr int kOctaves = 4;
constexpr float kWeightSum = 1.875f;  // 1 + 1/2 + 1/4 + 1/8

}  // namespace

float latticeGradient(int32_t ix, int32_t iy, int32_t iz, float fx, float fy, float fz, int32_t seed) {
    const uint32_t hv = hash32((wrap(seed) * 83492791u) ^ (wrap(ix) * 73856093u) ^ (wrap(iy) * 19349663u) ^
                               (wrap(iz) * 53471161u));
    const float gx = (hv & 1u) ? fx : -fx;
    const float gy = (hv & 2u) ? fy : -fy;
    const float cz = (hv & 4u) ? 0.7071f : -0.7071f;
    if (hv & 8u) return (gy * 0.5f + gx * 1.0f) + cz * fz;
    return (gy * 1.0f + gx * 0.5f) + cz * fz;
}

float gradientNoise(float x, float y, float z, int32_t seed) {
    const int32_t ix = latticeCell(x), iy = latticeCell(y), iz = latticeCell(z);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const float fz = z - static_cast<float>(iz);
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

float fbmNoise(float x, float y, float z, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < kOctaves; ++o) {
        sum += weight * gradientNoise(freq * x, freq * y, freq * z, addWrapped(seed, 17 * o));
        freq *= 2.0f;
        weight *= 0.5f;
    }
    return sum / kWeightSum;
}

float ridgedNoise(float x, float y, float z, int32_t seed) {
    float sum = 0.0f, freq = 1.0f, weight = 1.0f;
    for (int o = 0; o < kOctaves; ++o) {
        const float r =
            1.0f - std::fabs(gradientNoise(freq * x, freq * y, freq * z, addWrapped(seed, 17 * o)));
        sum += weight * (r * r);
        freq *= 2.0f;
        weight *= 0.5f;
    }
    return sum / kWeightSum;
}

}  // namespace vorlen
