// A quiet snapshot for simulation tests: no forces, no turbulence, no modifier, every pixel
// accepted, a 160 x 120 frame at 30 frames per second. Tests change what they exercise.
#pragma once

#include <cstring>

#include "frame_data/effect_params.h"

namespace vorlen::test {

inline EffectParams quietParams() {
    EffectParams p;
    std::memset(&p, 0, sizeof p);
    p.emitBy = 1;
    p.direction = 3;
    p.modSource = 1;
    p.modSoftness = 1.0f;  // threshold 0, softness 100 %: modifier values pass unmapped
    p.turbType = 1;
    p.turbScale = 1.0f;
    p.turbSpeed = 1.0f;
    p.birthRate = 100.0f;
    p.life = 3.0f;
    p.size = 10.0f;
    p.shape = ShapeCode_Circle;
    p.lineWidth = 2.0f;
    p.opacity = 1.0f;
    p.transferMode = TransferMode_Normal;
    p.colorMode = 1;
    p.simScale = 1.0f;
    p.frameRate = 30.0f;
    p.outputWidth = p.fullWidth = p.emitterLayerWidth = 160;
    p.outputHeight = p.fullHeight = p.emitterLayerHeight = 120;
    p.downsampleX = p.downsampleY = 1.0f;
    p.emitterScale = 1.0f;
    p.gravityDirection = 3.1415927f;
    return p;
}

}  // namespace vorlen::test
