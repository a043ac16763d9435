// The blend formulas for a transfer mode known when compiling, shared by the pixel-at-a-time
// blend (blend.h) and the eight-lane rows (blend_lanes.h). Everything has internal linkage: the
// lanes are compiled once per instruction set, and no two compilations may share a function.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

namespace {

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

// `dst` after blending `src` at srcA (at least kMinBlendAlpha) onto it. Bounded: the caller knows
// every value is finite already (blendsStayFinite), so finiteOrZero, an identity there, is left out.
template <int32_t Mode, bool Bounded = false>
[[gnu::always_inline]] inline UnitPixel blendedPixel(const UnitColor& src, float srcA, const UnitPixel& dst) {
    const auto finite = [](float v) {
        if constexpr (Bounded)
            return v;
        else
            return finiteOrZero(v);
    };
    const float dstA = dst.a;
    const float keep = dstA * (1.0f - srcA);  // the destination's share of the result
    const float outA = srcA + keep;
    const bool coloured = outA > kMinBlendAlpha;
    const auto channel = [&](float s, float d) {
        float c = s;
        if constexpr (Mode != TransferMode_Normal) c = s + dstA * (blendChannelAs<Mode>(s, d) - s);
        const float mixed = finite((c * srcA + d * dstA * (1.0f - srcA)) / outA);
        return coloured ? mixed : d;
    };
    return UnitPixel{finite(outA), channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b)};
}

// Largest colour channel and alpha for which blendsStayFinite holds.
constexpr float kBoundedBlendValue = 1000.0f;

// True when blending this colour at this alpha (or any coverage of it, 0 to 1) onto a pixel whose
// channels lie in 0 .. 2, as 8- and 16-bit pixels read, gives finite values wherever they are used:
// every mode's blend of such values stays within a few thousand, and the division is by more than
// kMinBlendAlpha (or its result is not taken).
inline bool blendsStayFinite(const UnitColor& color, float alpha) {
    const auto within = [](float v) { return std::fabs(v) <= kBoundedBlendValue; };
    return within(color.r) && within(color.g) && within(color.b) && alpha >= 0.0f &&
           alpha <= kBoundedBlendValue;
}

}  // namespace
}  // namespace vorlen
