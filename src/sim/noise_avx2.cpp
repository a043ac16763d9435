// The noise kernel built for AVX2 (this file alone is compiled with it): single points and quads run
// the four-lane kernel of noise_lanes.h (native 32-bit multiplies), and two fractal sums run at once,
// the four octaves of each point in one half of an eight-lane register. Every lane does what the
// scalar formulas do, in the same order. Chosen at run time, only on processors that have AVX2.
#include <immintrin.h>

#include <cstdint>

namespace vorlen {
namespace {

[[gnu::always_inline]] inline __m128i mulLow(__m128i a, uint32_t factor) {
    return _mm_mullo_epi32(a, _mm_set1_epi32(static_cast<int32_t>(factor)));
}

[[gnu::always_inline]] inline __m128i mulLowBy(__m128i a, __m128i factors) {
    return _mm_mullo_epi32(a, factors);
}

}  // namespace
}  // namespace vorlen

#include "sim/noise_lanes.h"
#include "sim/noise_paths.h"

namespace vorlen {
namespace {

// ---- The eight-lane kernel: noise_lanes.h's gradientNoiseLanes, lane for lane ----

[[gnu::always_inline]] inline __m256i splat8(uint32_t v) {
    return _mm256_set1_epi32(static_cast<int32_t>(v));
}

[[gnu::always_inline]] inline __m256i mulLow8(__m256i a, uint32_t factor) {
    return _mm256_mullo_epi32(a, splat8(factor));
}

[[gnu::always_inline]] inline __m256i hash8(__m256i x) {
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = mulLow8(x, kHashFactor);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = mulLow8(x, kHashFactor);
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
}

[[gnu::always_inline]] inline __m256i latticeCell8(__m256 v) {
    const __m256i truncated = _mm256_cvttps_epi32(v);
    const __m256 back = _mm256_cvtepi32_ps(truncated);
    const __m256i stepDown = _mm256_castps_si256(_mm256_cmp_ps(back, v, _CMP_GT_OS));
    const __m256i inRange = _mm256_add_epi32(truncated, stepDown);
    const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(-2147483648.0f), _CMP_LT_OS));
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OS));
    const __m256i low =
        _mm256_or_si256(_mm256_andnot_si256(below, inRange), _mm256_and_si256(below, splat8(0x80000000u)));
    return _mm256_or_si256(_mm256_andnot_si256(above, low), _mm256_and_si256(above, splat8(0x7FFFFFFFu)));
}

[[gnu::always_inline]] inline __m256 choose8(__m256 mask, __m256 ifSet, __m256 ifClear) {
    return _mm256_or_ps(_mm256_and_ps(mask, ifSet), _mm256_andnot_ps(mask, ifClear));
}

[[gnu::always_inline]] inline __m256 negateWhereClear8(__m256i hv, int bit) {
    const __m256i atSign = _mm256_sll_epi32(hv, _mm_cvtsi32_si128(31 - bit));
    return _mm256_castsi256_ps(_mm256_andnot_si256(atSign, splat8(0x80000000u)));
}

[[gnu::always_inline]] inline __m256 corner8(__m256i key, __m256 fx, __m256 fy, __m256 fz) {
    const __m256i hv = hash8(key);
    const __m256 gx = _mm256_xor_ps(fx, negateWhereClear8(hv, 0));
    const __m256 gy = _mm256_xor_ps(fy, negateWhereClear8(hv, 1));
    const __m256 cz = _mm256_xor_ps(_mm256_set1_ps(kDepthWeight), negateWhereClear8(hv, 2));
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_slli_epi32(hv, 28), 31));
    const __m256 halved = choose8(bit3, gy, gx);
    const __m256 whole = choose8(bit3, gx, gy);
    const __m256 planar = _mm256_add_ps(_mm256_mul_ps(halved, _mm256_set1_ps(0.5f)), whole);
    return _mm256_add_ps(planar, _mm256_mul_ps(cz, fz));
}

[[gnu::always_inline]] inline __m256 fade8(__m256 t) {
    const __m256 a = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(6.0f), t), _mm256_set1_ps(15.0f));
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(a, t), _mm256_set1_ps(10.0f));
    return _mm256_mul_ps(_mm256_mul_ps(b, t), _mm256_mul_ps(t, t));
}

[[gnu::always_inline]] inline __m256 lerp8(__m256 a, __m256 b, __m256 k) {
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), k), a);
}

