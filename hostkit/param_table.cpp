#include "param_table.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "src/frame_data/param_ids.h"

namespace vorlen::hostkit {
namespace {

// Common base of every table entry. It leaves effectId at 0, choices empty and animated false,
// which is right for the plug-in's own settings; slider and popup fill in what they need
// afterwards.
PluginParam own(const char* name, const char* explanation, ParamRole role, ParamKind kind, double minimum,
                double maximum, int decimals, double dephault, const char* unit) {
    PluginParam p;
    p.name = name;
    p.explanation = explanation;
    p.role = role;
    p.kind = kind;
    p.minimum = minimum;
    p.maximum = maximum;
    p.decimals = decimals;
    p.defaultValue = dephault;
    p.unit = unit;
    return p;
}

// Marks the entry as animated, unlike popup, so editors may offer keyframes for it. One decimal is
// kept unless the caller says otherwise, as Seed does with 0.
PluginParam slider(const char* name, const char* explanation, int32_t id, double minimum, double maximum,
                   double dephault, const char* unit, int decimals = 1) {
    PluginParam p = own(name, explanation, ParamRole::Effect, ParamKind::Double, minimum, maximum, decimals,
                        dephault, unit);
    p.effectId = id;
    p.animated = true;
    return p;
}

// Choices count from 1, so the range is 1 to the number of texts and the default is a choice
// number, not an index into the vector. Adding a text moves the normalised value of the existing
// choices: the second of 6 sits at 1/5, the second of 7 at 1/6.
PluginParam popup(const char* name, const char* explanation, int32_t id, std::vector<const char*> choices,
                  int dephault) {
    PluginParam p = own(name, explanation, ParamRole::Effect, ParamKind::Double, 1,
                        static_cast<double>(choices.size()), 0, static_cast<double>(dephault), "");
    p.effectId = id;
    p.choices = std::move(choices);
    return p;
}

// The order is frei0r's parameter numbering, which ffmpeg users write by position: new
// parameters go at the end.
std::vector<PluginParam> makeParams() {
    return {
        own("Frame Rate", "frames per second x 1000 (0.025 = 25 fps); 0: inferred from the update times",
            ParamRole::FrameRate, ParamKind::Double, 0, 1000, 3, 0, "fps"),
        own("Particles Only", "the particles over transparent black instead of over the incoming frame",
            ParamRole::ParticlesOnly, ParamKind::Bool, 0, 1, 0, 0, ""),
        own("Memory Cap", "MiB of past frames kept for particle births, x 65536; 0: what the settings need",
            ParamRole::MemoryCap, ParamKind::Double, 0, 65536, 0, 0, "MiB"),
        own("Settings",
            "a JSON object {\"Name\": value, \"preset\": \"name\"}, Name=Value;Name=Value as vorlen --set "
            "takes "
            "them, or the path of a scene file",
            ParamRole::Settings, ParamKind::String, 0, 1, 0, 0, ""),
        popup("Emit By", "Brightness, Alpha, Saturation, Red, Green, Blue", ParamId_EmitBy,
              {"Brightness", "Alpha", "Saturation", "Red", "Green", "Blue"}, 1),
        slider("Threshold", "percent, 0 to 100", ParamId_Threshold, 0, 100, 30, "%"),
        slider("Birth Rate", "particles per second, 1 to 9999", ParamId_BirthRate, 1, 9999, 500, "/s"),
        slider("Life", "seconds, 0.1 to 100", ParamId_Life, 0.1, 100, 3, "s"),
        slider("Seed", "0 to 10000", ParamId_Seed, 0, 10000, 0, "", 0),
        slider("Speed", "pixels per second, 0 to 9999", ParamId_Speed, 0, 9999, 500, "px/s"),
        slider("Size", "pixels, 0.5 to 100", ParamId_Size, 0.5, 100, 4, "px"),
        popup("Shape", "Circle, Soft Circle, Triangle, Square, Line, Curve Line, Arrow, Curved Arrow, Layer",
              ParamId_Shape,
              {"Circle", "Soft Circle", "Triangle", "Square", "Line", "Curve Line", "Arrow", "Curved Arrow",
               "Layer"},
              2),
        popup("Color Mode", "Solid, From Emitter, Over Life, Random from Over Life", ParamId_ColorMode,
              {"Solid", "From Emitter", "Over Life", "Random from Over Life"}, 1),
        slider("Opacity", "percent, 0 to 100", ParamId_Opacity, 0, 100, 80, "%"),
        popup("Transfer Mode", "Normal, Add, Screen, Multiply, Overlay, Soft Light, Hard Light, Color Burn",
              ParamId_TransferMode,
              {"Normal", "Add", "Screen", "Multiply", "Overlay", "Soft Light", "Hard Light", "Color Burn"},
              1),
        slider("Gravity", "pixels per second squared, 0 to 500", ParamId_Gravity, 0, 500, 0, "px/s²"),
        slider("Gravity Direction", "degrees, 0 to 360", ParamId_GravityDirection, 0, 360, 180, "°"),
        slider("Wind X", "pixels per second, -500 to 500", ParamId_WindX, -500, 500, 0, "px/s"),
        slider("Wind Y", "pixels per second, -500 to 500", ParamId_WindY, -500, 500, 0, "px/s"),
        slider("Air Resistance", "percent, 0 to 100", ParamId_AirResistance, 0, 100, 0, "%"),
        slider("Turbulence", "amount in percent, 0 to 100", ParamId_TurbulenceAmount, 0, 100, 0, "%"),
        slider("Turbulence Scale", "0.1 to 50", ParamId_TurbulenceScale, 0.1, 50, 5, ""),
        slider("Prerun", "seconds, 0 to 10", ParamId_Prerun, 0, 10, 0, "s"),
        own("Start Time",
            "seconds of the clip before the first frame handed over, x 36000 (for an input cut with -ss "
            "before -i)",
            ParamRole::StartTime, ParamKind::Double, 0, 36000, 3, 0, "s"),
    };
}

}  // namespace

const std::vector<PluginParam>& pluginParams() {
    // Built on the first call and never changed, so references and the `name` pointers taken from
    // it stay valid while the process runs.
    static const std::vector<PluginParam> params = makeParams();
    return params;
}

// Many entries share ParamRole::Effect, so that role identifies none of them and asking for it
// ends in the throw below.
const PluginParam& pluginParam(ParamRole role) {
    for (const PluginParam& p : pluginParams())
        if (p.role == role && role != ParamRole::Effect) return p;
    throw std::logic_error("no plug-in parameter of that role");
}

int pluginParamIndex(const std::string& name) {
    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (strcasecmp(params[i].name, name.c_str()) == 0) return static_cast<int>(i);
    // readItem takes -1 to mean that the name may belong to the effect itself.
    return -1;
}

double toOwnUnit(const PluginParam& param, double x) {
    // NaN and infinity would pass through the rounding, and NaN through the clamp too; as 0 they
    // give the value nearest to zero, or a popup's first choice.
    if (!std::isfinite(x)) x = 0;
    // Wind X at -0.5 gives -250, and its sign survives because only popups clamp x itself. A popup
    // of 6 choices at 0.2 gives 1 + 0.2 * 5 = 2.
    const double raw = param.choices.empty()
                           ? x * param.maximum
                           : param.minimum + std::clamp(x, 0.0, 1.0) * (param.maximum - param.minimum);
    // Rounded to the shown decimals, so that a host's round trip of a default gives the default.
    const double scale = std::pow(10.0, param.decimals);
    // Birth Rate 500 goes out as about 0.050005, which comes back as 499.999995 and rounds to 500.
    // The clamp comes last, so Life at x = 0 becomes 0.1.
    return std::clamp(std::round(raw * scale) / scale, param.minimum, param.maximum);
}

double toFrei0rUnit(const PluginParam& param, double value) {
    // Keeps both divisions below away from a zero divisor, such as the empty range of a popup with
    // a single choice.
    if (param.maximum <= param.minimum || param.maximum <= 0) return 0;
    if (!param.choices.empty())
        return std::clamp((value - param.minimum) / (param.maximum - param.minimum), 0.0, 1.0);
    // Divides by the maximum alone, without subtracting the minimum, to match x * maximum in
    // toOwnUnit: Life's lowest value 0.1 becomes 0.001, not 0.
    return std::clamp(value, param.minimum, param.maximum) / param.maximum;
}

}  // namespace vorlen::hostkit
