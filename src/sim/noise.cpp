#include "sim/noise.h"

#include <emmintrin.h>

#include "sim/random_streams.h"

namespace vorlen {
namespace {

// Low 32 bits of a lane-wise product with a constant (SSE2 has no 32-bit multiply).
[[gnu::always_inline]] inline __m128i mulLow(__m128i a, uint32_t factor) {
    const __m128i f = _mm_set1_epi32(static_cast<int32_t>(factor));
    // Multiplies lanes 0 and 2 only, into 64-bit products; shifting lanes 1 and 3 down lets a
    // second multiply cover them. The shuffles then gather the low halves, which are the same for
    // signed and unsigned input.
    const __m128i even = _mm_mul_epu32(a, f);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), f);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The same with a factor per lane.
[[gnu::always_inline]] inline __m128i mulLowBy(__m128i a, __m128i factors) {
    const __m128i even = _mm_mul_epu32(a, factors);
    // The factors shift along with the values, so that lanes 1 and 3 meet their own factors.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(factors, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

}  // namespace
}  // namespace vorlen

#include "sim/noise_lanes.h"
#include "sim/noise_paths.h"

namespace vorlen {
namespace {

float gradientSse2(float x, float y, float z, int32_t seed) { return gradientNoisePoint(x, y, z, seed); }
void gradient4Sse2(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                   float out[4]) {
    gradientNoiseQuad(x, y, z, seed, out);
}
float fbmSse2(float x, float y, float z, int32_t seed) { return fbmPoint(x, y, z, seed); }
float ridgedSse2(float x, float y, float z, int32_t seed) { return ridgedPoint(x, y, z, seed); }
// One point's four octaves already fill the four lanes, so a pair is simply two runs.
void fbm2Sse2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = fbmPoint(x[0], y[0], z[0], seed[0]);
    out[1] = fbmPoint(x[1], y[1], z[1], seed[1]);
}
void ridged2Sse2(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = ridgedPoint(x[0], y[0], z[0], seed[0]);
    out[1] = ridgedPoint(x[1], y[1], z[1], seed[1]);
}

void fbm2ShiftedSse2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                     const int32_t seed[2], float out[2]) {
    shiftedFbmPair(x, y, z, whole, seed, out);
}
void ridged2ShiftedSse2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                        const int32_t seed[2], float out[2]) {
    shiftedRidgedPair(x, y, z, whole, seed, out);
}

const NoisePath& chosenPath() {
    // The widest instruction set is tested first. The static is initialised once, even with
    // threads racing.
    static const NoisePath path = processorHasAvx2()    ? avx2NoisePath()
                                  : processorHasSse41() ? sse41NoisePath()
                                                        : sse2NoisePath();
    return path;
}

// The first call of any entry points them all at the chosen kernel. Threads racing here store the
// same pointers.
const NoisePath& installChosenPath() {
    const NoisePath& path = chosenPath();
    constexpr auto relaxed = std::memory_order_relaxed;
    detail::gradientEntry.store(path.gradient, relaxed);
    detail::gradient4Entry.store(path.gradient4, relaxed);
    detail::fbmEntry.store(path.fbm, relaxed);
    detail::ridgedEntry.store(path.ridged, relaxed);
    detail::fbm2Entry.store(path.fbm2, relaxed);
    detail::ridged2Entry.store(path.ridged2, relaxed);
    detail::fbm2ShiftedEntry.store(path.fbm2Shifted, relaxed);
    detail::ridged2ShiftedEntry.store(path.ridged2Shifted, relaxed);
    return path;
}

float gradientFirst(float x, float y, float z, int32_t seed) {
    return installChosenPath().gradient(x, y, z, seed);
}
void gradient4First(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                    float out[4]) {
    installChosenPath().gradient4(x, y, z, seed, out);
}
float fbmFirst(float x, float y, float z, int32_t seed) { return installChosenPath().fbm(x, y, z, seed); }
float ridgedFirst(float x, float y, float z, int32_t seed) {
    return installChosenPath().ridged(x, y, z, seed);
}
void fbm2First(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    installChosenPath().fbm2(x, y, z, seed, out);
}
void ridged2First(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    installChosenPath().ridged2(x, y, z, seed, out);
}

void fbm2ShiftedFirst(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                      const int32_t seed[2], float out[2]) {
    installChosenPath().fbm2Shifted(x, y, z, whole, seed, out);
}
void ridged2ShiftedFirst(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                         const int32_t seed[2], float out[2]) {
    installChosenPath().ridged2Shifted(x, y, z, whole, seed, out);
}

}  // namespace

NoisePath sse2NoisePath() {
    return {"SSE2",   gradientSse2, gradient4Sse2,   fbmSse2,           ridgedSse2,
            fbm2Sse2, ridged2Sse2,  fbm2ShiftedSse2, ridged2ShiftedSse2};
}

// The processor checks are baseline code: compiled with AVX2 they could use its instructions.
bool processorHasSse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

float latticeGradient(int32_t ix, int32_t iy, int32_t iz, float fx, float fy, float fz, int32_t seed) {
    // Unsigned products wrap where signed ones would overflow: cell -1 becomes 0xFFFFFFFF, and
    // times k gives -k modulo 2^32.
    const auto wrap = [](int32_t v) { return static_cast<uint32_t>(v); };
    const uint32_t hv = hash32((wrap(seed) * kSeedFactor) ^ (wrap(ix) * kXFactor) ^ (wrap(iy) * kYFactor) ^
                               (wrap(iz) * kZFactor));
    const float gx = (hv & 1u) ? fx : -fx;
    const float gy = (hv & 2u) ? fy : -fy;
    const float cz = (hv & 4u) ? kDepthWeight : -kDepthWeight;
    // With the low four bits 1001, this gives (-fy * 0.5 + fx) - 0.7071 * fz. The depth term is
    // added last, as in the lanes, because another order could round differently.
    if (hv & 8u) return (gy * 0.5f + gx * 1.0f) + cz * fz;
    return (gy * 1.0f + gx * 0.5f) + cz * fz;
}

namespace detail {
std::atomic<NoisePoint> gradientEntry{gradientFirst}, fbmEntry{fbmFirst}, ridgedEntry{ridgedFirst};
std::atomic<NoiseQuad> gradient4Entry{gradient4First};
std::atomic<NoisePair> fbm2Entry{fbm2First}, ridged2Entry{ridged2First};
std::atomic<NoiseShiftedPair> fbm2ShiftedEntry{fbm2ShiftedFirst}, ridged2ShiftedEntry{ridged2ShiftedFirst};
}  // namespace detail

}  // namespace vorlen
