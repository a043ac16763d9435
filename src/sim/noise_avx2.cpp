// The noise kernel built for AVX2 (this file alone is compiled with it). A single point spreads its
// eight lattice corners over the eight lanes; a fractal sum spreads its four octaves and two of each
// octave's corners over them; quads run the four-lane kernel of noise_lanes.h (native 32-bit
// multiplies). Every lane does what the scalar formulas do, in the same order, so the bits are the
// scalar ones. Chosen at run time, only on processors that have AVX2.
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

// An integer constant in every lane, read from memory: the compiler would build it in registers, at
// two vector instructions where a load costs none.
template <uint32_t kValue>
[[gnu::always_inline]] inline __m256i memorySplat8() {
    alignas(32) static constexpr uint32_t kLanes[8] = {kValue, kValue, kValue, kValue,
                                                       kValue, kValue, kValue, kValue};
    __m256i lanes;
    asm("vmovdqa %1, %0" : "=x"(lanes) : "m"(kLanes));
    return lanes;
}

[[gnu::always_inline]] inline __m256i hash8(__m256i x) {
    const __m256i factor = memorySplat8<kHashFactor>();
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, factor);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, factor);
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
}

[[gnu::always_inline]] inline __m256 fade8(__m256 t) {
    const __m256 a = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(6.0f), t), _mm256_set1_ps(15.0f));
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(a, t), _mm256_set1_ps(10.0f));
    return _mm256_mul_ps(_mm256_mul_ps(b, t), _mm256_mul_ps(t, t));
}

[[gnu::always_inline]] inline __m256 lerp8(__m256 a, __m256 b, __m256 k) {
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), k), a);
}

// ---- One point: its corners spread over the eight lanes ----

// A float argument as the low lane of a vector, the other lanes left as they are: only lane 0 is
// ever read. GCC would clear them first, an instruction per argument; clang drops that itself.
[[gnu::always_inline]] inline __m128 lowLane(float v) {
#if defined(__clang__)
    return _mm_set_ss(v);
#else
    __m128 lanes;
    asm("" : "=x"(lanes) : "0"(v));
    return lanes;
#endif
}

// floor() as a lattice cell, with the rounding instruction: the converted floor is exact inside the
// int range, and the conversion's out-of-range value (INT_MIN, also for NaN) turns into INT_MAX where
// the floor lies at or above 2^31, as the scalar rule saturates.
[[gnu::always_inline]] inline __m256i floorCell8(__m256 v) {
    const __m256 f = _mm256_floor_ps(v);
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
    return _mm256_xor_si256(_mm256_cvttps_epi32(f), above);
}

// A corner's offset along x negated, along y both ways, and the depth term 0.7071 * z both ways: the
// hash bits pick among them. Negating a product's factor negates the product exactly.
struct CornerInputs {
    __m256 negX, y, negY, depth, negDepth;
};

[[gnu::always_inline]] inline __m256 negate8(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }

[[gnu::always_inline]] inline CornerInputs cornerInputs(__m256 x, __m256 y, __m256 z) {
    const __m256 depth = _mm256_mul_ps(_mm256_set1_ps(kDepthWeight), z);
    return {negate8(x), y, negate8(y), depth, negate8(depth)};
}

// latticeGradient in every lane. Hash bit 0 shifted into the sign flips -x back where it is set;
// blendv reads only the sign bit, so bits 1 and 2 shifted there pick y or -y and the depth term's sign,
// and bit 3 which of the two components is halved.
[[gnu::always_inline]] inline __m256 cornerBlend8(__m256i key, const CornerInputs& in) {
    const __m256i hv = hash8(key);
    const __m256 gx = _mm256_xor_ps(in.negX, _mm256_castsi256_ps(_mm256_slli_epi32(hv, 31)));
    const __m256 gy = _mm256_blendv_ps(in.negY, in.y, _mm256_castsi256_ps(_mm256_slli_epi32(hv, 30)));
    const __m256 depth =
        _mm256_blendv_ps(in.negDepth, in.depth, _mm256_castsi256_ps(_mm256_slli_epi32(hv, 29)));
    // The whole component is the other one of the pair: x ^ y ^ (one of them) leaves the other.
    const __m256 halved = _mm256_blendv_ps(gx, gy, _mm256_castsi256_ps(_mm256_slli_epi32(hv, 28)));
    const __m256 whole = _mm256_xor_ps(_mm256_xor_ps(gx, gy), halved);
    const __m256 planar = _mm256_add_ps(_mm256_mul_ps(halved, _mm256_set1_ps(0.5f)), whole);
    return _mm256_add_ps(planar, depth);
}

