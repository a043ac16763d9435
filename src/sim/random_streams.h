// Stateless random streams: every random choice of a particle is a pure function of
// (seed, particle index, stream number), so a particle draws the same numbers on every frame.
//
//   uint32_t g = particleHash(p.seed, index);
//   float u0 = streamUnit(g, kStreamPositionX);   // in [0, 1], both ends included
//   float v = signedVariation(streamUnit(g, kStreamSize));  // in [-1, 1]
#pragma once

#include <bit>
#include <cstdint>

namespace vorlen {

// Stream numbers: one stream per choice, never shared by two choices of one particle.
enum StreamId : uint32_t {
    kStreamPositionX = 0,
    kStreamPositionY = 1,
    kStreamSize = 2,
    kStreamAcceptance = 3,
    kStreamOmniAzimuth = 4,
    kStreamOpacity = 5,
    kStreamHue = 6,
    kStreamRotationX = 7,
    kStreamGradientPosition = 8,
    kStreamRotationY = 9,
    kStreamRotationZ = 10,
    kStreamStoredRandom = 11,
    kStreamLineWidth = 12,
    kStreamModifierRate = 13,
    kStreamOmniPolar = 14,
    kStreamSide = 15,
    kStreamCone = 16,
    kStreamNormalAzimuth = 17,
};

// Folded single-precision scales applied to a 24-bit raw stream value; the exact bit patterns
// matter because particle positions and directions must come out the same on every build.
inline constexpr float kUnitScale = std::bit_cast<float>(0x33800001u);     // nearest to 1/16777215
inline constexpr float kPolarScale = std::bit_cast<float>(0x34000001u);    // nearest to 2/16777215
inline constexpr float kAzimuthScale = std::bit_cast<float>(0x34C90FDDu);  // (1/16777215) * 2pi
inline constexpr float kConeScale = std::bit_cast<float>(0x33C90FDDu);     // (1/16777215) * pi/2
inline constexpr float kHueScale = 720.0f / 16777215.0f;                   // degrees per raw step

inline constexpr uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    return x;
}

// The particle hash g from the integer seed and the particle index (wrap-around arithmetic).
// Indices past 2^32 wrap: their streams repeat those of an index born days earlier.
inline constexpr uint32_t particleHash(int32_t seed, int64_t index) {
    const uint32_t key = static_cast<uint32_t>(seed) * 67890u + static_cast<uint32_t>(index) * 12345u;
    return hash32(key);
}

// A 24-bit value of stream s.
inline constexpr uint32_t streamRaw(uint32_t g, uint32_t s) { return hash32(g + s) & 0xFFFFFFu; }

// Stream s as a float in [0, 1]; 0xFFFFFF maps to exactly 1.
inline constexpr float streamUnit(uint32_t g, uint32_t s) {
    return static_cast<float>(streamRaw(g, s)) * kUnitScale;
}

// 2u - 1 in [-1, 1], computed as (u - 0.5) + (u - 0.5).
inline constexpr float signedVariation(float u) { return (u - 0.5f) + (u - 0.5f); }

}  // namespace vorlen
