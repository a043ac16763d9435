// The effect's parameters as the module declared them to the host, with the topic each
// sits in, and the ways users name them: the id ("17"), the display name where it is
// unique ("Birth Rate"), or "Topic/Name" ("Particle/Speed").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/reference_host.h"

namespace vorlen::scene {

struct ParamInfo {
    int32_t id = 0;
    std::string name;
    std::string group;  // the topic's name, empty outside a topic
    const host::ParamDefinition* definition = nullptr;
};

std::vector<ParamInfo> paramCatalog(const host::Host& host);

// "float slider", "popup", ... as the parameter list shows them.
std::string paramTypeName(PF_ParamType type);

// The parameter as `vorlen params --json` lists it: id, name, group, type, default, valid range
// (min, max), slider range (sliderMin, sliderMax), precision, percent, popup choices.
nlohmann::json paramJson(const ParamInfo& param);

// Whether a user can set a value for it (topics and their ends hold none).
bool isSettable(const ParamInfo& param);

// The parameter a key names; throws InputError for an unknown or ambiguous key.
const ParamInfo& resolveParamKey(const std::vector<ParamInfo>& catalog, const std::string& key);

// The key a parameter is listed, saved and set under: its name where that alone finds it, else
// "Topic/Name".
std::string paramKey(const std::vector<ParamInfo>& catalog, const ParamInfo& param);

}  // namespace vorlen::scene
