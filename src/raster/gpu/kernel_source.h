// The compute kernel's HLSL text, compiled at run time on the first GPU frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlen {

// One draw item as the kernel reads it: 14 floats, 56 bytes, fields back to back.
// All scalar so that the structured buffer's stride is 56 on every compiler.
struct Particle {
    float sx, sy;
    float size;
    float lineWidth;
    float r, g, b;
    float alpha;
    float rotX, rotY, rotZ;  // degrees
    float cocRadius;
    float mbDx, mbDy;
};
static_assert(sizeof(Particle) == 56);

// The kernel's constant block at b0: eight 32-bit integers.
struct RenderParamsCB {
    int32_t g_width;
    int32_t g_height;
    int32_t g_numParticles;
    int32_t g_partShape;
    int32_t g_blendMode;
    int32_t g_renderMotionBlur;
    int32_t g_roundCap;
    int32_t g_reserved;
};
static_assert(sizeof(RenderParamsCB) == 32);

// The kernel text (entry point CSMain, target cs_5_0, 16 x 16 threads per group);
// kernelSourceSize is its length without a terminator.
extern const char kernelSource[];
extern const size_t kernelSourceSize;

}  // namespace vorlen
