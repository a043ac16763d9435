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

// The stage a preset is shown on (the gallery, the tests): the demo's word layer as the emitter,
// a transparent full-frame layer carrying the effect, a steady camera, and no look of its own.
// The preset's values follow "Emitter Layer" in params.
Scene presetStage(const std::vector<ParamSetting>& presetParams);

// The frame at which the gallery shows each preset (its look established).
constexpr int kPresetStageFrame = 60;

}  // namespace vorlen::scene
