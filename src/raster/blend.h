// Transfer modes and "over" compositing of one source colour into one pixel.
//
// Colour stays straight (not premultiplied) throughout; alpha is the accumulated
// coverage. Nothing here clamps: "Add" can carry colour above 1 in a float frame.
// Clamping happens only when a result is stored into an 8- or 16-bit buffer.
// The compute kernel's blendChannel and blendPixel follow these formulas in the
// same order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "frame_data/effect_params.h"

namespace vorlen {

// Source alpha below this changes nothing; output alpha at or below it leaves the colour as it was.
constexpr float kMinBlendAlpha = 0.001f;

// One pixel as unit floats, in the host's channel order.
struct UnitPixel {
    float a, r, g, b;
};

struct UnitColor {
    float r, g, b;
};

// The blended value of source channel s over destination channel d for a
// TransferMode (1 Normal .. 8 Color Burn); any other mode behaves as Normal (s).
float blendChannel(float s, float d, int32_t mode);

// Composites `src` with alpha srcA into `dst`:
//   outA = srcA + dstA (1 - srcA)
//   c'   = s (Normal) or s + dstA (blendChannel(s, d) - s)
//   c    = (c' srcA + d dstA (1 - srcA)) / outA   when outA > kMinBlendAlpha
//   dstA = outA
// A non-finite result is stored as 0. Does nothing when srcA < kMinBlendAlpha.
void blendPixel(const UnitColor& src, float srcA, UnitPixel& dst, int32_t mode);

// blendChannel and blendPixel for a mode known when compiling: the same operations in the same order,
// so the same bits, without choosing the mode at every channel of every pixel. Both sides of a
// choice are worked out and one is picked, so eight pixels side by side run as vector lanes.
template <int32_t Mode>
inline float blendChannelAs(float s, float d) {
    if constexpr (Mode == TransferMode_Add) {
        return d + s;
    } else if constexpr (Mode == TransferMode_Screen) {
        return 1.0f - (1.0f - s) * (1.0f - d);
    } else if constexpr (Mode == TransferMode_Multiply) {
        return s * d;
    } else if constexpr (Mode == TransferMode_Overlay) {
        const float dark = 2.0f * s * d;
        const float light = 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
        return d < 0.5f ? dark : light;
    } else if constexpr (Mode == TransferMode_SoftLight) {
        const float dark = d - (1.0f - 2.0f * s) * d * (1.0f - d);
        const float light = d + (2.0f * s - 1.0f) * (std::sqrt(d) - d);
        return s < 0.5f ? dark : light;
    } else if constexpr (Mode == TransferMode_HardLight) {
        const float dark = 2.0f * s * d;
        const float light = 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
        return s < 0.5f ? dark : light;
    } else if constexpr (Mode == TransferMode_ColorBurn) {
        const float burnt = std::max(0.0f, 1.0f - (1.0f - d) / s);
        return s < 0.001f ? 0.0f : burnt;
    } else {
        return s;
    }
}

// Colours near the float limit overflow (1e30 under Screen gives -inf, then NaN): a pixel never
// keeps a non-finite value, and later blends start again from 0.
inline float finiteOrZero(float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f; }

// `dst` after blending `src` at srcA (at least kMinBlendAlpha) onto it.
template <int32_t Mode>
inline UnitPixel blendedPixel(const UnitColor& src, float srcA, const UnitPixel& dst) {
    const float dstA = dst.a;
    const float keep = dstA * (1.0f - srcA);  // the destination's share of the result
    const float outA = srcA + keep;
    const bool coloured = outA > kMinBlendAlpha;
    const auto channel = [&](float s, float d) {
        float c = s;
        if constexpr (Mode != TransferMode_Normal) c = s + dstA * (blendChannelAs<Mode>(s, d) - s);
        const float mixed = finiteOrZero((c * srcA + d * dstA * (1.0f - srcA)) / outA);
        return coloured ? mixed : d;
    };
    return UnitPixel{finiteOrZero(outA), channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b)};
}

template <int32_t Mode>
inline void blendPixelAs(const UnitColor& src, float srcA, UnitPixel& dst) {
    if (!(srcA >= kMinBlendAlpha)) return;
    dst = blendedPixel<Mode>(src, srcA, dst);
}

// Calls fn with the mode as a compile-time constant (std::integral_constant); a mode outside 1..8
// is passed as 0, which blends its source as it stands.
template <typename Fn>
inline void withTransferMode(int32_t mode, Fn&& fn) {
    switch (mode) {
        case TransferMode_Add:
            return fn(std::integral_constant<int32_t, TransferMode_Add>{});
        case TransferMode_Screen:
            return fn(std::integral_constant<int32_t, TransferMode_Screen>{});
        case TransferMode_Multiply:
            return fn(std::integral_constant<int32_t, TransferMode_Multiply>{});
        case TransferMode_Overlay:
            return fn(std::integral_constant<int32_t, TransferMode_Overlay>{});
        case TransferMode_SoftLight:
            return fn(std::integral_constant<int32_t, TransferMode_SoftLight>{});
        case TransferMode_HardLight:
            return fn(std::integral_constant<int32_t, TransferMode_HardLight>{});
        case TransferMode_ColorBurn:
            return fn(std::integral_constant<int32_t, TransferMode_ColorBurn>{});
        case TransferMode_Normal:
            return fn(std::integral_constant<int32_t, TransferMode_Normal>{});
        default:
            return fn(std::integral_constant<int32_t, 0>{});
    }
}

}  // namespace vorlen
