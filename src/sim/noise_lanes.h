// The noise kernel in SSE lanes, header-only so that it compiles once per instruction set:
// noise.cpp builds it for SSE2, noise_sse41.cpp for SSE4.1 (a native 32-bit multiply and the rounding
// instruction for the floor), noise_avx2.cpp for its four-point calls. Every lane
// computes exactly what the scalar formulas of noise.h compute, in the same order, without branches.
// The helpers are forced inline: as calls they pass vectors through memory and cost more than their
// work. Everything here has internal linkage, so the two compilations never share a function.
//
// The including file first defines, in namespace vorlen::(anonymous):
//   __m128i mulLow(__m128i a, uint32_t factor);    low 32 bits of a * factor in each lane
//   __m128i mulLowBy(__m128i a, __m128i factors);  the same with a factor per lane
#pragma once

#include <emmintrin.h>
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif

#include <cstdint>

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

[[gnu::always_inline]] inline __m128i splat(uint32_t v) { return _mm_set1_epi32(static_cast<int32_t>(v)); }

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
#ifdef __SSE4_1__
    // With the rounding instruction: the converted floor is exact inside the int range, and the
    // conversion's out-of-range value (INT_MIN, also for NaN) turns into INT_MAX at or above 2^31.
    const __m128 f = _mm_floor_ps(v);
    const __m128i above = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f)));
    return _mm_xor_si128(_mm_cvttps_epi32(f), above);
#else
    const __m128i truncated = _mm_cvttps_epi32(v);  // INT_MIN when out of range or NaN
    const __m128 back = _mm_cvtepi32_ps(truncated);
    const __m128i stepDown = _mm_castps_si128(_mm_cmpgt_ps(back, v));  // -1 where truncation rose
    const __m128i inRange = _mm_add_epi32(truncated, stepDown);
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(v, _mm_set1_ps(-2147483648.0f)));
    const __m128i above = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
    const __m128i low =
        _mm_or_si128(_mm_andnot_si128(below, inRange), _mm_and_si128(below, splat(0x80000000u)));
    return _mm_or_si128(_mm_andnot_si128(above, low), _mm_and_si128(above, splat(0x7FFFFFFFu)));
#endif
}

