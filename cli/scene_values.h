// Parameter values as users write them (host units: percent sliders 0..100, angles in
// degrees, popups by number or choice text, checkboxes true/false, layers by name,
// gradients and curves as objects, keyframes as { "keys": [[frame, value], ...] }),
// checked against the definitions the module declared and handed to the host.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host/composition.h"
#include "param_catalog.h"
#include "scene.h"

namespace vorlen::cli {

// A finite JSON number; throws InputError naming `where` otherwise.
double readNumber(const nlohmann::json& value, const std::string& where);

// A number or true/false, constant or keyframed, for camera lens streams.
host::Track readTrack(const nlohmann::json& value, const std::string& where);

using LayerIds = std::map<std::string, int32_t>;

// Sets one parameter of the host's effect instance; throws InputError for an unknown
// parameter, a value of the wrong kind or out of the parameter's valid range.
void applyParamSetting(host::Host& host, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                       const ParamSetting& setting);

}  // namespace vorlen::cli
