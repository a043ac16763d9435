#include "sim/noise.h"

#include <emmintrin.h>

#include "sim/random_streams.h"

namespace vorlen {
namespace {

// Lattice hash multipliers: seed, x, y and z of a corner, mixed in 32-bit wrap-around arithmetic.
constexpr uint32_t kSeedFactor = 83492791u;
constexpr uint32_t kXFactor = 73856093u;
constexpr uint32_t kYFactor = 19349663u;
constexpr uint32_t kZFactor = 53471161u;
constexpr uint32_t kHashFactor = 0x45D9F3Bu;  // hash32's multiplier
constexpr float kDepthWeight = 0.7071f;

constexpr float kWeightSum = 1.875f;  // 1 + 1/2 + 1/4 + 1/8

uint32_t wrap(int32_t v) { return static_cast<uint32_t>(v); }

// ---- Four lanes at once (SSE2). Every lane computes exactly what the scalar formulas of
// latticeGradient and gradientNoise compute, in the same order, without branches. The helpers are
// forced inline: as calls they pass vectors through memory and cost more than their work.

[[gnu::always_inline]] inline __m128i splat(uint32_t v) { return _mm_set1_epi32(static_cast<int32_t>(v)); }

// Low 32 bits of a lane-wise product with a constant (SSE2 has no 32-bit multiply).
[[gnu::always_inline]] inline __m128i mulLow(__m128i a, uint32_t factor) {
    const __m128i f = splat(factor);
    const __m128i even = _mm_mul_epu32(a, f);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), f);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

[[gnu::always_inline]] inline __m128i hashLanes(__m128i x) {
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 16));
    x = mulLow(x, kHashFactor);
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 16));
    x = mulLow(x, kHashFactor);
    return _mm_xor_si128(x, _mm_srli_epi32(x, 16));
}

// floor() as a lattice cell, the integer conversion done directly: truncation corrected by one
// below zero is exact for every float inside the int range; beyond it, and for NaN, the cell
// saturates as the scalar rule does.
[[gnu::always_inline]] inline __m128i latticeCellLanes(__m128 v) {
    const __m128i truncated = _mm_cvttps_epi32(v);  // INT_MIN when out of range or NaN
    const __m128 back = _mm_cvtepi32_ps(truncated);
    const __m128i stepDown = _mm_castps_si128(_mm_cmpgt_ps(back, v));  // -1 where truncation rose
    const __m128i inRange = _mm_add_epi32(truncated, stepDown);
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(v, _mm_set1_ps(-2147483648.0f)));
    const __m128i above = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
    const __m128i low =
        _mm_or_si128(_mm_andnot_si128(below, inRange), _mm_and_si128(below, splat(0x80000000u)));
    return _mm_or_si128(_mm_andnot_si128(above, low), _mm_and_si128(above, splat(0x7FFFFFFFu)));
}

[[gnu::always_inline]] inline __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// The sign bit where hash bit `bit` is clear: the gradient component is negated there.
[[gnu::always_inline]] inline __m128 negateWhereClear(__m128i hv, int bit) {
    const __m128i atSign = _mm_slli_epi32(hv, 31 - bit);
    return _mm_castsi128_ps(_mm_andnot_si128(atSign, splat(0x80000000u)));
}

[[gnu::always_inline]] inline __m128 cornerValue(__m128i key, __m128 fx, __m128 fy, __m128 fz) {
    const __m128i hv = hashLanes(key);
    const __m128 gx = _mm_xor_ps(fx, negateWhereClear(hv, 0));
    const __m128 gy = _mm_xor_ps(fy, negateWhereClear(hv, 1));
    const __m128 cz = _mm_xor_ps(_mm_set1_ps(kDepthWeight), negateWhereClear(hv, 2));
    const __m128 bit3 = _mm_castsi128_ps(_mm_srai_epi32(_mm_slli_epi32(hv, 28), 31));
    // Bit 3 set: gy * 0.5 + gx; clear: gy + gx * 0.5 (the factor 1.0 is exact).
    const __m128 halved = select(bit3, gy, gx);
    const __m128 whole = select(bit3, gx, gy);
    const __m128 planar = select(bit3, _mm_add_ps(_mm_mul_ps(halved, _mm_set1_ps(0.5f)), whole),
                                 _mm_add_ps(whole, _mm_mul_ps(halved, _mm_set1_ps(0.5f))));
    return _mm_add_ps(planar, _mm_mul_ps(cz, fz));
}

[[gnu::always_inline]] inline __m128 fadeLanes(__m128 t) {
    const __m128 a = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.0f), t), _mm_set1_ps(15.0f));
    const __m128 b = _mm_add_ps(_mm_mul_ps(a, t), _mm_set1_ps(10.0f));
    return _mm_mul_ps(_mm_mul_ps(b, t), _mm_mul_ps(t, t));
}

[[gnu::always_inline]] inline __m128 lerpLanes(__m128 a, __m128 b, __m128 k) {
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), k), a);
}

