#include "panel_command.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli_error.h"
#include "host/panel.h"
#include "image_io.h"
#include "render_session.h"
#include "scene.h"

namespace vorlen::cli {
namespace {

constexpr int32_t kControlIds[] = {40, 48, 52};

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

bool parseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

int32_t resolveControl(const host::Host& host, const std::string& param) {
    for (int32_t id : kControlIds) {
        const host::ParamDefinition* d = host::paramDefinition(host, id);
        if (param == std::to_string(id) || (d && param == d->def.name)) return id;
    }
    throw InputError("--param " + param +
                     ": not a parameter with a panel control (\"Scale over Life\" 40, \"Color Gradient\" 48, "
                     "\"Opacity over Life\" 52)");
}

struct ScriptedEvent {
    bool drag = false;
    int32_t x = 0, y = 0;
    int32_t clicks = 1;
    A_long modifiers = PF_Mod_NONE;
};

ScriptedEvent parseEvent(const std::string& spec) {
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::vector<std::string> parts =
        splitCommas(colon == std::string::npos ? "" : spec.substr(colon + 1));
    ScriptedEvent e;
    e.drag = kind == "drag";
    double x = 0, y = 0;
    if ((kind != "click" && !e.drag) || parts.size() < 2 || !parseNumber(parts[0], x) ||
        !parseNumber(parts[1], y))
        throw InputError("bad event '" + spec + "': expected --click X,Y[,ctrl][,double] or --drag X,Y");
    e.x = static_cast<int32_t>(x);
    e.y = static_cast<int32_t>(y);
    for (size_t i = 2; i < parts.size(); ++i) {
        if (!e.drag && parts[i] == "ctrl")
            e.modifiers |= PF_Mod_CMD_CTRL_KEY;
        else if (!e.drag && parts[i] == "double")
            e.clicks = 2;
        else
            throw InputError("bad event '" + spec + "': unknown flag '" + parts[i] + "' (ctrl, double)");
    }
    return e;
}

host::PickerAnswer parsePick(const std::string& spec) {
    if (spec == "cancel") return {true, 0, 0, 0};
    const std::vector<std::string> parts = splitCommas(spec);
    double rgb[3];
    if (parts.size() != 3 || !parseNumber(parts[0], rgb[0]) || !parseNumber(parts[1], rgb[1]) ||
        !parseNumber(parts[2], rgb[2]))
        throw InputError("bad --pick '" + spec + "': expected R,G,B (0..1) or cancel");
    return {false, static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
}

// A failed event is reported as the host would show it, and stops the script.
void checkEvent(const host::PanelEventResult& r, const char* what) {
    if (r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
        std::fprintf(stderr, "vorlen: %s: %s\n", what, r.out.return_msg);
    if (r.err != PF_Err_NONE)
        throw InputError(std::string(what) + " failed with error " + std::to_string(r.err));
}

}  // namespace

int runPanel(const PanelCommandOptions& options) {
    checkWritableFormat(options.output);
    if (!(options.zoom > 0 && options.zoom <= 16)) throw InputError("--zoom must be above 0 and at most 16");
    std::vector<ScriptedEvent> script;
    for (const std::string& spec : options.events) script.push_back(parseEvent(spec));
    host::HostPtr host = openModule(options.modulePath);
    if (options.scene) loadSceneIntoHost(*host, loadScene(*options.scene));
    const int32_t id = resolveControl(*host, options.param);

    auto panel = host::openPanel(*host, {options.zoom});
    for (const std::string& spec : options.picks) panel->pickerAnswers.push_back(parsePick(spec));
    const PF_Rect f = host::controlFrame(*host, id);
    for (const ScriptedEvent& e : script) {
        const int32_t h = f.left + e.x, v = f.top + e.y;
        if (e.drag)
            checkEvent(host::dragControl(*panel, id, h, v, options.frame), "drag");
        else
            checkEvent(host::clickControl(*panel, id, h, v, e.clicks, e.modifiers, options.frame), "click");
    }
    checkEvent(host::drawControl(*panel, id, options.frame), "draw");
    writeImage(options.output, host::canvasImage(*host::picture(*panel, id)), 8);

    const host::ParamDefinition* d = host::paramDefinition(*host, id);
    std::printf("%s (%d)\n", d ? d->def.name : "", id);
    if (id == 48) {
        const auto g = host::gradientValue(*host, options.frame);
        std::fputs(g ? host::describeGradient(*g).c_str() : "no value\n", stdout);
    } else {
        const auto c = host::curveValue(*host, id, options.frame);
        std::fputs(c ? host::describeCurve(*c).c_str() : "no value\n", stdout);
    }
    return 0;
}

}  // namespace vorlen::cli
