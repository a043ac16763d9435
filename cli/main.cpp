// The vorlen command. CLI11 is included here only (it compiles slowly); the commands
// themselves live in their own files (commands.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <thread>

#include "cli_error.h"
#include "commands.h"
#include "panel_command.h"
#include "render_session.h"

namespace {

int defaultJobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlen::cli;
    CLI::App app{"vorlen: renders images and scenes through the Vorlen particle effect"};
    app.require_subcommand(1);
    std::string modulePath;
    app.add_option("--module", modulePath,
                   "The effect module to load (default: the one installed with vorlen)");

    CLI::App* info = app.add_subcommand("info", "Show the module's registration and whether its PiPL agrees");

    bool paramsJson = false;
    CLI::App* params =
        app.add_subcommand("params", "List the effect's parameters as the module declares them");
    params->add_flag("--json", paramsJson, "Print a JSON array");

    RenderOptions render;
    render.jobs = defaultJobs();
    CLI::App* renderCmd = app.add_subcommand("render", "Render an image, an image sequence or a scene file");
    renderCmd
        ->add_option("input", render.input, "Image, sequence pattern (name.####.png) or scene file (.json)")
        ->required();
    renderCmd->add_option("-o,--output", render.output,
                          "Output file or pattern (####, %04d); .png .tif .exr .jpg");
    renderCmd->add_option("--frames", render.frames, "Frames: N, A-B, A-BxS, or a comma list of these");
    renderCmd->add_option("--depth", render.depth, "Bits per channel: 8, 16 or 32 (float)");
    renderCmd->add_option("--downsample", render.downsample, "Render at 1/N resolution");
    renderCmd->add_option("--fps", render.fps, "Frame rate for image inputs (default 30)");
    renderCmd->add_option("--duration", render.duration,
                          "Composition length in seconds for a still image (default 10)");
    renderCmd->add_option("--set", render.sets,
                          "NAME=VALUE parameter value, overrides the scene (repeatable)");
    renderCmd->add_option("--particles", render.particles,
                          "Write each frame's particles (.csv or .ply pattern)");
    renderCmd->add_option("--draw-list", render.drawList,
                          "Write each frame's sorted draw items (.csv pattern)");
    renderCmd->add_option("--chunk", render.chunk,
                          "INDEX/COUNT: render only the INDEX-th (from 0) of COUNT equal runs of the frames");
    renderCmd->add_flag("--skip-existing", render.skipExisting,
                        "Leave frames whose output files are already there and whole");
    renderCmd->add_option("-j,--jobs", render.jobs, "Frames rendered at once (default: the core count)");
    renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar or summary");

    DemoOptions demo;
    demo.jobs = defaultJobs();
    CLI::App* demoCmd = app.add_subcommand("demo", "Render the built-in demo scene and a contact sheet");
    demoCmd->add_option("-o,--output", demo.outputDir, "Folder for the frames (default out/demo)");
    demoCmd->add_option("-j,--jobs", demo.jobs, "Frames rendered at once (default: the core count)");
    demoCmd->add_flag("-q,--quiet", demo.quiet, "No progress bar");

    PanelCommandOptions panel;
    std::string panelScene;
    CLI::App* panelCmd = app.add_subcommand(
        "panel", "Draw a gradient or life-curve control, optionally after scripted clicks and drags");
    panelCmd->add_option("scene", panelScene, "Scene file whose values the control starts from");
    panelCmd
        ->add_option("--param", panel.param,
                     "\"Color Gradient\", \"Scale over Life\", \"Opacity over Life\" or 40/48/52")
        ->required();
    panelCmd->add_option("-o,--output", panel.output, "Picture of the control (.png)")->required();
    // Clicks and drags keep their command-line order: each occurrence is recorded as it is parsed.
    panelCmd
        ->add_option_function<std::string>(
            "--click", [&panel](const std::string& v) { panel.events.push_back("click:" + v); },
            "Click at X,Y[,ctrl][,double] in control pixels (repeatable)")
        ->trigger_on_parse();
    panelCmd
        ->add_option_function<std::string>(
            "--drag", [&panel](const std::string& v) { panel.events.push_back("drag:" + v); },
            "Drag to X,Y, continuing the click before it (repeatable)")
        ->trigger_on_parse();
    panelCmd->add_option("--pick", panel.picks, "Colour picker answers in order: R,G,B (0..1) or cancel");
    panelCmd->add_option("--zoom", panel.zoom, "Drawing scale (default 4)");
    panelCmd->add_option("--frame", panel.frame, "Frame whose values the control shows (default 0)");

    CLI11_PARSE(app, argc, argv);
    if (modulePath.empty()) modulePath = defaultModulePath();
    try {
        if (*info) return runInfo(modulePath);
        if (*params) return runParams(modulePath, paramsJson);
        if (*renderCmd) {
            render.modulePath = modulePath;
            return runRender(render);
        }
        if (*demoCmd) {
            demo.modulePath = modulePath;
            return runDemo(demo);
        }
        if (*panelCmd) {
            if (!panelScene.empty()) panel.scene = panelScene;
            panel.modulePath = modulePath;
            return runPanel(panel);
        }
    } catch (const InputError& e) {
        std::fprintf(stderr, "vorlen: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlen: internal error: %s\n", e.what());
        return 3;
    }
    return 0;
}
