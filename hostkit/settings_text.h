// The "Settings" text, in one of three forms:
//   - a JSON object, {"Shape": "Blob", "Birth Rate": 3000, "preset": "embers"}: the form MLT
//     passes unchanged (it reads '=' and ';' in a filter property as keyframes);
//   - items separated by ';', each NAME=VALUE with the names, units and popup texts of
//     `vorlen --set`, or the path of a scene file whose effect parameters apply;
//   - empty, or "0" as Kdenlive saves an untouched text: nothing.
// A name that is one of the plug-in's own frei0r parameters means that parameter, in its own
// unit ("Life" is the seconds of "Life (sec)", "Frame Rate" is frames per second); "preset"
// names a preset; "Sprite" names an image or a sequence (name.####.png) the particles show when
// "Shape" is "Layer" (a sprite sets "Shape" to "Layer" unless the Settings name a shape).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "param_table.h"
#include "scene/scene.h"

namespace vorlen::hostkit {

struct SettingsText {
    std::optional<std::string> preset;           // applied before everything else
    std::optional<std::string> sprite;           // the sprite layer's image or sequence
    std::vector<scene::ParamSetting> settings;   // in the order written, scene files expanded
    std::map<ParamRole, double> own;             // the plug-in's own parameters, in their units
    std::vector<std::string> errors;             // one line per item that could not be read
    std::vector<std::string> sceneEffectLayers;  // the effect layer's name in each scene read
};

SettingsText readSettingsText(const std::string& text);

}  // namespace vorlen::hostkit
