// Gradient noise for the turbulence field: a hashed 3D lattice of gradients,
// and four-octave fractal sums of it. Single precision throughout.
//
// The functions run a branch-free SIMD kernel (noise_avx2.cpp where the processor has AVX2,
// noise_lanes.h built for SSE4.1 or SSE2 elsewhere) whose results are, bit for bit, those of the plain
// formulas: floor, then latticeGradient at the eight corners, faded and interpolated along x, y, z;
// the octaves summed in order.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlen {

namespace detail {
// The entry points of the kernel this processor runs. They start at functions that choose the
// kernel once, on the first call, and point every later call straight at it.
using NoisePoint = float (*)(float x, float y, float z, int32_t seed);
using NoiseQuad = void (*)(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                           float out[4]);
using NoisePair = void (*)(const float x[2], const float y[2], const float z[2], const int32_t seed[2],
                           float out[2]);
using NoiseShiftedPair = void (*)(const float x[2], const float y[2], const float z[2],
                                  const uint32_t whole[2], const int32_t seed[2], float out[2]);
extern std::atomic<NoisePoint> gradientEntry, fbmEntry, ridgedEntry;
extern std::atomic<NoiseQuad> gradient4Entry;
extern std::atomic<NoisePair> fbm2Entry, ridged2Entry;
extern std::atomic<NoiseShiftedPair> fbm2ShiftedEntry, ridged2ShiftedEntry;
}  // namespace detail

// The gradient of lattice corner (ix, iy, iz) dotted with the offset (fx, fy, fz) from it.
float latticeGradient(int32_t ix, int32_t iy, int32_t iz, float fx, float fy, float fz, int32_t seed);

// Smoothly interpolated lattice gradients at (x, y, z).
inline float gradientNoise(float x, float y, float z, int32_t seed) {
    return detail::gradientEntry.load(std::memory_order_relaxed)(x, y, z, seed);
}

// Four independent gradientNoise evaluations at once (lane i from x[i], y[i], z[i], seed[i]).
inline void gradientNoise4(const float x[4], const float y[4], const float z[4], const int32_t seed[4],
                           float out[4]) {
    detail::gradient4Entry.load(std::memory_order_relaxed)(x, y, z, seed, out);
}

// Four octaves of gradientNoise, weights halving, normalised by the weight sum.
inline float fbmNoise(float x, float y, float z, int32_t seed) {
    return detail::fbmEntry.load(std::memory_order_relaxed)(x, y, z, seed);
}

// Four octaves of (1 - |gradientNoise|)^2, weights halving, normalised by the weight sum.
inline float ridgedNoise(float x, float y, float z, int32_t seed) {
    return detail::ridgedEntry.load(std::memory_order_relaxed)(x, y, z, seed);
}

// Two fbmNoise (ridgedNoise) evaluations at once, point i from x[i], y[i], z[i], seed[i]; with AVX2
// both points' octaves share one eight-lane pass.
inline void fbmNoise2(const float x[2], const float y[2], const float z[2], const int32_t seed[2],
                      float out[2]) {
    detail::fbm2Entry.load(std::memory_order_relaxed)(x, y, z, seed, out);
}
inline void ridgedNoise2(const float x[2], const float y[2], const float z[2], const int32_t seed[2],
                         float out[2]) {
    detail::ridged2Entry.load(std::memory_order_relaxed)(x, y, z, seed, out);
}

// fbmNoise2 (ridgedNoise2) at (x[i], y[i], z[i] + whole[i]), whole taken modulo 2^32 as the lattice
// hash wraps: octave o's cells lie whole * 2^o further along z, so a time far along the axis keeps
// the precision of z, a small float, instead of a float of the whole time. whole 0 gives fbmNoise2.
inline void shiftedFbmNoise2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                             const int32_t seed[2], float out[2]) {
    detail::fbm2ShiftedEntry.load(std::memory_order_relaxed)(x, y, z, whole, seed, out);
}
inline void shiftedRidgedNoise2(const float x[2], const float y[2], const float z[2], const uint32_t whole[2],
                                const int32_t seed[2], float out[2]) {
    detail::ridged2ShiftedEntry.load(std::memory_order_relaxed)(x, y, z, whole, seed, out);
}

}  // namespace vorlen
