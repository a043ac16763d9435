// The noise kernel built for SSE4.1 (this file alone is compiled with it): the lattice hash's 32-bit
// multiplies become single instructions. Chosen at run time, only on processors that have it.
#include <smmintrin.h>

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

float gradientSse41(float x, float y, float z, int32_t seed) { return gradientNoisePoint(x, y, z, seed); }
void gradient4Sse41(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                    float out[4]) {
    gradientNoiseQuad(x, y, z, seed, out);
}
float fbmSse41(float x, float y, float z, int32_t seed) { return fbmPoint(x, y, z, seed); }
float ridgedSse41(float x, float y, float z, int32_t seed) { return ridgedPoint(x, y, z, seed); }
void fbm2Sse41(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = fbmPoint(x[0], y[0], z[0], seed[0]);
    out[1] = fbmPoint(x[1], y[1], z[1], seed[1]);
}
void ridged2Sse41(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]) {
    out[0] = ridgedPoint(x[0], y[0], z[0], seed[0]);
    out[1] = ridgedPoint(x[1], y[1], z[1], seed[1]);
}

void fbm2ShiftedSse41(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                      const int32_t seed[2], float out[2]) {
    shiftedFbmPair(x, y, z, whole, seed, out);
}
void ridged2ShiftedSse41(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                         const int32_t seed[2], float out[2]) {
    shiftedRidgedPair(x, y, z, whole, seed, out);
}

}  // namespace

NoisePath sse41NoisePath() {
    return {"SSE4.1",  gradientSse41, gradient4Sse41,   fbmSse41,           ridgedSse41,
            fbm2Sse41, ridged2Sse41,  fbm2ShiftedSse41, ridged2ShiftedSse41};
}

}  // namespace vorlen
