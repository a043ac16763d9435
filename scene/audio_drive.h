// A scene's audio drives become keyframes of the parameters they name, one key per composition
// frame (audio_envelope.h): the module sees ordinary animated parameters, so every frame is the
// same rendered in any order, chunk or thread count. MIN and MAX are held within the parameter's
// valid range ("Birth Rate" 0:4000 runs from its least, 1, to 4000).
#pragma once

#include <vector>

#include "host/reference_host.h"
#include "scene/param_catalog.h"
#include "scene/scene.h"
#include "scene/scene_values.h"

namespace vorlen::scene {

// Sets the keys over the scene's duration, after its other values (a drive wins over --set).
// Throws InputError for an unknown or non-numeric parameter, or an unreadable file.
void applyAudioDrives(host::Host& host, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                      const Scene& scene);

// The level the scene's drives follow, one value per composition frame (audio_envelope.h).
std::vector<double> sceneAudioEnvelope(const Scene& scene);

// The same keys from an envelope measured already (sceneAudioEnvelope of this scene), for a front
// end that sets the drives again and again over one sound.
void applyAudioDrives(host::Host& host, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                      const Scene& scene, const std::vector<double>& envelope);

}  // namespace vorlen::scene
