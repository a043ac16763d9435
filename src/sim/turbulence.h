// The turbulence field: a velocity in pixels per second at a particle's position and step time.
#pragma once

#include <cstdint>

#include "frame_data/effect_params.h"

namespace vorlen {

struct Vec3 {
    float x, y, z;
};

// Curl (or gradient, for fBm) of the noise field at (x, y) and time t; zero unless "Amount" is on.
// Coordinates are scaled by the output buffer's size, so a downsampled render samples the field at
// proportionally larger coordinates.
Vec3 turbulenceForce(float x, float y, float t, const EffectParams& p);

// The field's constants for one frame, worked out once instead of at every step. turbulenceAt
// gives turbulenceForce's values bit for bit; turbulencePairAt gives two points' values at once
// (their depth fields as one pair of noise evaluations).
struct TurbulenceField {
    bool on = false;  // "Amount" on
    bool ridged = false;
    bool gradient = false;  // fBm: the gradient instead of the curl
    float scale = 0.0f;     // 1 / max(width, height)
    float s = 0.0f;         // 1 / the feature scale
    float evolution = 0.0f;
    int32_t seed = 0, depthSeed = 0;
    float k = 0.0f, kz = 0.0f;  // the in-plane and depth gains
};

// A time on the field's axis: `whole` seconds (held modulo 2^32, as the noise's lattice hash wraps)
// plus `t`. Where float seconds are exact, whole is 0 and t is the time itself, read as it always
// was. On a long timeline a float of the whole time would move the field in steps of its spacing
// (1/32 s at 92 h); there whole is the birth's whole seconds and t the rest, so the noise reads the
// exact time through a small float.
struct FieldTime {
    float t = 0.0f;
    uint32_t whole = 0;
};

TurbulenceField turbulenceField(const EffectParams& p);
Vec3 turbulenceAt(const TurbulenceField& f, float x, float y, FieldTime t);
void turbulencePairAt(const TurbulenceField& f, const float x[2], const float y[2], const FieldTime t[2],
                      Vec3 out[2]);
inline Vec3 turbulenceAt(const TurbulenceField& f, float x, float y, float t) {
    return turbulenceAt(f, x, y, FieldTime{t, 0});
}
inline void turbulencePairAt(const TurbulenceField& f, const float x[2], const float y[2], const float t[2],
                             Vec3 out[2]) {
    const FieldTime times[2] = {{t[0], 0}, {t[1], 0}};
    turbulencePairAt(f, x, y, times, out);
}

}  // namespace vorlen
