// The plug-in's frei0r parameters: the effect's common controls, each slider's range mapped
// onto frei0r's [0, 1], and the plug-in's own settings (time base, compositing, memory,
// the free-form "Settings" text). docs/frei0r.md shows the same table to users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlen::frei0r {

enum class ParamRole {
    Effect,     // an effect parameter (effectId): slider, popup, angle or checkbox
    FrameRate,  // frames per second, 0: inferred from update times
    ParticlesOnly,
    MemoryCap,  // MiB of past frames kept for birth slices
    Settings,   // "Name=Value;Name=Value" and scene file paths
};

enum class ParamKind { Double, Bool, String };

struct PluginParam {
    const char* name;
    const char* explanation;
    ParamRole role;
    ParamKind kind;
    int32_t effectId = 0;  // ParamRole::Effect only
    // Doubles: x in [0, 1] means minimum + x * (maximum - minimum), rounded to `decimals`.
    double minimum = 0;
    double maximum = 1;
    int decimals = 1;
    double defaultValue = 0;  // in the parameter's own unit (fps, MiB, slider value, popup choice)
};

const std::vector<PluginParam>& pluginParams();

// A frei0r double in [0, 1] to the parameter's own unit, and back. Values outside [0, 1]
// (hosts pass what users type) are clamped.
double toOwnUnit(const PluginParam& param, double x);
double toFrei0rUnit(const PluginParam& param, double value);

}  // namespace vorlen::frei0r
