#include "panel_script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

constexpr double kMaxFrame = 10'000'000;

// Empty pieces between commas are kept, so "1,,2" gives three parts and the middle one then fails
// parseNumber. An empty text gives no parts at all.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// A finite decimal number and nothing else ("nan", "inf" and "1x" are refused).
bool parseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so end must have reached the terminator:
    // for "1x" it points at the x.
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

}  // namespace

ScriptedEvent parseEvent(const std::string& spec) {
    const size_t colon = spec.find(':');
    // Without a colon, find returns npos and the whole text becomes the kind, which the check
    // below refuses.
    const std::string kind = spec.substr(0, colon);
    const std::vector<std::string> parts =
        splitCommas(colon == std::string::npos ? "" : spec.substr(colon + 1));
    ScriptedEvent e;
    e.drag = kind == "drag";
    double x = 0, y = 0;
    if ((kind != "click" && !e.drag) || parts.size() < 2 || !parseNumber(parts[0], x) ||
        !parseNumber(parts[1], y))
        throw InputError("bad --" + kind + " '" + spec.substr(colon == std::string::npos ? 0 : colon + 1) +
                         "': expected --click X,Y[,ctrl][,double] or --drag X,Y");
    // Must precede the casts, since converting a double outside the int32_t range is undefined.
    if (std::abs(x) > kMaxControlPixel || std::abs(y) > kMaxControlPixel)
        throw InputError("bad --" + kind + " '" + spec.substr(colon + 1) +
                         "': X and Y must lie within -10000 to 10000");
    // The cast drops the fraction toward zero: 12.9 becomes 12 and -0.5 becomes 0.
    e.x = static_cast<int32_t>(x);
    e.y = static_cast<int32_t>(y);
    // Flags may come in either order, and repeating one changes nothing.
    for (size_t i = 2; i < parts.size(); ++i) {
        if (!e.drag && parts[i] == "ctrl")
            e.modifiers |= PF_Mod_CMD_CTRL_KEY;
        else if (!e.drag && parts[i] == "double")
            e.clicks = 2;
        else
            throw InputError("bad --" + kind + " '" + spec.substr(colon + 1) + "': unknown flag '" +
                             parts[i] + "'" + (e.drag ? " (a drag takes none)" : " (ctrl, double)"));
    }
    return e;
}

host::PickerAnswer parsePick(const std::string& spec) {
    if (spec == "cancel") return {true, 0, 0, 0};
    const std::vector<std::string> parts = splitCommas(spec);
    double rgb[3];
    if (parts.size() != 3 || !parseNumber(parts[0], rgb[0]) || !parseNumber(parts[1], rgb[1]) ||
        !parseNumber(parts[2], rgb[2]))
        throw InputError("bad --pick '" + spec + "': expected R,G,B (0 to 1) or cancel");
    for (double channel : rgb)
        if (channel < 0.0 || channel > 1.0)
            throw InputError("bad --pick '" + spec + "': each channel must be from 0 to 1");
    return {false, static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
}

void checkPanelFrame(double frame) {
    if (!(std::isfinite(frame) && frame >= 0 && frame <= kMaxFrame))
        throw InputError("--frame must be from 0 to 10000000");
}

}  // namespace vorlen::cli
