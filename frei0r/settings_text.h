// The "Settings" text: items separated by ';', each either NAME=VALUE with the names,
// units and popup texts of `vorlen --set`, preset=NAME for a named look's values, or the path
// of a scene file whose effect parameters apply (MLT reads '=' and ';' in a filter property as keyframes, so
// a scene file is the way to pass settings there).
#pragma once

#include <string>
#include <vector>

#include "scene/scene.h"

namespace vorlen::frei0r {

struct SettingsText {
    std::vector<scene::ParamSetting> settings;   // in the order written, scene files expanded
    std::vector<std::string> errors;             // one line per item that could not be read
    std::vector<std::string> sceneEffectLayers;  // the effect layer's name in each scene read
};

SettingsText readSettingsText(const std::string& text);

}  // namespace vorlen::frei0r