[[gnu::always_inline]] inline __m256 gradientNoise8(__m256 x, __m256 y, __m256 z, __m256i seed) {
    const __m256i ix = latticeCell8(x), iy = latticeCell8(y), iz = latticeCell8(z);
    const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
    const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
    const __m256 fz = _mm256_sub_ps(z, _mm256_cvtepi32_ps(iz));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 gx = _mm256_sub_ps(fx, one), gy = _mm256_sub_ps(fy, one), gz = _mm256_sub_ps(fz, one);

    const __m256i hs = mulLow8(seed, kSeedFactor);
    const __m256i x0 = mulLow8(ix, kXFactor);
    const __m256i hx0 = _mm256_xor_si256(hs, x0);
    const __m256i hx1 = _mm256_xor_si256(hs, _mm256_add_epi32(x0, splat8(kXFactor)));
    const __m256i hy0 = mulLow8(iy, kYFactor);
    const __m256i hy1 = _mm256_add_epi32(hy0, splat8(kYFactor));
    const __m256i hz0 = mulLow8(iz, kZFactor);
    const __m256i hz1 = _mm256_add_epi32(hz0, splat8(kZFactor));
    const __m256i h00 = _mm256_xor_si256(hy0, hz0), h10 = _mm256_xor_si256(hy1, hz0);
    const __m256i h01 = _mm256_xor_si256(hy0, hz1), h11 = _mm256_xor_si256(hy1, hz1);

    const __m256 v000 = corner8(_mm256_xor_si256(hx0, h00), fx, fy, fz);
    const __m256 v100 = corner8(_mm256_xor_si256(hx1, h00), gx, fy, fz);
    const __m256 v010 = corner8(_mm256_xor_si256(hx0, h10), fx, gy, fz);
    const __m256 v110 = corner8(_mm256_xor_si256(hx1, h10), gx, gy, fz);
    const __m256 v001 = corner8(_mm256_xor_si256(hx0, h01), fx, fy, gz);
    const __m256 v101 = corner8(_mm256_xor_si256(hx1, h01), gx, fy, gz);
    const __m256 v011 = corner8(_mm256_xor_si256(hx0, h11), fx, gy, gz);
    const __m256 v111 = corner8(_mm256_xor_si256(hx1, h11), gx, gy, gz);

    const __m256 u = fade8(fx), v = fade8(fy), w = fade8(fz);
    const __m256 near = lerp8(lerp8(v000, v100, u), lerp8(v010, v110, u), v);
    const __m256 far = lerp8(lerp8(v001, v101, u), lerp8(v011, v111, u), v);
    return lerp8(near, far, w);
}

// The four octaves of two points: lanes 0-3 the first point's, 4-7 the second's.
[[gnu::always_inline]] inline __m256 octavePairs(const float x[2], const float y[2], const float z[2],
                                                 const int32_t seed[2]) {
    const __m256 freq = _mm256_setr_ps(1.0f, 2.0f, 4.0f, 8.0f, 1.0f, 2.0f, 4.0f, 8.0f);
    const __m256i seeds = _mm256_add_epi32(
        _mm256_setr_epi32(seed[0], seed[0], seed[0], seed[0], seed[1], seed[1], seed[1], seed[1]),
        _mm256_setr_epi32(0, 17, 34, 51, 0, 17, 34, 51));
    const auto pair = [](const float v[2]) {
        return _mm256_setr_ps(v[0], v[0], v[0], v[0], v[1], v[1], v[1], v[1]);
    };
    return gradientNoise8(_mm256_mul_ps(freq, pair(x)), _mm256_mul_ps(freq, pair(y)),
                          _mm256_mul_ps(freq, pair(z)), seeds);
}

[[gnu::always_inline]] inline void pairSums(__m256 octaves, float out[2]) {
    const __m256 weights = _mm256_setr_ps(1.0f, 0.5f, 0.25f, 0.125f, 1.0f, 0.5f, 0.25f, 0.125f);
    out[0] = octaveSum(_mm256_castps256_ps128(_mm256_mul_ps(weights, octaves)));
    out[1] = octaveSum(_mm256_extractf128_ps(_mm256_mul_ps(weights, octaves), 1));
}

float gradientAvx2(float x, float y, float z, int32_t seed) { return gradientNoisePoint(x, y, z, seed); }
void gradient4Avx2(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                   float out[4]) {
    gradientNoiseQuad(x, y, z, seed, out);
}
float fbmAvx2(float x, float y, float z, int32_t seed) { return fbmPoint(x, y, z, seed); }
float ridgedAvx2(float x, float y, float z, int32_t seed) { return ridgedPoint(x, y, z, seed); }

void fbm2Avx2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    pairSums(octavePairs(x, y, z, seed), out);
}

void ridged2Avx2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), octavePairs(x, y, z, seed));
    const __m256 r = _mm256_sub_ps(_mm256_set1_ps(1.0f), magnitude);
    pairSums(_mm256_mul_ps(r, r), out);
}

}  // namespace

NoisePath avx2NoisePath() {
    return {"AVX2", gradientAvx2, gradient4Avx2, fbmAvx2, ridgedAvx2, fbm2Avx2, ridged2Avx2};
}

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace vorlen
