/*
 * Replays a scripted session on one control of the effect panel, saves a picture of it and prints
 * its final value. Options, events and picker answers are checked and parsed first, then the
 * module is opened, the scene's values are loaded into its host and the control is looked up. The
 * events run in order on a single panel object, which also holds the queued picker answers. A bad
 * argument or a failed event leaves through InputError before the picture is written.
 */
#include "panel_command.h"

#include <cstdio>
#include <optional>

#include "host/panel.h"
#include "panel_script.h"
#include "scene/atomic_output.h"
#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/output_paths.h"
#include "scene/render_session.h"
#include "scene/scene.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

constexpr int32_t kControlIds[] = {40, 48, 52};

int32_t resolveControl(const host::Host& host, const std::string& param) {
    // Accepts the id as text or the exact, case-sensitive name the module declares. The number
    // still matches when the host has no definition for that id.
    for (int32_t id : kControlIds) {
        const host::ParamDefinition* d = host::paramDefinition(host, id);
        if (param == std::to_string(id) || (d && param == d->def.name)) return id;
    }
    throw InputError("--param " + param +
                     ": not a parameter with a panel control (\"Scale over Life\" 40, \"Color Gradient\" 48, "
                     "\"Opacity over Life\" 52)");
}

// A failed event is reported as the host would show it, and stops the script.
void checkEvent(const host::PanelEventResult& r, const char* what) {
    // The message flag and the error code are tested separately: a message without an error is
    // printed and the script carries on, while only an error code throws.
    if (r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
        std::fprintf(stderr, "vorlen: %s: %s\n", what, r.out.return_msg);
    if (r.err != PF_Err_NONE)
        throw InputError(std::string(what) + " failed with error " + std::to_string(r.err));
}

}  // namespace

int runPanel(const PanelCommandOptions& options) {
    checkWritableFormat(options.output);
    // Written as a negated range because comparisons with NaN are false, so NaN is refused too.
    if (!(options.zoom > 0 && options.zoom <= 16)) throw InputError("--zoom must be above 0 and at most 16");
    checkPanelFrame(options.frame);
    // Parsed before the output folder is prepared and the module opened, so a typing mistake
    // leaves nothing behind.
    std::vector<ScriptedEvent> script;
    for (const std::string& spec : options.events) script.push_back(parseEvent(spec));
    std::vector<host::PickerAnswer> picks;
    for (const std::string& spec : options.picks) picks.push_back(parsePick(spec));
    const std::optional<Scene> scene =
        options.scene ? std::optional<Scene>(loadScene(*options.scene)) : std::nullopt;
    // The picture never replaces the scene file or a layer's image.
    checkOutputsSpareInputs({{"-o", {options.output}}},
                            scene ? sceneInputFiles(*scene) : std::vector<std::string>{});
    if (scene) checkFrameTime(*scene, options.frame, "--frame");
    prepareOutputFolder("-o", options.output);
    host::HostPtr host = openModule(options.modulePath);
    if (scene) loadSceneIntoHost(*host, *scene);
    const int32_t id = resolveControl(*host, options.param);

    auto panel = host::openPanel(*host, {options.zoom});
    for (const host::PickerAnswer& pick : picks) panel->pickerAnswers.push_back(pick);
    const PF_Rect f = host::controlFrame(*host, id);
    for (const ScriptedEvent& e : script) {
        // Script positions count from the control's top-left corner, while the host takes panel
        // positions: with the control's left edge at 30, a click at x 12 goes to 42.
        const int32_t h = f.left + e.x, v = f.top + e.y;
        if (e.drag)
            checkEvent(host::dragControl(*panel, id, h, v, options.frame), "drag");
        else
            checkEvent(host::clickControl(*panel, id, h, v, e.clicks, e.modifiers, options.frame), "click");
    }
    checkEvent(host::drawControl(*panel, id, options.frame), "draw");
    const host::Image picture = host::canvasImage(*host::picture(*panel, id));
    writeAtomically(options.output, [&](const std::string& temp) { writeImage(temp, picture, 8); });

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
