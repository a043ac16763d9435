#include "raster/blend.h"

#include <algorithm>
#include <cmath>

#include "frame_data/effect_params.h"

namespace vorlen {

float blendChannel(float s, float d, int32_t mode) {
    switch (mode) {
        case TransferMode_Add:
            return d + s;
        case TransferMode_Screen:
            return 1.0f - (1.0f - s) * (1.0f - d);
        case TransferMode_Multiply:
            return s * d;
        case TransferMode_Overlay:
            return d < 0.5f ? 2.0f * s * d : 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
        case TransferMode_SoftLight:
            return s < 0.5f ? d - (1.0f - 2.0f * s) * d * (1.0f - d)
                            : d + (2.0f * s - 1.0f) * (std::sqrt(d) - d);
        case TransferMode_HardLight:
            return s < 0.5f ? 2.0f * s * d : 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
        case TransferMode_ColorBurn:
            return s < 0.001f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - d) / s);
        default:
            return s;
    }
}

namespace {

float blendedSource(float s, float d, float dstA, int32_t mode) {
    if (mode == TransferMode_Normal) return s;
    return s + dstA * (blendChannel(s, d, mode) - s);
}

}  // namespace

void blendPixel(const UnitColor& src, float srcA, UnitPixel& dst, int32_t mode) {
    if (!(srcA >= kMinBlendAlpha)) return;
    const float dstA = dst.a;
    const float keep = dstA * (1.0f - srcA);  // the destination's share of the result
    const float outA = srcA + keep;
    if (outA > kMinBlendAlpha) {
        const float cr = blendedSource(src.r, dst.r, dstA, mode);
        const float cg = blendedSource(src.g, dst.g, dstA, mode);
        const float cb = blendedSource(src.b, dst.b, dstA, mode);
        dst.r = (cr * srcA + dst.r * dstA * (1.0f - srcA)) / outA;
        dst.g = (cg * srcA + dst.g * dstA * (1.0f - srcA)) / outA;
        dst.b = (cb * srcA + dst.b * dstA * (1.0f - srcA)) / outA;
    }
    dst.a = outA;
}

}  // namespace vorlen
