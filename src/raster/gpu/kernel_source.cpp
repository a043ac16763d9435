/*
 * Holds the HLSL text of the particle kernel, which the compute backend compiles at run time with
 * CSMain as its entry point. Each thread owns one pixel: it starts from transparent black, walks
 * the particles in buffer order and blends each one that covers it into a local value, writing the
 * output element once at the end. For each particle or motion-blur sample a cheap bounds test
 * comes first, then prepareShape, computeCoverage and blendPixel. The register slots, the cbuffer
 * layout and the Particle record must agree with what the C++ side binds and uploads.
 */
#include "raster/gpu/kernel_source.h"

namespace vorlen {

// The coverage and blending below follow the CPU rasterizer's formulas in the same
// order of operations (raster/coverage.cpp, raster/blend.cpp): per particle or
// motion-blur sample the same values are prepared, then evaluated per pixel. Every
// result is `precise`, so no compiler fuses a multiply and an add; together with the
// CPU build's -ffp-contract=off both produce the same floats.
const char kernelSource[] = R"HLSL(
#define SHAPE_CIRCLE 2
#define SHAPE_SOFT_CIRCLE 3
#define SHAPE_TRIANGLE 4
#define SHAPE_SQUARE 5
#define SHAPE_LINE 6
#define SHAPE_ARROW 8

#define BLEND_NORMAL 1
#define BLEND_ADD 2
#define BLEND_SCREEN 3
#define BLEND_MULTIPLY 4
#define BLEND_OVERLAY 5
#define BLEND_SOFT_LIGHT 6
#define BLEND_HARD_LIGHT 7
#define BLEND_COLOR_BURN 8

#define MIN_COVERAGE 0.001
#define FAR_AWAY 1e9
#define EDGE_ON_COS 0.05
#define DEG_TO_RAD 0.017453292
#define MAX_MOTION_SAMPLES 16

cbuffer RenderParamsCB : register(b0) {
    int g_width;
    int g_height;
    int g_numParticles;
    int g_partShape;
    int g_blendMode;
    int g_renderMotionBlur;
    int g_roundCap;
    int g_reserved;
};

// 14 scalars, 56 bytes: a vector member would change the structured stride.
struct Particle {
    float sx;
    float sy;
    float size;
    float lineWidth;
    float r;
    float g;
    float b;
    float alpha;
    float rotX;
    float rotY;
    float rotZ;
    float cocRadius;
    float mbDx;
    float mbDy;
};

StructuredBuffer<Particle> particles : register(t0);
RWStructuredBuffer<float4> outputBuffer : register(u0);

struct Segment {
    float2 a;
    float2 ab;
    float invLen2;
    float len;
    float invLen;
};

struct Arrow {
    float2 a;
    float2 u;
    float2 n;
    float len;
    float shaftEnd;
    float shaftHalfW;
    float invHeadLen;
    float headHalfW;
};

// Everything coverage needs that depends only on the particle or sample.
struct Shape {
    float sx;
    float sy;
    float size;
    float invSize;
    float halfLW;
    float invBlur;
    float cosZ;
    float sinZ;
    float invCosX;
    float invCosY;
    bool edgeOn;
    float softRadius;
    float invSoftRadius;
    Segment stroke;
    Arrow arrow;
};

struct Pixel {
    float a;
    float r;
    float g;
    float b;
};

float clamp01(float v) {
    precise float result = clamp(v, 0.0, 1.0);
    return result;
}

Segment makeSegment(float2 a, float2 b) {
    Segment s;
    s.a = a;
    precise float abx = b.x - a.x;
    precise float aby = b.y - a.y;
    precise float len2 = abx * abx + aby * aby + 1e-12;
    precise float invLen2 = 1.0 / len2;
    precise float len = sqrt(len2);
    precise float invLen = 1.0 / len;
    s.ab = float2(abx, aby);
    s.invLen2 = invLen2;
    s.len = len;
    s.invLen = invLen;
    return s;
}

float sdSegment(float2 p, Segment s) {
    precise float apx = p.x - s.a.x;
    precise float apy = p.y - s.a.y;
    precise float t = clamp01((apx * s.ab.x + apy * s.ab.y) * s.invLen2);
    precise float qx = s.a.x + t * s.ab.x - p.x;
    precise float qy = s.a.y + t * s.ab.y - p.y;
    precise float d = sqrt(qx * qx + qy * qy);
    return d;
}

float sdSegmentSquare(float2 p, Segment s) {
    precise float apx = p.x - s.a.x;
    precise float apy = p.y - s.a.y;
    precise float along = (apx * s.ab.x + apy * s.ab.y) * s.invLen;
    if (along < 0.0 || along > s.len) return FAR_AWAY;
    precise float d = abs(apx * s.ab.y - apy * s.ab.x) * s.invLen;
    return d;
}

Arrow makeArrow(float2 a, float2 b, float shaftHalfW, float headLen, float headHalfW) {
    Arrow arrow;
    precise float abx = b.x - a.x;
    precise float aby = b.y - a.y;
    precise float len = sqrt(abx * abx + aby * aby + 1e-12);
    precise float invLen = 1.0 / len;
    precise float ux = abx * invLen;
    precise float uy = aby * invLen;
    precise float shaftEnd = len - headLen;
    precise float invHeadLen = 1.0 / headLen;
    arrow.a = a;
    arrow.u = float2(ux, uy);
    arrow.n = float2(-uy, ux);
    arrow.len = len;
    arrow.shaftEnd = shaftEnd;
    arrow.shaftHalfW = shaftHalfW;
    arrow.invHeadLen = invHeadLen;
    arrow.headHalfW = headHalfW;
    return arrow;
}

// Signed distance to the arrow, negative inside; FAR_AWAY before its start or beyond its tip.
float sdArrow(float2 p, Arrow arrow) {
    precise float apx = p.x - arrow.a.x;
    precise float apy = p.y - arrow.a.y;
    precise float along = apx * arrow.u.x + apy * arrow.u.y;
    precise float perp = apx * arrow.n.x + apy * arrow.n.y;
    if (along >= 0.0 && along <= arrow.shaftEnd) {
        precise float shaft = abs(perp) - arrow.shaftHalfW;
        return shaft;
    }
    if (along > arrow.shaftEnd && along <= arrow.len) {
        precise float t = (along - arrow.shaftEnd) * arrow.invHeadLen;
        precise float head = abs(perp) - arrow.headHalfW * (1.0 - t);
        return head;
    }
    return FAR_AWAY;
}

// The particle's shape, its centre moved by (ox, oy) for a motion-blur sample.
Shape prepareShape(Particle q, int shape, float ox, float oy) {
    Shape s;
    precise float sx = q.sx + ox;
    precise float sy = q.sy + oy;
    precise float invSize = 1.0 / q.size;
    precise float halfLW = q.lineWidth * 0.5;
    precise float invBlur = 1.0 / max(1.0, 2.0 * q.cocRadius);
    precise float thetaZ = q.rotZ * DEG_TO_RAD;
    precise float cosZ = cos(thetaZ);
    precise float sinZ = sin(thetaZ);
    precise float cosX = cos(q.rotX * DEG_TO_RAD);
    precise float cosY = cos(q.rotY * DEG_TO_RAD);
    precise float invCosX = 1.0 / cosX;
    precise float invCosY = 1.0 / cosY;
    precise float softRadius = q.size + q.cocRadius;
    precise float invSoftRadius = 1.0 / softRadius;
    s.sx = sx;
    s.sy = sy;
    s.size = q.size;
    s.invSize = invSize;
    s.halfLW = halfLW;
    s.invBlur = invBlur;
    s.cosZ = cosZ;
    s.sinZ = sinZ;
    s.invCosX = invCosX;
    s.invCosY = invCosY;
    s.edgeOn = !(abs(cosX) >= EDGE_ON_COS && abs(cosY) >= EDGE_ON_COS);
    s.softRadius = softRadius;
    s.invSoftRadius = invSoftRadius;
    precise float ex = cosZ * q.size * 0.5;
    precise float ey = sinZ * q.size * 0.5;
    precise float ax = sx - ex;
    precise float ay = sy - ey;
    precise float bx = sx + ex;
    precise float by = sy + ey;
    s.stroke = makeSegment(float2(ax, ay), float2(bx, by));
    precise float headLen = 0.35 * q.size;
    precise float headHalfW = 2.5 * halfLW;
    s.arrow = makeArrow(float2(ax, ay), float2(bx, by), halfLW, headLen, headHalfW);
    return s;
}

float discCoverage(Shape s, int shape, float x, float y) {
    if (s.edgeOn) return 0.0;
    precise float dx = x - s.sx;
    precise float dy = y - s.sy;
    precise float u = (dx * s.cosZ + dy * s.sinZ) * s.invCosY;
    precise float v = (-dx * s.sinZ + dy * s.cosZ) * s.invCosX;
    precise float r = s.size;
    if (shape == SHAPE_CIRCLE) {
        precise float dist = sqrt(u * u + v * v);
        precise float c = clamp01((r - dist) * s.invBlur + 0.5);
        return c;
    }
    if (shape == SHAPE_SOFT_CIRCLE) {
        precise float dist = sqrt(u * u + v * v);
        precise float c = 1.0 - dist * s.invSoftRadius;
        return dist <= s.softRadius ? c : 0.0;
    }
    if (shape == SHAPE_TRIANGLE) {
        precise float tx = u * s.invSize;
        precise float ty = v * s.invSize;
        precise float e1 = ty + 0.5;
        precise float e2 = 0.866 * tx - 0.5 * ty + 0.5;
        precise float e3 = -0.866 * tx - 0.5 * ty + 0.5;
        precise float c = clamp01(min(min(e1, e2), e3) * r * s.invBlur + 0.5);
        return c;
    }
    if (shape == SHAPE_SQUARE) {
        precise float c = clamp01(min(r - abs(u), r - abs(v)) * s.invBlur + 0.5);
        return c;
    }
    return 0.0;
}

float computeCoverage(Shape s, int shape, bool roundCap, float x, float y) {
    if (shape == SHAPE_LINE) {
        precise float d = roundCap ? sdSegment(float2(x, y), s.stroke) : sdSegmentSquare(float2(x, y), s.stroke);
        precise float c = clamp01((s.halfLW - d) * s.invBlur + 0.5);
        return c;
    }
    if (shape == SHAPE_ARROW) {
        precise float c = clamp01(-sdArrow(float2(x, y), s.arrow) * s.invBlur + 0.5);
        return c;
    }
    return discCoverage(s, shape, x, y);
}

// Whether pixel (x, y) can be covered by the particle drawn without motion blur.
bool inBounds(float x, float y, Particle q, int shape) {
    precise float halfLW = q.lineWidth * 0.5;
    precise float thetaZ = q.rotZ * DEG_TO_RAD;
    precise float c = cos(thetaZ);
    precise float s = sin(thetaZ);
    precise float ax = abs(x - q.sx);
    precise float ay = abs(y - q.sy);
    if (shape == SHAPE_LINE || shape == SHAPE_ARROW) {
        precise float stroke = shape == SHAPE_ARROW ? 2.5 * halfLW : halfLW;
        precise float ext = max(abs(c * q.size * 0.5), abs(s * q.size * 0.5)) + stroke + q.cocRadius + 2.0;
        return ax <= ext && ay <= ext;
    }
    if (shape >= SHAPE_CIRCLE && shape <= SHAPE_SQUARE) {
        precise float cx = cos(q.rotX * DEG_TO_RAD);
        precise float cy = cos(q.rotY * DEG_TO_RAD);
        precise float extX = q.size * (abs(cy * c) + abs(cx * s));
        precise float extY = q.size * (abs(cy * s) + abs(cx * c));
        precise float limitX = extX + q.cocRadius + 1.0;
        precise float limitY = extY + q.cocRadius + 1.0;
        return ax <= limitX && ay <= limitY;
    }
    return false;
}

float blendChannel(float s, float d, int mode) {
    precise float result = s;
    if (mode == BLEND_ADD) {
        result = d + s;
    } else if (mode == BLEND_SCREEN) {
        result = 1.0 - (1.0 - s) * (1.0 - d);
    } else if (mode == BLEND_MULTIPLY) {
        result = s * d;
    } else if (mode == BLEND_OVERLAY) {
        result = d < 0.5 ? 2.0 * s * d : 1.0 - 2.0 * (1.0 - s) * (1.0 - d);
    } else if (mode == BLEND_SOFT_LIGHT) {
        result = s < 0.5 ? d - (1.0 - 2.0 * s) * d * (1.0 - d) : d + (2.0 * s - 1.0) * (sqrt(d) - d);
    } else if (mode == BLEND_HARD_LIGHT) {
        result = s < 0.5 ? 2.0 * s * d : 1.0 - 2.0 * (1.0 - s) * (1.0 - d);
    } else if (mode == BLEND_COLOR_BURN) {
        result = s < 0.001 ? 0.0 : max(0.0, 1.0 - (1.0 - d) / s);
    }
    return result;
}

float blendedSource(float s, float d, float dstA, int mode) {
    if (mode == BLEND_NORMAL) return s;
    precise float result = s + dstA * (blendChannel(s, d, mode) - s);
    return result;
}

// As on the CPU, a pixel never keeps a non-finite value.
float finiteOrZero(float v) { return isfinite(v) ? v : 0.0; }

// "Over" compositing of a straight colour with alpha srcA; colour is not clamped.
void blendPixel(float3 src, float srcA, inout Pixel dst, int mode) {
    if (!(srcA >= 0.001)) return;
    precise float dstA = dst.a;
    precise float keep = dstA * (1.0 - srcA);
    precise float outA = srcA + keep;
    if (outA > 0.001) {
        precise float cr = blendedSource(src.r, dst.r, dstA, mode);
        precise float cg = blendedSource(src.g, dst.g, dstA, mode);
        precise float cb = blendedSource(src.b, dst.b, dstA, mode);
        precise float nr = (cr * srcA + dst.r * dstA * (1.0 - srcA)) / outA;
        precise float ng = (cg * srcA + dst.g * dstA * (1.0 - srcA)) / outA;
        precise float nb = (cb * srcA + dst.b * dstA * (1.0 - srcA)) / outA;
        dst.r = finiteOrZero(nr);
        dst.g = finiteOrZero(ng);
        dst.b = finiteOrZero(nb);
    }
    dst.a = finiteOrZero(outA);
}

// 1 without blur or for a displacement of 1 pixel or less; else half its length, 2 to 16.
int motionSampleCount(Particle q) {
    if (g_renderMotionBlur == 0) return 1;
    precise float len = sqrt(q.mbDx * q.mbDx + q.mbDy * q.mbDy);
    if (!(len > 1.0)) return 1;
    precise float halfLen = len * 0.5;
    if (!(halfLen < MAX_MOTION_SAMPLES)) return MAX_MOTION_SAMPLES;
    return halfLen < 2.0 ? 2 : (int)halfLen;
}

[numthreads(16, 16, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= (uint)g_width || id.y >= (uint)g_height) return;
    const float x = (float)id.x;
    const float y = (float)id.y;
    const bool roundCap = g_roundCap != 0;
    Pixel dst;
    dst.a = 0.0;
    dst.r = 0.0;
    dst.g = 0.0;
    dst.b = 0.0;
    for (int i = 0; i < g_numParticles; ++i) {
        const Particle q = particles[i];
        const float3 color = float3(q.r, q.g, q.b);
        const int n = motionSampleCount(q);
        if (n == 1) {
            if (!inBounds(x, y, q, g_partShape)) continue;
            const Shape s = prepareShape(q, g_partShape, 0.0, 0.0);
            precise float c = computeCoverage(s, g_partShape, roundCap, x, y);
            if (c > MIN_COVERAGE) {
                precise float srcA = c * q.alpha;
                blendPixel(color, srcA, dst, g_blendMode);
            }
            continue;
        }
        precise float alpha = q.alpha / (float)n;
        precise float reach = q.size + q.cocRadius + q.lineWidth + 3.0;
        for (int k = 0; k < n; ++k) {
            precise float t = (float)k / (float)(n - 1) - 0.5;
            precise float ox = q.mbDx * t;
            precise float oy = q.mbDy * t;
            precise float cx = q.sx + ox;
            precise float cy = q.sy + oy;
            precise float offX = abs(x - cx);
            precise float offY = abs(y - cy);
            if (offX > reach || offY > reach) continue;
            const Shape s = prepareShape(q, g_partShape, ox, oy);
            precise float c = computeCoverage(s, g_partShape, roundCap, x, y);
            if (c > MIN_COVERAGE) {
                precise float srcA = c * alpha;
                blendPixel(color, srcA, dst, g_blendMode);
            }
        }
    }
    outputBuffer[id.y * (uint)g_width + id.x] = float4(dst.a, dst.r, dst.g, dst.b);
}
)HLSL";

// The length handed to the compiler, without the zero that ends the literal: a literal "abc"
// occupies 4 bytes and counts as 3. This works only while kernelSource is defined as an array
// above, because sizeof on a pointer would give the pointer's size instead of the text's.
const size_t kernelSourceSize = sizeof(kernelSource) - 1;

}  // namespace vorlen
