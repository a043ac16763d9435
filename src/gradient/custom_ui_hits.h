// Where the pointer is on a custom control: the hit zones of the gradient strip, its stops, the
// curve points and the reset button, and the pointer mapped to curve coordinates. All take the
// control frame and the pointer in panel pixels.
//
// The curve zones use an inset of 4 while the curve is drawn with 4.5; the gradient uses 4.5 for
// both. Records may come from stored data: counts are cut to the arrays they index.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/records.h"

namespace vorlen {

struct GradientBarHit {
    bool hit;
    float position;  // 0..1 along the strip
};

struct CurvePoint {
    float x;  // life fraction 0..1
    float y;  // value 0..valueRange
};

GradientBarHit gradientBarHit(const PF_Rect& frame, float h, float v);

// The first stop within 6 pixels horizontally, inside the marker band; -1 for none.
int32_t gradientStopHit(const PF_Rect& frame, const GradientRecord* record, float h, float v);

// The first point closer than 8 pixels; -1 for none.
int32_t curvePointHit(const PF_Rect& frame, const LifeCurveRecord* record, float h, float v);

bool curveResetHit(const PF_Rect& frame, float h, float v);

CurvePoint curvePointAt(const PF_Rect& frame, const LifeCurveRecord& record, float h, float v);

// Position along the strip for a pointer, clamped to 0..1 (used while dragging a stop).
float gradientPositionAt(const PF_Rect& frame, float h);

// The value a curve editor shows at its top: valueRange, or 1 when it is too small to scale by.
float curveDisplayRange(const LifeCurveRecord& record);

// Clamp to 0..1 that also sends NaN to 0, so a broken record never yields a NaN coordinate.
float clampUnitSafe(float v);

}  // namespace vorlen