[[gnu::always_inline]] inline __m128 gradientNoiseLanes(__m128 x, __m128 y, __m128 z, __m128i seed) {
    const __m128i ix = latticeCellLanes(x), iy = latticeCellLanes(y), iz = latticeCellLanes(z);
    const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix));
    const __m128 fy = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
    const __m128 fz = _mm_sub_ps(z, _mm_cvtepi32_ps(iz));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(fx, one), gy = _mm_sub_ps(fy, one), gz = _mm_sub_ps(fz, one);

    // (ix + 1) * k wraps to ix * k + k, so the far corners cost one addition each.
    const __m128i hs = mulLow(seed, kSeedFactor);
    const __m128i x0 = mulLow(ix, kXFactor);
    const __m128i hx0 = _mm_xor_si128(hs, x0);
    const __m128i hx1 = _mm_xor_si128(hs, _mm_add_epi32(x0, splat(kXFactor)));
    const __m128i hy0 = mulLow(iy, kYFactor);
    const __m128i hy1 = _mm_add_epi32(hy0, splat(kYFactor));
    const __m128i hz0 = mulLow(iz, kZFactor);
    const __m128i hz1 = _mm_add_epi32(hz0, splat(kZFactor));
    const __m128i h00 = _mm_xor_si128(hy0, hz0), h10 = _mm_xor_si128(hy1, hz0);
    const __m128i h01 = _mm_xor_si128(hy0, hz1), h11 = _mm_xor_si128(hy1, hz1);

    const __m128 v000 = cornerValue(_mm_xor_si128(hx0, h00), fx, fy, fz);
    const __m128 v100 = cornerValue(_mm_xor_si128(hx1, h00), gx, fy, fz);
    const __m128 v010 = cornerValue(_mm_xor_si128(hx0, h10), fx, gy, fz);
    const __m128 v110 = cornerValue(_mm_xor_si128(hx1, h10), gx, gy, fz);
    const __m128 v001 = cornerValue(_mm_xor_si128(hx0, h01), fx, fy, gz);
    const __m128 v101 = cornerValue(_mm_xor_si128(hx1, h01), gx, fy, gz);
    const __m128 v011 = cornerValue(_mm_xor_si128(hx0, h11), fx, gy, gz);
    const __m128 v111 = cornerValue(_mm_xor_si128(hx1, h11), gx, gy, gz);

    const __m128 u = fadeLanes(fx), v = fadeLanes(fy), w = fadeLanes(fz);
    const __m128 near = lerpLanes(lerpLanes(v000, v100, u), lerpLanes(v010, v110, u), v);
    const __m128 far = lerpLanes(lerpLanes(v001, v101, u), lerpLanes(v011, v111, u), v);
    return lerpLanes(near, far, w);
}

// The four octaves of one point, one per lane: frequency 2^o, seed S + 17 o.
[[gnu::always_inline]] inline __m128 octaveLanes(float x, float y, float z, int32_t seed) {
    const __m128 freq = _mm_setr_ps(1.0f, 2.0f, 4.0f, 8.0f);
    const __m128i seeds = _mm_add_epi32(_mm_set1_epi32(seed), _mm_setr_epi32(0, 17, 34, 51));
    return gradientNoiseLanes(_mm_mul_ps(freq, _mm_set1_ps(x)), _mm_mul_ps(freq, _mm_set1_ps(y)),
                              _mm_mul_ps(freq, _mm_set1_ps(z)), seeds);
}

// The weighted octaves summed in octave order, as the plain loop adds them.
float octaveSum(__m128 weighted) {
    alignas(16) float o[4];
    _mm_store_ps(o, weighted);
    float sum = 0.0f;
    for (float term : o) sum += term;
    return sum / kWeightSum;
}

__m128 octaveWeights() { return _mm_setr_ps(1.0f, 0.5f, 0.25f, 0.125f); }

}  // namespace

float latticeGradient(int32_t ix, int32_t iy, int32_t iz, float fx, float fy, float fz, int32_t seed) {
    const uint32_t hv = hash32((wrap(seed) * kSeedFactor) ^ (wrap(ix) * kXFactor) ^ (wrap(iy) * kYFactor) ^
                               (wrap(iz) * kZFactor));
    const float gx = (hv & 1u) ? fx : -fx;
    const float gy = (hv & 2u) ? fy : -fy;
    const float cz = (hv & 4u) ? kDepthWeight : -kDepthWeight;
    if (hv & 8u) return (gy * 0.5f + gx * 1.0f) + cz * fz;
    return (gy * 1.0f + gx * 0.5f) + cz * fz;
}

float gradientNoise(float x, float y, float z, int32_t seed) {
    return _mm_cvtss_f32(
        gradientNoiseLanes(_mm_set_ss(x), _mm_set_ss(y), _mm_set_ss(z), _mm_set1_epi32(seed)));
}

void gradientNoise4(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                    float out[4]) {
    _mm_storeu_ps(out, gradientNoiseLanes(_mm_loadu_ps(x), _mm_loadu_ps(y), _mm_loadu_ps(z),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(seed))));
}

float fbmNoise(float x, float y, float z, int32_t seed) {
    return octaveSum(_mm_mul_ps(octaveWeights(), octaveLanes(x, y, z, seed)));
}

float ridgedNoise(float x, float y, float z, int32_t seed) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), octaveLanes(x, y, z, seed));
    const __m128 r = _mm_sub_ps(_mm_set1_ps(1.0f), magnitude);
    return octaveSum(_mm_mul_ps(octaveWeights(), _mm_mul_ps(r, r)));
}

}  // namespace vorlen