// Lane a + 2b + 4c holds corner (ix + a, iy + b, iz + c): each half holds one face (c), so only the
// first broadcast and the last step, along z, cross the halves.
float gradientAvx2(float x, float y, float z, int32_t seed) {
    const __m128 point =
        _mm_insert_ps(_mm_insert_ps(lowLane(x), lowLane(y), 0x10), lowLane(z), 0x28);  // x y z 0
    const __m256 both = _mm256_set_m128(point, point);
    const __m256i cell = floorCell8(both);
    const __m256 f = _mm256_sub_ps(both, _mm256_cvtepi32_ps(cell));  // fx fy fz 0
    const __m256 g = _mm256_sub_ps(f, _mm256_set1_ps(1.0f));         // gx gy gz -1

    // (ix + 1) * k wraps to ix * k + k.
    const __m256i h = _mm256_mullo_epi32(
        cell, _mm256_setr_epi32(kXFactor, kYFactor, kZFactor, 0, kXFactor, kYFactor, kZFactor, 0));
    const __m256i hx =
        _mm256_add_epi32(_mm256_shuffle_epi32(h, _MM_SHUFFLE(0, 0, 0, 0)),
                         _mm256_setr_epi32(0, kXFactor, 0, kXFactor, 0, kXFactor, 0, kXFactor));
    const __m256i hy =
        _mm256_add_epi32(_mm256_shuffle_epi32(h, _MM_SHUFFLE(1, 1, 1, 1)),
                         _mm256_setr_epi32(0, 0, kYFactor, kYFactor, 0, 0, kYFactor, kYFactor));
    const __m256i hz =
        _mm256_add_epi32(_mm256_shuffle_epi32(h, _MM_SHUFFLE(2, 2, 2, 2)),
                         _mm256_setr_epi32(0, 0, 0, 0, kZFactor, kZFactor, kZFactor, kZFactor));
    const __m256i hs = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(seed) * kSeedFactor));
    const __m256i keys = _mm256_xor_si256(_mm256_xor_si256(hx, hy), _mm256_xor_si256(hz, hs));

    const __m256 fg = _mm256_unpacklo_ps(f, g);  // fx gx fy gy
    const __m256 cx = _mm256_shuffle_ps(fg, fg, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 cy = _mm256_shuffle_ps(fg, fg, _MM_SHUFFLE(3, 3, 2, 2));
    const __m256 cz = _mm256_permute_ps(_mm256_blend_ps(f, g, 0xF0), _MM_SHUFFLE(2, 2, 2, 2));
    const __m256 corners = cornerBlend8(keys, cornerInputs(cx, cy, cz));

    const __m256 fades = fade8(f);  // u v w
    // Each step interpolates in the lanes that already hold its first operand, bringing the second one
    // there. Along x: (v000, v100), (v010, v110), (v001, v101), (v011, v111) in lanes 0, 2, 4, 6.
    const __m256 alongX =
        lerp8(corners, _mm256_movehdup_ps(corners), _mm256_permute_ps(fades, _MM_SHUFFLE(0, 0, 0, 0)));
    // Along y, in lanes 0 and 4: the near face in the low half, the far face in the high half.
    const __m256 alongY = lerp8(alongX, _mm256_permute_ps(alongX, _MM_SHUFFLE(2, 2, 2, 2)),
                                _mm256_permute_ps(fades, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128 near = _mm256_castps256_ps128(alongY), far = _mm256_extractf128_ps(alongY, 1);
    const __m128 w = _mm_permute_ps(_mm256_castps256_ps128(fades), _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_cvtss_f32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(far, near), w), near));
}

