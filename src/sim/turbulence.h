// The turbulence field: a velocity in pixels per second at a particle's position and step time.
#pragma once

#include "frame_data/effect_params.h"

namespace vorlen {

struct Vec3 {
    float x, y, z;
};

// Curl (or gradient, for fBm) of the noise field at (x, y) and time t; zero unless "Amount" is on.
// Coordinates are scaled by the output buffer's size, so a downsampled render samples the field at
// proportionally larger coordinates.
Vec3 turbulenceForce(float x, float y, float t, const EffectParams& p);

}  // namespace vorlen
