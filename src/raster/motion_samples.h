// Motion blur: an item is drawn as n evenly spread copies over its on-screen
// displacement, centred on the particle, each at 1/n of its opacity.
#pragma once

#include <cmath>

#include "frame_data/draw_item.h"

namespace vorlen {

constexpr int kMaxMotionSamples = 16;

// 1 when blur is off or the displacement is 1 pixel or less; else half the
// displacement's length, 2 to 16. Non-finite displacements never reach an integer conversion.
inline int motionSampleCount(const DrawItem& item, bool motionBlur) {
    if (!motionBlur) return 1;
    const float len = std::sqrt(item.mbDx * item.mbDx + item.mbDy * item.mbDy);
    if (!(len > 1.0f)) return 1;
    const float half = len * 0.5f;
    if (!(half < static_cast<float>(kMaxMotionSamples))) return kMaxMotionSamples;
    return half < 2.0f ? 2 : static_cast<int>(half);
}

// Offset of sample k of n: the displacement times t, t from -0.5 to +0.5.
inline Point2 motionSampleOffset(const DrawItem& item, int k, int n) {
    if (n <= 1) return Point2{0.0f, 0.0f};
    const float t = static_cast<float>(k) / static_cast<float>(n - 1) - 0.5f;
    return Point2{item.mbDx * t, item.mbDy * t};
}

}  // namespace vorlen
