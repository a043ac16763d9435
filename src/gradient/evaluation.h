// Evaluation of the gradient and life-curve records.
//
//   float scale = evalLifeCurve(params.scaleOverLife, lifeFraction);
//   float r, g, b;
//   evalGradient(params.colorGradient, lifeFraction, r, g, b);
//
// Both are pure: they read only the record (by reference, never copied or locked) and may run
// on any thread. The effect panel draws exactly these values, so what the editor shows is
// what renders.
#pragma once

#include "frame_data/records.h"

namespace vorlen {

// Uniform Catmull-Rom spline through the curve's points, with mirrored end tangents. x is
// clamped to 0..1; outside the first and last point the end segment's cubic is extended. The
// result is clamped below at 0 but not above: the spline may overshoot its points. One point
// gives its value unchanged everywhere (even a negative one); no points give 0.
float evalLifeCurve(const LifeCurveRecord& curve, float x);

// Smoothstep blend between neighbouring stops; x is clamped to 0..1; before the first stop and
// after the last the end colours hold. No stops give white. Colours are never clamped.
void evalGradient(const GradientRecord& gradient, float x, float& r, float& g, float& b);

}  // namespace vorlen
