// The plug-in's frei0r parameters: the effect's common controls, each slider's range mapped
// onto frei0r's [0, 1], and the plug-in's own settings (time base, compositing, memory,
// the clip's start, the free-form "Settings" text). The editors' effect descriptions are
// generated from this table, and docs/frei0r.md shows it to users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::hostkit {

enum class ParamRole {
    Effect,     // an effect parameter (effectId): slider, popup, angle or checkbox
    FrameRate,  // frames per second, 0: inferred from update times
    ParticlesOnly,
    MemoryCap,  // MiB of past frames kept for birth slices, 0: sized from the settings
    Settings,   // a JSON object, "Name=Value;Name=Value" items or a scene file path
    StartTime,  // seconds of the clip before the first frame handed over
};

enum class ParamKind { Double, Bool, String };

struct PluginParam {
    const char* name = "";
    const char* explanation = "";
    ParamRole role = ParamRole::Effect;
    ParamKind kind = ParamKind::Double;
    int32_t effectId = 0;  // ParamRole::Effect only
    // Doubles: x means x * maximum, rounded to `decimals` and kept within [minimum, maximum]
    // (editors show x times a factor, with no offset); a popup's choices are spread over [0, 1].
    double minimum = 0;
    double maximum = 1;
    int decimals = 1;
    double defaultValue = 0;           // in the parameter's own unit (fps, MiB, slider value, popup choice)
    const char* unit = "";             // the unit a user reads beside the value ("fps", "%", "px/s")
    std::vector<const char*> choices;  // a popup's texts, choice 1 first
    bool animated = false;             // editors may keyframe it: the effect reads it at each frame's time
};

const std::vector<PluginParam>& pluginParams();

// The parameter of this role (there is one of each plug-in role).
const PluginParam& pluginParam(ParamRole role);

// The index of the parameter with this frei0r name (case-insensitive); -1 when there is none.
int pluginParamIndex(const std::string& name);

// A frei0r double to the parameter's own unit, and back. A number is x * maximum: x runs over
// [0, 1], or [-1, 1] where the range is signed (Wind), and values beyond the range are clamped,
// since hosts pass what users type. A popup's choice is 1 + x * (choices - 1).
double toOwnUnit(const PluginParam& param, double x);
double toFrei0rUnit(const PluginParam& param, double value);

}  // namespace vorlen::hostkit
