// The effect's parameters as OpenFX parameters: every settable parameter the module declares, in
// its own units, range and default, inside a group per topic. The three layer parameters become
// optional clips; the gradient and the two life curves become custom parameters whose value is
// the scene format's object text ({"stops": ...}, {"points": ...}).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "scene/param_catalog.h"

namespace vorlen::ofx {

enum class Kind { Double, Angle, Choice, Boolean, Custom, Group, Clip };

struct Param {
    int32_t id = 0;      // the module's parameter id; 0 for the plug-in's own ("preset")
    std::string name;    // the OpenFX name, unique: the label in lower camel case, the topic's in front where
                         // two topics share a label ("particleSpeed", "modifiersSpeed")
    std::string label;   // the module's name
    std::string key;     // the scene file's and `vorlen --set`'s key ("Birth Rate", "Particle/Speed")
    std::string parent;  // the name of the group it sits in; empty at the top
    Kind kind = Kind::Double;
    double defaultValue = 0;  // Double, Angle: the value; Choice: the 0-based option; Boolean: 0 or 1
    double minimum = 0, maximum = 0, displayMinimum = 0, displayMaximum = 0;  // Double
    int digits = 0;
    bool percent = false;
    std::vector<std::string> choices;  // Choice
    std::string defaultText;           // Custom: the default's object text
    bool animates = true;
    std::string clip;  // Clip: the clip's name
};

// The plug-in's own parameters.
constexpr const char* kPresetParam = "preset";
constexpr const char* kNoPreset = "(none)";  // the preset choice's first option
constexpr const char* kParticlesOnlyParam = "particlesOnly";

// The OpenFX clip each layer parameter becomes.
constexpr const char* kSourceClip = "Source";
constexpr const char* kOutputClip = "Output";
constexpr const char* kEmitterClip = "Emitter";
constexpr const char* kModifierClip = "Modifier";
constexpr const char* kSpriteClip = "Sprite";

// The parameters in the module's order (groups before their members). `host` must hold the
// module's defaults.
std::vector<Param> ofxParams(host::Host& host);

// A custom parameter's value text for a record (the scene format's object, as JSON text).
std::string customText(const scene::ParamInfo& param, const std::vector<uint8_t>& bytes);

}  // namespace vorlen::ofx
