// The sources the scene library draws itself (the demo's word, a disc, a line of text), as the
// host layers a scene shows: the same pixels for the designer's preview and `vorlen render`.
#pragma once

#include <string>
#include <vector>

#include "host/composition.h"
#include "scene/scene.h"

namespace vorlen::scene {

// The font text is drawn in: Debian's fonts-dejavu-core, at a path fixed at build time so that a
// scene's text looks the same wherever it renders.
const char* textFontPath();

// Coverage (0..1), width x height, of `text` at `size` pixels, centred. Throws InputError when the
// font cannot be read.
std::vector<float> drawTextMask(int width, int height, const std::string& text, int size);

// Coverage (0..1), width x height, of a disc `diameter` pixels across, centred.
std::vector<float> drawDiscMask(int width, int height, int diameter);

// A Builtin layer as the host shows it: the word lit by the demo's sweeping ramp (a function of
// time); a disc or text white where covered, the same at every time.
host::Layer builtinLayer(int32_t id, const SceneLayer& layer);

}  // namespace vorlen::scene
