// The vorlen command. CLI11 is included here only (it compiles slowly); the commands
// themselves live in their own files (commands.h).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "host/usable_cpus.h"
#include "panel_command.h"
#include "scene/atomic_output.h"
#include "scene/input_error.h"
#include "scene/render_session.h"
#include "scene/text.h"
#include "scene_names.h"

namespace {

int defaultJobs() { return vorlen::host::usableCpus(); }

// Every failure is one line on stderr, whatever produced the text; names echoed in it are
// escaped (printableText), so no control character or stray byte reaches the terminal. The
// output folders this run made and left empty go with it.
int reportError(const std::string& text) {
    vorlen::cli::removeEmptyFoldersMade();
    const std::string line = vorlen::scene::oneLineText(text);
    std::fprintf(stderr, "vorlen: error: %s\n", line.c_str());
    // The fixed status lets a caller write "return reportError(...)" and end the command in one
    // step.
    return 1;
}

// `vorlen designer ...` is the program vorlen-designer beside this one, given the same arguments.
int runDesigner(const std::vector<std::string>& args, const std::string& modulePath) {
    std::error_code ec;
    // /proc/self/exe links to the running binary, so the designer is looked for beside the real
    // program and not where the shell was standing. The error_code form does not throw; if the
    // link cannot be read, the current folder is used instead.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::path(".") : self.parent_path();
    std::string program;
    // The first candidate that this user may execute wins. For /a/cli/vorlen these are
    // /a/cli/vorlen-designer, then /a/cli/../designer/vorlen-designer, which lexically_normal
    // shortens to /a/designer/vorlen-designer. If neither fits, program stays empty, and that is
    // the test for "not installed".
    for (const std::filesystem::path& candidate :
         {folder / "vorlen-designer", folder / ".." / "designer" / "vorlen-designer"})
        if (access(candidate.c_str(), X_OK) == 0) {
            program = candidate.lexically_normal().string();
            break;
        }
    if (program.empty()) return reportError("the designer is not installed (vorlen-designer beside vorlen)");
    // By convention the first argument of a program is its own path, so it goes ahead of the
    // user's words.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // A --module written before the word "designer" was consumed by the main parser and is not in
    // args, so it is handed on explicitly at the end.
    if (!modulePath.empty()) words.insert(words.end(), {"--module", modulePath});
    // execv wants a null-terminated array of mutable char pointers. These point into the strings
    // of words, so words must not be changed or go out of scope from here on.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // execv replaces the process without running stdio's exit handling, so text still in the
    // buffer would be lost.
    std::fflush(stdout);
    // On success this does not return; reaching the next line means the start failed and errno
    // says why.
    execv(program.c_str(), argv.data());
    return reportError("cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlen::cli;
    installInterruptCleanup();
    CLI::App app{"vorlen: renders images and scenes through the Vorlen particle effect"};
    app.require_subcommand(0, 1);  // none is reported below, after unknown arguments are
    app.set_version_flag("--version", "vorlen " VORLEN_VERSION);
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
    // Checked after parsing, so that an unknown option is reported before a missing input.
    renderCmd->add_option("input", render.input,
                          "Image, sequence pattern (name.####.png), video file or scene file (.json)");
    renderCmd->add_option("-o,--output", render.output,
                          "Output file or pattern (####, %04d); .png .tif .exr .jpg, or one video file: "
                          ".mov (ProRes 4444, alpha) .webm (VP9, alpha) .mkv (FFV1, lossless, alpha) .mp4 "
                          "(H.264, over the input)");
    renderCmd->add_option("--crf", render.crf,
                          "Video quality for .mp4 (0-51, default 18) and .webm (0-63, default 30)");
    renderCmd->add_flag("--particles-only", render.particlesOnly,
                        "For .mp4 (no alpha): the particles over black instead of over the input");
    renderCmd->add_option("--frames", render.frames, "Frames: N, A-B, A-BxS, or a comma list of these");
    renderCmd->add_option("--depth", render.depth, "Bits per channel: 8, 16 or 32 (float)");
    renderCmd->add_option("--downsample", render.downsample, "Render at 1/N resolution");
    renderCmd->add_option("--fps", render.fps, "Frame rate for image inputs (default 30)");
    renderCmd->add_option("--duration", render.duration,
                          "Composition length in seconds for a still image (default 10)");
    renderCmd->add_option("--preset", render.preset,
                          "A named look (vorlen presets lists them); a scene's values and --set override it");
    renderCmd->add_option("--set", render.sets,
                          "NAME=VALUE parameter value, overrides the scene (repeatable)");
    renderCmd->add_option(
        "--audio", render.audio,
        "A sound (WAV, or a video's audio track) whose loudness drives the --drive parameters");
    renderCmd->add_option("--drive", render.drives,
                          "NAME=MIN:MAX: the parameter follows the --audio level from MIN (silence) to MAX "
                          "(repeatable)");
    renderCmd->add_option("--band", render.band,
                          "The --audio band measured: full (default), low, mid or high");
    renderCmd->add_option("--attack", render.attack,
                          "Seconds the --audio level takes to rise (default 0.01)");
    renderCmd->add_option("--release", render.release,
                          "Seconds the --audio level takes to fall (default 0.25)");
    renderCmd->add_option("--particles", render.particles,
                          "Write each frame's particles (.csv or .ply pattern)");
    renderCmd->add_option("--draw-list", render.drawList,
                          "Write each frame's sorted draw items (.csv pattern)");
    renderCmd->add_option("--chunk", render.chunk,
                          "INDEX/COUNT: render only the INDEX-th (from 0) of COUNT equal runs of the frames "
                          "(image outputs only)");
    renderCmd->add_flag("--skip-existing", render.skipExisting,
                        "Leave frames whose output files are already there and whole (image outputs only)");
    renderCmd->add_option(
        "-j,--jobs", render.jobs,
        "Frames rendered at once (default: the CPUs this process may use); a video's go into it in order");
    renderCmd->add_option("--threads", render.threads,
                          "Threads for one frame (default: the usable CPUs divided among the -j jobs)");
    renderCmd->add_option("--frame-cache", render.frameCacheMb,
                          "MiB of layer frames kept decoded, shared by the jobs (default 2048, or half "
                          "the layer memory this machine allows when less)");
    renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar or summary");

    DemoOptions demo;
    demo.jobs = defaultJobs();
    CLI::App* demoCmd = app.add_subcommand("demo", "Render the built-in demo scene and a contact sheet");
    demoCmd->add_option("-o,--output", demo.outputDir, "Folder for the frames (default out/demo)");
    demoCmd->add_option("-j,--jobs", demo.jobs,
                        "Frames rendered at once (default: the CPUs this process may use)");
    demoCmd->add_flag("-q,--quiet", demo.quiet, "No progress bar");

    PresetsOptions presets;
    CLI::App* presetsCmd = app.add_subcommand(
        "presets", "List the named looks, show one's values, save your own, or render a gallery of them");
    presetsCmd->add_option("name", presets.names,
                           "A preset to show (with --save: the name to save as; with "
                           "--gallery: the presets to show, default all)");
    presetsCmd->add_flag("--json", presets.json, "Print JSON");
    presetsCmd->add_option("--gallery", presets.gallery,
                           "Render a labelled contact sheet of the presets (.png, .jpg)");
    presetsCmd->add_option("--columns", presets.columns, "Gallery cells per row (default 6)");
    presetsCmd->add_option("--cell", presets.cellWidth, "Gallery cell width in pixels (default 320)");
    presetsCmd->add_option(
        "--save", presets.save,
        "Save this scene file's effect values as your preset NAME (in the user preset folder)");
    presetsCmd->add_option("--category", presets.category, "With --save: the preset's category");
    presetsCmd->add_option("--description", presets.description, "With --save: a one-line description");
    presetsCmd->add_flag("--force", presets.force, "With --save: replace your preset of that name");
    presetsCmd->add_flag("-q,--quiet", presets.quiet, "No progress or summary");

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

    CLI::App* designerCmd = app.add_subcommand(
        "designer",
        "Design a look in the browser: vorlen designer [SCENE.json | IMAGE | name.####.png] "
        "[--port N] [--no-browser] [--listen ADDR] [--root DIR] (vorlen designer --help)");
    designerCmd->prefix_command();  // everything after it is the designer's own
    designerCmd->set_help_flag();   // --help too: the designer lists its own options

    if (argc == 1) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e);  // help, version
        return reportError(e.what());
    }
    if (app.get_subcommands().empty())
        return reportError(
            "no command: give info, params, render, demo, presets, panel or designer (vorlen --help)");
    if (*renderCmd && render.input.empty())
        return reportError("render needs an input: an image, a sequence pattern, a video or a scene file");
    if (*designerCmd) return runDesigner(designerCmd->remaining(), modulePath);
    if (modulePath.empty()) modulePath = defaultModulePath();
    int code = 0;
    try {
        if (*info) code = runInfo(modulePath);
        if (*params) code = runParams(modulePath, paramsJson);
        if (*renderCmd) {
            render.modulePath = modulePath;
            render.jobsChosen = renderCmd->count("-j") > 0;
            code = runRender(render);
        }
        if (*demoCmd) {
            demo.modulePath = modulePath;
            demo.jobsChosen = demoCmd->count("-j") > 0;
            code = runDemo(demo);
        }
        if (*presetsCmd) {
            presets.modulePath = modulePath;
            code = runPresets(presets);
        }
        if (*panelCmd) {
            if (!panelScene.empty()) panel.scene = panelScene;
            panel.modulePath = modulePath;
            code = runPanel(panel);
        }
    } catch (const InputError& e) {
        return reportError(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        // The library's text ("filesystem error: status: ...") in the command's words.
        const std::string path = e.path1().empty() ? std::string() : e.path1().string() + ": ";
        return reportError("cannot read " + path + e.code().message());
    } catch (const std::bad_alloc&) {
        return reportError("out of memory (try fewer frames at once with -j, or a larger --downsample)");
    } catch (const std::exception& e) {
        return reportError(std::string("internal error: ") + e.what());
    }
    // A listing that did not reach its reader (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return reportError(std::string("cannot write standard output: ") + std::strerror(errno));
    return code;
}
