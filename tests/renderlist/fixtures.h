// Small records for the render-list tests: a neutral parameter snapshot, particles and
// hand-made cameras.
#pragma once

#include <cmath>
#include <cstring>

#include "frame_data/effect_params.h"
#include "renderlist/camera.h"
#include "sim/sim_particle.h"

namespace vorlen::test {

// Everything off, full opacity, the default curves and gradient, circles.
inline EffectParams neutralParams() {
    EffectParams p;
    std::memset(&p, 0, sizeof p);
    p.shape = ShapeCode_Circle;
    p.colorMode = 1;
    p.opacity = 1.0f;
    p.colorGradient = defaultGradientRecord();
    p.opacityOverLife = defaultLifeCurveRecord(1.0f);
    p.scaleOverLife = defaultLifeCurveRecord(2.0f);
    p.frameRate = 30.0f;
    p.downsampleX = p.downsampleY = 1.0f;
    return p;
}

inline SimParticle particleAt(float x, float y, float z) {
    SimParticle s{};
    s.x = x, s.y = y, s.z = z;
    s.size = 5.0f;
    s.opacity = 1.0f;
    s.red = s.green = s.blue = 1.0f;
    s.lineWidth = 2.0f;
    return s;
}

inline A_Matrix4 identity4() {
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
    return m;
}

// A camera looking along +z from `eye`, unrotated: camera-to-world is a pure translation.
inline CameraView cameraAt(double ex, double ey, double ez, float planeDistance, int16_t width,
                           int16_t height) {
    A_Matrix4 cameraToWorld = identity4();
    cameraToWorld.mat[3][0] = ex, cameraToWorld.mat[3][1] = ey, cameraToWorld.mat[3][2] = ez;
    CameraView c;
    c.hasCamera = true;
    c.worldToCamera = invertMatrix4(cameraToWorld);
    c.planeDistance = planeDistance;
    c.planeWidth = width, c.planeHeight = height;
    return c;
}

}  // namespace vorlen::test