// The four octaves of one point. Octaves 0 and 1 live in the low half, 2 and 3 in the high one; in
// each half the lanes are (o, c = 0), (o', c = 0), (o, c = 1), (o', c = 1), and four registers hold
// the corners of the four (a, b): along x and along y, whole registers meet; along z, lanes 0-2, 1-3.
[[gnu::always_inline]] inline __m256 octavesAvx2(float x, float y, float z, int32_t seed,
                                                 __m256i hzShift = _mm256_setzero_si256()) {
    const __m256 freq = _mm256_setr_ps(1.0f, 2.0f, 1.0f, 2.0f, 4.0f, 8.0f, 4.0f, 8.0f);
    const __m256 xy =
        _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(lowLane(x), lowLane(y))),
                                 _mm256_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1));
    const __m256 pointXY = _mm256_mul_ps(freq, xy);                // x·f x·f' y·f y·f'
    const __m256 pointZ = _mm256_mul_ps(freq, _mm256_set1_ps(z));  // z·f z·f' z·f z·f'
    const __m256i cellXY = floorCell8(pointXY), cellZ = floorCell8(pointZ);
    const __m256 fXY = _mm256_sub_ps(pointXY, _mm256_cvtepi32_ps(cellXY));
    const __m256 gXY = _mm256_sub_ps(fXY, _mm256_set1_ps(1.0f));
    // fz fz' gz gz' (subtracting 0 changes nothing, not even a zero's sign).
    const __m256 fgZ = _mm256_sub_ps(_mm256_sub_ps(pointZ, _mm256_cvtepi32_ps(cellZ)),
                                     _mm256_setr_ps(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f));

    // Octave o's seed S + 17 o, multiplied: S k + 17 o k in wrap-around arithmetic.
    const __m256i seeds =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(seed) * kSeedFactor)),
                         _mm256_setr_epi32(0, 17 * kSeedFactor, 0, 17 * kSeedFactor, 34 * kSeedFactor,
                                           51 * kSeedFactor, 34 * kSeedFactor, 51 * kSeedFactor));
    const __m256i hz =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cellZ, memorySplat8<kZFactor>()), hzShift),
                         _mm256_setr_epi32(0, 0, kZFactor, kZFactor, 0, 0, kZFactor, kZFactor));
    const __m256i base = _mm256_xor_si256(seeds, hz);
    const __m256i hXY = _mm256_mullo_epi32(cellXY, _mm256_setr_epi32(kXFactor, kXFactor, kYFactor, kYFactor,
                                                                     kXFactor, kXFactor, kYFactor, kYFactor));
    const __m256i hx0 = _mm256_shuffle_epi32(hXY, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256i hy0 = _mm256_shuffle_epi32(hXY, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i hy1 = _mm256_add_epi32(hy0, memorySplat8<kYFactor>());
    const __m256i base0 = _mm256_xor_si256(base, hx0);
    const __m256i base1 = _mm256_xor_si256(base, _mm256_add_epi32(hx0, memorySplat8<kXFactor>()));

    const __m256 negX0 = negate8(_mm256_shuffle_ps(fXY, fXY, _MM_SHUFFLE(1, 0, 1, 0)));
    const __m256 negX1 = negate8(_mm256_shuffle_ps(gXY, gXY, _MM_SHUFFLE(1, 0, 1, 0)));
    const __m256 depth = _mm256_mul_ps(_mm256_set1_ps(kDepthWeight), fgZ);
    const __m256 negDepth = negate8(depth);
    const __m256 fadeXY = fade8(fXY);
    const __m256 u = _mm256_shuffle_ps(fadeXY, fadeXY, _MM_SHUFFLE(1, 0, 1, 0));
    // One row (b) at a time: its corners at a = 0 and a = 1, then along x.
    const auto row = [&](__m256 y, __m256i hy) {
        const __m256 negY = negate8(y);
        const __m256 a0 = cornerBlend8(_mm256_xor_si256(base0, hy), {negX0, y, negY, depth, negDepth});
        const __m256 a1 = cornerBlend8(_mm256_xor_si256(base1, hy), {negX1, y, negY, depth, negDepth});
        return lerp8(a0, a1, u);
    };
    const __m256 row0 = row(_mm256_shuffle_ps(fXY, fXY, _MM_SHUFFLE(3, 2, 3, 2)), hy0);
    const __m256 row1 = row(_mm256_shuffle_ps(gXY, gXY, _MM_SHUFFLE(3, 2, 3, 2)), hy1);
    const __m256 alongY = lerp8(row0, row1, _mm256_shuffle_ps(fadeXY, fadeXY, _MM_SHUFFLE(3, 2, 3, 2)));
    // Along z in lanes 0 and 1, where c = 0 already is.
    return lerp8(alongY, _mm256_shuffle_ps(alongY, alongY, _MM_SHUFFLE(3, 2, 3, 2)), fade8(fgZ));
}

// The octaves at z + whole (see shiftedOctaveLanes): octave o's z hashes gain (whole * kZFactor) << o.
[[gnu::always_inline]] inline __m256i octaveZShift8(uint32_t whole) {
    return _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int32_t>(whole * kZFactor)),
                             _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3));
}

