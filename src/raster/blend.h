// Transfer modes and "over" compositing of one source colour into one pixel.
//
// Colour stays straight (not premultiplied) throughout; alpha is the accumulated
// coverage. Nothing here clamps: "Add" can carry colour above 1 in a float frame.
// Clamping happens only when a result is stored into an 8- or 16-bit buffer.
// The compute kernel's blendChannel and blendPixel follow these formulas in the
// same order.
#pragma once

#include <cstdint>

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

}  // namespace vorlen
