// The built-in demo: a word drawn by the program itself, lit by a brightness ramp that
// sweeps across it, emitting particles through turbulence, coloured by a gradient over
// their life, seen by a camera that pushes in.
#pragma once

#include "host/images.h"
#include "scene/scene.h"

namespace vorlen::scene {

// Coverage (0..1) of the word "VORLEN" drawn with round strokes, width x height.
std::vector<float> drawWordMask(int width, int height);

// The emitter at a time in seconds: the word's coverage as alpha, lit by the sweeping ramp.
host::Image demoEmitterFrame(const std::vector<float>& mask, int width, int height, double seconds);

Scene demoScene();

}  // namespace vorlen::scene
