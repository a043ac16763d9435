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
};

NoisePath sse2NoisePath();
NoisePath sse41NoisePath();  // run only where processorHasSse41()
bool processorHasSse41();

}  // namespace vorlen