[[gnu::always_inline]] inline __m128 choose(__m128 mask, __m128 ifSet, __m128 ifClear) {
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
    // Bit 3 set: gy * 0.5 + gx; clear: gy + gx * 0.5 (the factor 1.0 is exact, and one sum serves
    // both because addition commutes).
    const __m128 halved = choose(bit3, gy, gx);
    const __m128 whole = choose(bit3, gx, gy);
    const __m128 planar = _mm_add_ps(_mm_mul_ps(halved, _mm_set1_ps(0.5f)), whole);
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

// hzShift is added to each lane's z hash: a whole number of cells w along z hashes as w * kZFactor
// more, so a caller can keep z small and pass the whole cells apart (zero: the plain noise).
[[gnu::always_inline]] inline __m128 gradientNoiseLanes(__m128 x, __m128 y, __m128 z, __m128i seed,
                                                        __m128i hzShift = _mm_setzero_si128()) {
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
    const __m128i hz0 = _mm_add_epi32(mulLow(iz, kZFactor), hzShift);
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

// The octaves at z + whole (whole taken modulo 2^32, as the lattice hash wraps): octave o's cells
// lie whole * 2^o further along z, so only their hash changes and z itself stays small.
[[gnu::always_inline]] inline __m128 shiftedOctaveLanes(float x, float y, float z, uint32_t whole,
                                                        int32_t seed) {
    const __m128 freq = _mm_setr_ps(1.0f, 2.0f, 4.0f, 8.0f);
    const __m128i seeds = _mm_add_epi32(_mm_set1_epi32(seed), _mm_setr_epi32(0, 17, 34, 51));
    const uint32_t h = whole * kZFactor;
    const __m128i shift = _mm_setr_epi32(static_cast<int32_t>(h), static_cast<int32_t>(h << 1),
                                         static_cast<int32_t>(h << 2), static_cast<int32_t>(h << 3));
    return gradientNoiseLanes(_mm_mul_ps(freq, _mm_set1_ps(x)), _mm_mul_ps(freq, _mm_set1_ps(y)),
                              _mm_mul_ps(freq, _mm_set1_ps(z)), seeds, shift);
}

// The weighted octaves summed in octave order, as the plain loop adds them.
[[gnu::always_inline]] inline float octaveSum(__m128 weighted) {
    alignas(16) float o[4];
    _mm_store_ps(o, weighted);
    float sum = 0.0f;
    for (float term : o) sum += term;
    return sum / kWeightSum;
}

[[gnu::always_inline]] inline __m128 octaveWeights() { return _mm_setr_ps(1.0f, 0.5f, 0.25f, 0.125f); }

// One point, its eight corners in lanes: corners (a, b) = (0,0), (1,0), (0,1), (1,1) of the near
// face (c = 0) in one register, of the far face in the other.
[[gnu::always_inline]] inline float gradientNoisePoint(float x, float y, float z, int32_t seed) {
    const __m128 point = _mm_setr_ps(x, y, z, 0.0f);
    const __m128i cell = latticeCellLanes(point);
    const __m128 f = _mm_sub_ps(point, _mm_cvtepi32_ps(cell));  // fx fy fz
    const __m128 g = _mm_sub_ps(f, _mm_set1_ps(1.0f));          // gx gy gz

    const __m128i factors = _mm_setr_epi32(kXFactor, kYFactor, kZFactor, 0);
    const __m128i h0 = mulLowBy(cell, factors);
    const __m128i h1 = _mm_add_epi32(h0, factors);
    const __m128i hxy = _mm_unpacklo_epi32(h0, h1);  // hx0 hx1 hy0 hy1
    const __m128i hz = _mm_unpackhi_epi32(h0, h1);   // hz0 hz1
    const __m128i face = _mm_xor_si128(splat(static_cast<uint32_t>(seed) * kSeedFactor),
                                       _mm_xor_si128(_mm_shuffle_epi32(hxy, _MM_SHUFFLE(1, 0, 1, 0)),
                                                     _mm_shuffle_epi32(hxy, _MM_SHUFFLE(3, 3, 2, 2))));
    const __m128i nearKeys = _mm_xor_si128(face, _mm_shuffle_epi32(hz, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i farKeys = _mm_xor_si128(face, _mm_shuffle_epi32(hz, _MM_SHUFFLE(1, 1, 1, 1)));

    const __m128 fxy = _mm_unpacklo_ps(f, g);  // fx gx fy gy
    const __m128 fzz = _mm_unpackhi_ps(f, g);  // fz gz
    const __m128 cornerX = _mm_shuffle_ps(fxy, fxy, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 cornerY = _mm_shuffle_ps(fxy, fxy, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 nearFace = cornerValue(nearKeys, cornerX, cornerY, _mm_shuffle_ps(fzz, fzz, 0));
    const __m128 farFace =
        cornerValue(farKeys, cornerX, cornerY, _mm_shuffle_ps(fzz, fzz, _MM_SHUFFLE(1, 1, 1, 1)));

    const __m128 fades = fadeLanes(f);
    const __m128 u = _mm_shuffle_ps(fades, fades, 0);
    const __m128 v = _mm_shuffle_ps(fades, fades, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 w = _mm_shuffle_ps(fades, fades, _MM_SHUFFLE(2, 2, 2, 2));
    // Along x: (v000, v100), (v010, v110), (v001, v101), (v011, v111); then y; then z.
    const __m128 alongX = lerpLanes(_mm_shuffle_ps(nearFace, farFace, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(nearFace, farFace, _MM_SHUFFLE(3, 1, 3, 1)), u);
    const __m128 alongY = lerpLanes(_mm_shuffle_ps(alongX, alongX, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(alongX, alongX, _MM_SHUFFLE(3, 1, 3, 1)), v);
    return _mm_cvtss_f32(lerpLanes(alongY, _mm_shuffle_ps(alongY, alongY, _MM_SHUFFLE(1, 1, 1, 1)), w));
}

[[gnu::always_inline]] inline float fbmPoint(float x, float y, float z, int32_t seed) {
    return octaveSum(_mm_mul_ps(octaveWeights(), octaveLanes(x, y, z, seed)));
}

[[gnu::always_inline]] inline float ridgedPoint(float x, float y, float z, int32_t seed) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), octaveLanes(x, y, z, seed));
    const __m128 r = _mm_sub_ps(_mm_set1_ps(1.0f), magnitude);
    return octaveSum(_mm_mul_ps(octaveWeights(), _mm_mul_ps(r, r)));
}

[[gnu::always_inline]] inline float shiftedFbmPoint(float x, float y, float z, uint32_t whole, int32_t seed) {
    return octaveSum(_mm_mul_ps(octaveWeights(), shiftedOctaveLanes(x, y, z, whole, seed)));
}

[[gnu::always_inline]] inline float shiftedRidgedPoint(float x, float y, float z, uint32_t whole,
                                                       int32_t seed) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), shiftedOctaveLanes(x, y, z, whole, seed));
    const __m128 r = _mm_sub_ps(_mm_set1_ps(1.0f), magnitude);
    return octaveSum(_mm_mul_ps(octaveWeights(), _mm_mul_ps(r, r)));
}

// Two shifted fractal sums, point by point.
[[gnu::always_inline]] inline void shiftedFbmPair(const float x[2], const float y[2], const float z[2],
                                                  const uint32_t whole[2], const int32_t seed[2],
                                                  float out[2]) {
    out[0] = shiftedFbmPoint(x[0], y[0], z[0], whole[0], seed[0]);
    out[1] = shiftedFbmPoint(x[1], y[1], z[1], whole[1], seed[1]);
}
[[gnu::always_inline]] inline void shiftedRidgedPair(const float x[2], const float y[2], const float z[2],
                                                     const uint32_t whole[2], const int32_t seed[2],
                                                     float out[2]) {
    out[0] = shiftedRidgedPoint(x[0], y[0], z[0], whole[0], seed[0]);
    out[1] = shiftedRidgedPoint(x[1], y[1], z[1], whole[1], seed[1]);
}

[[gnu::always_inline]] inline void gradientNoiseQuad(const float x[4], const float y[4], const float z[4],
                                                     const int32_t seed[4], float out[4]) {
    _mm_storeu_ps(out, gradientNoiseLanes(_mm_loadu_ps(x), _mm_loadu_ps(y), _mm_loadu_ps(z),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(seed))));
}

}  // namespace
}  // namespace vorlen
