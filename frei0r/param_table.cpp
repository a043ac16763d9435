/*
 * Builds one fixed table of parameters and converts doubles between frei0r's 0 to 1 and each
 * parameter's own unit. The entry points look a parameter up by its position in the table, so the
 * order of entries is part of the interface: an entry inserted in the middle shifts the index of
 * those after it. The two conversions share an entry's minimum and maximum; only the one towards
 * the own unit rounds.
 */
#include "param_table.h"

#include <algorithm>
#include <cmath>

namespace vorlen::frei0r {
namespace {

// One decimal is kept unless the caller says otherwise; Seed passes 0 to stay a whole number.
PluginParam slider(const char* name, const char* explanation, int32_t id, double minimum, double maximum,
                   double dephault, int decimals = 1) {
    return {name,    explanation, ParamRole::Effect, ParamKind::Double, id,
            minimum, maximum,     decimals,          dephault};
}

PluginParam popup(const char* name, const char* explanation, int32_t id, int choices, int dephault) {
    return {name,
            explanation,
            ParamRole::Effect,
            ParamKind::Double,
            id,
            1,
            static_cast<double>(choices),
            0,
            static_cast<double>(dephault)};
}

std::vector<PluginParam> makeParams() {
    return {
        {"Frame Rate", "frames per second x 1000 (0.025 = 25 fps); 0: inferred from the update times",
         ParamRole::FrameRate, ParamKind::Double, 0, 0, 1000, 3, 0},
        {"Particles Only", "the particles over transparent black instead of over the incoming frame",
         ParamRole::ParticlesOnly, ParamKind::Bool, 0, 0, 1, 0, 0},
        {"Memory Cap", "MiB of past frames kept for particle births, x 65536 (default 512 MiB)",
         ParamRole::MemoryCap, ParamKind::Double, 0, 0, 65536, 0, 512},
        {"Settings", "Name=Value;Name=Value as vorlen --set takes them, or the path of a scene file",
         ParamRole::Settings, ParamKind::String},
        popup("Emit By", "Brightness, Alpha, Saturation, Red, Green, Blue", 3, 6, 1),
        slider("Threshold", "percent, 0 to 100", 4, 0, 100, 30),
        slider("Birth Rate", "particles per second, 1 to 9999", 17, 1, 9999, 500),
        slider("Life", "seconds, 0.1 to 100", 18, 0.1, 100, 3),
        slider("Seed", "0 to 10000", 19, 0, 10000, 0, 0),
        slider("Speed", "pixels per second, 0 to 9999", 37, 0, 9999, 500),
        slider("Size", "pixels, 0.5 to 100", 38, 0.5, 100, 4),
        popup("Shape", "Circle, Soft Circle, Triangle, Square, Line, Curve Line, Arrow, Curved Arrow, Layer",
              41, 9, 2),
        popup("Color Mode", "Solid, From Emitter, Over Life, Random from Over Life", 47, 4, 1),
        slider("Opacity", "percent, 0 to 100", 50, 0, 100, 80),
        popup("Transfer Mode", "Normal, Add, Screen, Multiply, Overlay, Soft Light, Hard Light, Color Burn",
              64, 8, 1),
        slider("Gravity", "pixels per second squared, 0 to 500", 67, 0, 500, 0),
        slider("Gravity Direction", "degrees, 0 to 360", 68, 0, 360, 180),
        slider("Wind X", "pixels per second, -500 to 500", 69, -500, 500, 0),
        slider("Wind Y", "pixels per second, -500 to 500", 70, -500, 500, 0),
        slider("Air Resistance", "percent, 0 to 100", 72, 0, 100, 0),
        slider("Turbulence", "amount in percent, 0 to 100", 76, 0, 100, 0),
        slider("Turbulence Scale", "0.1 to 50", 78, 0.1, 50, 5),
        slider("Prerun", "seconds, 0 to 10", 88, 0, 10, 0),
    };
}

}  // namespace

const std::vector<PluginParam>& pluginParams() {
    // Built on the first call and kept until the program ends, so references to the table and its
    // entries stay valid between calls.
    static const std::vector<PluginParam> params = makeParams();
    return params;
}

double toOwnUnit(const PluginParam& param, double x) {
    // Clamping would let a NaN through, so a NaN or infinity becomes 0 here and ends up as the
    // parameter's minimum.
    if (!std::isfinite(x)) x = 0;
    const double raw = param.minimum + std::clamp(x, 0.0, 1.0) * (param.maximum - param.minimum);
    // Rounded to the shown decimals, so that a host's round trip of a default gives the default.
    const double scale = std::pow(10.0, param.decimals);
    // The second clamp matters when a limit has more decimals than are shown, since rounding could
    // then step past it.
    return std::clamp(std::round(raw * scale) / scale, param.minimum, param.maximum);
}

// Shape's default, 2 of 9, gives (2 - 1) / 8 = 0.125, and toOwnUnit turns that back into 2.
double toFrei0rUnit(const PluginParam& param, double value) {
    // An empty range would divide by zero below.
    if (param.maximum <= param.minimum) return 0;
    return std::clamp((value - param.minimum) / (param.maximum - param.minimum), 0.0, 1.0);
}

}  // namespace vorlen::frei0r
