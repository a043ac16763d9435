// The noise kernel's compilations, one per instruction set. The functions of noise.h run the widest
// one the processor offers; all give the same bits. Tests compare every path the processor can run.
#pragma once

#include <cstdint>

namespace vorlen {

struct NoisePath {
    const char* name;
    float (*gradient)(float x, float y, float z, int32_t seed);
    void (*gradient4)(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                      float out[4]);
    float (*fbm)(float x, float y, float z, int32_t seed);
    float (*ridged)(float x, float y, float z, int32_t seed);
    // Two fractal sums at once (point i from x[i], y[i], z[i], seed[i]).
    void (*fbm2)(const float x[2], const float y[2], const float z[2], const int32_t seed[2], float out[2]);
    void (*ridged2)(const float x[2], const float y[2], const float z[2], const int32_t seed[2],
                    float out[2]);
    // The same at z + whole[i] (see noise.h).
    using ShiftedPair = void (*)(const float x[2], const float y[2], const float z[2],
                                 const uint32_t whole[2], const int32_t seed[2], float out[2]);
    ShiftedPair fbm2Shifted, ridged2Shifted;
};

NoisePath sse2NoisePath();
NoisePath sse41NoisePath();  // run only where processorHasSse41()
NoisePath avx2NoisePath();   // run only where processorHasAvx2()
bool processorHasSse41();
bool processorHasAvx2();

}  // namespace vorlen
