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
#include "raster/blend_formulas.h"

namespace vorlen {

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
