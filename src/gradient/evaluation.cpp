/*
 * Evaluates a life curve as a cubic spline and a colour gradient as a smoothstep blend at a life
 * fraction. Both handle records with no or one entry first, so that the segment code can rely on
 * entries j and j + 1. They then scan for the first segment whose right end is not below x and
 * turn x into a local parameter within it.
 */
#include "gradient/evaluation.h"

#include <algorithm>

namespace vorlen {

namespace {

// Segments narrower than this are treated as a step: their local parameter stays at 0.
constexpr float kMinSegmentWidth = 0.0001f;

float clampUnit(float x) { return std::max(std::min(x, 1.0f), 0.0f); }

float localParameter(float x, float x0, float x1) {
    const float d = x1 - x0;
    return d > kMinSegmentWidth ? (x - x0) / d : 0.0f;
}

}  // namespace

float evalLifeCurve(const LifeCurveRecord& curve, float x) {
    x = clampUnit(x);
    const int32_t n = usablePointCount(curve);
    if (n == 0) return 0.0f;
    if (n == 1) return curve.pointY[0];

    const float* X = curve.pointX;
    const float* Y = curve.pointY;
    // Stays in force when x lies past the last point, so the last segment is extended: with end
    // points at 0.6 and 0.8, x = 0.9 gives u = 1.5.
    int32_t j = n - 2;
    for (int32_t k = 0; k <= n - 2; ++k) {
        if (x <= X[k + 1]) {
            j = k;
            break;
        }
    }
    const float u = localParameter(x, X[j], X[j + 1]);

    const float p1 = Y[j];
    const float p2 = Y[j + 1];
    // A missing neighbour is mirrored through the end point. With only two points the square and
    // cubic terms cancel, and the curve is a straight line.
    const float p0 = j >= 1 ? Y[j - 1] : 2.0f * p1 - p2;
    const float p3 = j < n - 2 ? Y[j + 2] : 2.0f * p2 - p1;

    const float u2 = u * u;
    const float u3 = u2 * u;
    const float v = p1 + 0.5f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u2 + (p2 - p0) * u +
                                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * u3);
    // This comparison also turns a NaN result into 0.
    return v > 0.0f ? v : 0.0f;
}

void evalGradient(const GradientRecord& gradient, float x, float& r, float& g, float& b) {
    const int32_t n = usableStopCount(gradient);
    if (n == 0) {
        r = g = b = 1.0f;
        return;
    }
    const GradientStop* s = gradient.stops;
    if (n == 1) {
        r = s[0].red, g = s[0].green, b = s[0].blue;
        return;
    }
    x = clampUnit(x);
    if (x <= s[0].position) {
        r = s[0].red, g = s[0].green, b = s[0].blue;
        return;
    }
    if (x >= s[n - 1].position) {
        r = s[n - 1].red, g = s[n - 1].green, b = s[n - 1].blue;
        return;
    }
    // After the end checks above, the chosen segment has its left end below x and its right end at
    // or above it, so u stays within 0..1.
    int32_t j = n - 2;
    for (int32_t k = 0; k <= n - 2; ++k) {
        if (x <= s[k + 1].position) {
            j = k;
            break;
        }
    }
    const float u = localParameter(x, s[j].position, s[j + 1].position);
    // Eases in and out of each stop: u = 0.25 gives t = 0.15625, and u = 0.5 gives 0.5.
    const float t = u * u * (3.0f - 2.0f * u);
    r = s[j].red + (s[j + 1].red - s[j].red) * t;
    g = s[j].green + (s[j + 1].green - s[j].green) * t;
    b = s[j].blue + (s[j + 1].blue - s[j].blue) * t;
}

}  // namespace vorlen
