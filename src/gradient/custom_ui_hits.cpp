/*
 * Converts pointer positions on the custom controls to hits and values. Hit tests turn record
 * coordinates into panel pixels and compare them with the pointer, while gradientPositionAt and
 * curvePointAt go the other way. Both plots are 8 pixels narrower than their frame, and the curve
 * plot is also 26 shorter, which leaves a strip below it for the reset button.
 */
#include "gradient/custom_ui_hits.h"

#include <cmath>

namespace vorlen {
namespace {

constexpr float kGradientInset = 4.5f;
constexpr float kCurveInset = 4.0f;
constexpr float kStopHitHalfWidth = 6.0f;
// Square of the 8-pixel radius, compared with dx * dx + dy * dy so that no root is needed.
constexpr float kPointHitRadiusSquared = 64.0f;

float frameWidth(const PF_Rect& f) { return static_cast<float>(f.right - f.left); }
float frameHeight(const PF_Rect& f) { return static_cast<float>(f.bottom - f.top); }

}  // namespace

float clampUnitSafe(float v) {
    // The negated test catches NaN, for which every comparison is false. Written as `v <= 0`, it
    // would let NaN through to the next line, which would return 1.
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

float curveDisplayRange(const LifeCurveRecord& record) {
    // The result is used as a divisor in curvePointHit, so zero, negative, tiny and non-finite
    // ranges become 1.
    const float r = record.valueRange;
    return std::isfinite(r) && r >= 0.001f ? r : 1.0f;
}

float gradientPositionAt(const PF_Rect& frame, float h) {
    // In a frame 208 pixels wide with left 0, h = 54.5 gives (54.5 - 4.5) / 200 = 0.25.
    return clampUnitSafe((h - (static_cast<float>(frame.left) + kGradientInset)) /
                         (frameWidth(frame) - 8.0f));
}

GradientBarHit gradientBarHit(const PF_Rect& frame, float h, float v) {
    const float left = static_cast<float>(frame.left) + kGradientInset;
    const float top = static_cast<float>(frame.top) + kGradientInset;
    const bool hit = h >= left && h <= left + (frameWidth(frame) - 8.0f) && v >= top && v <= top + 20.0f;
    return {hit, gradientPositionAt(frame, h)};
}

int32_t gradientStopHit(const PF_Rect& frame, const GradientRecord* record, float h, float v) {
    if (!record) return -1;
    const float top = static_cast<float>(frame.top);
    if (v < top + 2.5f || v > top + 38.5f) return -1;
    const float left = static_cast<float>(frame.left) + kGradientInset;
    const float width = frameWidth(frame) - 8.0f;
    const int32_t n = usableStopCount(*record);
    // Where markers overlap, the lowest index wins, not the nearest stop.
    for (int32_t k = 0; k < n; ++k)
        if (std::fabs(h - (left + width * record->stops[k].position)) < kStopHitHalfWidth) return k;
    return -1;
}

int32_t curvePointHit(const PF_Rect& frame, const LifeCurveRecord* record, float h, float v) {
    if (!record) return -1;
    const float r = curveDisplayRange(*record);
    const float left = static_cast<float>(frame.left) + kCurveInset;
    const float top = static_cast<float>(frame.top) + kCurveInset;
    const float width = frameWidth(frame) - 8.0f;
    const float height = frameHeight(frame) - 26.0f;
    const int32_t n = usablePointCount(*record);
    for (int32_t i = 0; i < n; ++i) {
        const float dx = h - (left + width * record->pointX[i]);
        // Panel v grows downwards while values grow upwards, hence the 1 - ratio. With r = 2 and
        // height 100, a value of 0.5 lies 75 pixels below the plot's top.
        const float dy = v - (top + (1.0f - clampUnitSafe(record->pointY[i] / r)) * height);
        if (dx * dx + dy * dy < kPointHitRadiusSquared) return i;
    }
    return -1;
}

bool curveResetHit(const PF_Rect& frame, float h, float v) {
    const float right = static_cast<float>(frame.right);
    const float bottom = static_cast<float>(frame.bottom);
    // The plot ends at bottom - 22, so the button starts 2 pixels below it.
    return h >= right - 46.0f && h <= right - 4.0f && v >= bottom - 20.0f && v <= bottom - 4.0f;
}

CurvePoint curvePointAt(const PF_Rect& frame, const LifeCurveRecord& record, float h, float v) {
    const float r = curveDisplayRange(record);
    const float x =
        clampUnitSafe((h - (static_cast<float>(frame.left) + kCurveInset)) / (frameWidth(frame) - 8.0f));
    // Inverse of the mapping in curvePointHit: a pointer above the plot gives r, one below it
    // gives 0.
    const float y = r * clampUnitSafe(1.0f - (v - (static_cast<float>(frame.top) + kCurveInset)) /
                                                 (frameHeight(frame) - 26.0f));
    return {x, y};
}

}  // namespace vorlen
