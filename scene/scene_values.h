// Parameter values as users write them (host units: percent sliders 0..100, angles in
// degrees, popups by number or choice text, checkboxes true/false, layers by name,
// gradients and curves as objects, keyframes as { "keys": [[frame, value], ...] }),
// checked against the definitions the module declared and handed to the host.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/composition.h"
#include "scene/param_catalog.h"
#include "scene/scene.h"

namespace vorlen::scene {

// A finite JSON number; throws InputError naming `where` otherwise.
double readNumber(const nlohmann::json& value, const std::string& where);

// A finite JSON number that a float holds (not beyond about ±3.4e38); throws InputError otherwise.
float readFloat(const nlohmann::json& value, const std::string& where);

// What a camera stream holds: a switch (true/false), a number above 0, or a number 0 or more.
enum class TrackValues { Switch, Positive, NonNegative };

// A camera stream value, constant or keyframed; throws InputError naming `where` and the
// valid values otherwise.
host::Track readTrack(const nlohmann::json& value, const std::string& where, TrackValues values);

using LayerIds = std::map<std::string, int32_t>;

// Sets one parameter of the host's effect instance; throws InputError for an unknown
// parameter, a value of the wrong kind or out of the parameter's valid range.
// A gradient's or curve's record bytes as the scene format writes the value ({ "stops": ... } or
// { "points": ... }); null when the bytes hold no record of the parameter's kind. Floats are
// written as the doubles they are, so reading the value back gives the same record.
nlohmann::json arbValueJson(const ParamInfo& param, const std::vector<uint8_t>& bytes);

void applyParamSetting(host::Host& host, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                       const ParamSetting& setting);

}  // namespace vorlen::scene
