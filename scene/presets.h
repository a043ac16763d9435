// Presets: named looks (parameter values in the scene format's params form) that every front
// end applies by name. The shipped ones come from presets/*.json, compiled into this library;
// a user's own live in userPresetFolder(). A preset sets the look only: never layers, the
// camera or the composition.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scene/preset_folder.h"
#include "scene/scene.h"

namespace vorlen::scene {

struct Preset {
    std::string name;                  // "embers"
    std::string category;              // "Fire and sparks"
    std::string description;           // one line
    std::vector<ParamSetting> params;  // one per key; origin "preset embers"
    std::string source;                // where it was read from, for messages
    bool user = false;                 // a user's own preset
};

// Shipped presets first (sorted by category as listed in categoryOrder(), then name), then
// the user's (by name). Throws InputError, naming the file, for a malformed user preset or one
// that takes a shipped preset's name (a user preset never shadows a shipped one silently).
std::vector<Preset> loadPresets();

// The preset of that name (case and '_' or ' ' for '-' do not matter); throws InputError
// listing the nearest names when there is none.
const Preset& findPreset(const std::vector<Preset>& presets, const std::string& name);

// One preset file's text; throws InputError "SOURCE: reason" when it is malformed.
Preset readPresetText(const std::string& text, const std::string& source, bool user);

// A preset as the file that holds it (the shape readPresetText reads back).
nlohmann::json presetJson(const Preset& preset);

// Whether a text is a valid preset name: 1 to 40 of a-z, 0-9 and '-', starting with a letter.
bool isValidPresetName(const std::string& name);

// The categories in the order lists and the gallery show them.
const std::vector<std::string>& categoryOrder();

// The text of each shipped preset file, by file name (generated at build time).
struct EmbeddedPreset {
    const char* fileName;
    const char* text;
};
const std::vector<EmbeddedPreset>& shippedPresetFiles();

}  // namespace vorlen::scene