// Octaves 0, 1 in lanes 0, 1 and 2, 3 in lanes 4, 5, weighted: their sum in octave order.
[[gnu::always_inline]] inline float octaveSum8(__m256 terms) {
    const __m128 low = _mm256_castps256_ps128(terms), high = _mm256_extractf128_ps(terms, 1);
    __m128 sum = _mm_add_ss(_mm_setzero_ps(), low);
    sum = _mm_add_ss(sum, _mm_movehdup_ps(low));
    sum = _mm_add_ss(sum, high);
    sum = _mm_add_ss(sum, _mm_movehdup_ps(high));
    return _mm_cvtss_f32(_mm_div_ss(sum, _mm_set_ss(kWeightSum)));
}

[[gnu::always_inline]] inline __m256 octaveWeights8() {
    return _mm256_setr_ps(1.0f, 0.5f, 1.0f, 0.5f, 0.25f, 0.125f, 0.25f, 0.125f);
}

[[gnu::always_inline]] inline float fbmPoint8(float x, float y, float z, int32_t seed) {
    return octaveSum8(_mm256_mul_ps(octaveWeights8(), octavesAvx2(x, y, z, seed)));
}

[[gnu::always_inline]] inline float ridgedPoint8(float x, float y, float z, int32_t seed) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), octavesAvx2(x, y, z, seed));
    const __m256 r = _mm256_sub_ps(_mm256_set1_ps(1.0f), magnitude);
    return octaveSum8(_mm256_mul_ps(octaveWeights8(), _mm256_mul_ps(r, r)));
}

[[gnu::always_inline]] inline float shiftedFbmPoint8(float x, float y, float z, uint32_t whole,
                                                     int32_t seed) {
    return octaveSum8(_mm256_mul_ps(octaveWeights8(), octavesAvx2(x, y, z, seed, octaveZShift8(whole))));
}

[[gnu::always_inline]] inline float shiftedRidgedPoint8(float x, float y, float z, uint32_t whole,
                                                        int32_t seed) {
    const __m256 magnitude =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), octavesAvx2(x, y, z, seed, octaveZShift8(whole)));
    const __m256 r = _mm256_sub_ps(_mm256_set1_ps(1.0f), magnitude);
    return octaveSum8(_mm256_mul_ps(octaveWeights8(), _mm256_mul_ps(r, r)));
}

float fbmAvx2(float x, float y, float z, int32_t seed) { return fbmPoint8(x, y, z, seed); }
float ridgedAvx2(float x, float y, float z, int32_t seed) { return ridgedPoint8(x, y, z, seed); }

void gradient4Avx2(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                   float out[4]) {
    gradientNoiseQuad(x, y, z, seed, out);
}

// Two points: two single-point kernels in one function, their work interleaved.
void fbm2Avx2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = fbmPoint8(x[0], y[0], z[0], seed[0]);
    out[1] = fbmPoint8(x[1], y[1], z[1], seed[1]);
}

void ridged2Avx2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = ridgedPoint8(x[0], y[0], z[0], seed[0]);
    out[1] = ridgedPoint8(x[1], y[1], z[1], seed[1]);
}

void fbm2ShiftedAvx2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                     const int32_t seed[2], float out[2]) {
    out[0] = shiftedFbmPoint8(x[0], y[0], z[0], whole[0], seed[0]);
    out[1] = shiftedFbmPoint8(x[1], y[1], z[1], whole[1], seed[1]);
}

void ridged2ShiftedAvx2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                        const int32_t seed[2], float out[2]) {
    out[0] = shiftedRidgedPoint8(x[0], y[0], z[0], whole[0], seed[0]);
    out[1] = shiftedRidgedPoint8(x[1], y[1], z[1], whole[1], seed[1]);
}

}  // namespace

NoisePath avx2NoisePath() {
    return {"AVX2",   gradientAvx2, gradient4Avx2,   fbmAvx2,           ridgedAvx2,
            fbm2Avx2, ridged2Avx2,  fbm2ShiftedAvx2, ridged2ShiftedAvx2};
}

}  // namespace vorlen
