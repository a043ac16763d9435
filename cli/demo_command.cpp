// vorlen demo: renders the built-in scene and a contact sheet of a few of its frames.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "frame_range.h"
#include "scene/atomic_output.h"
#include "scene/demo_scene.h"
#include "scene/image_io.h"
#include "scene/render_session.h"
#include "scene_names.h"

namespace vorlen::cli {

// Renders through the same RenderPlan path as an ordinary render: the plan names frames and
// output, the host holds the scene. renderFrames receives only those two, so the scene has to be
// loaded into the host before it is called.
int runDemo(const DemoOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const Scene scene = demoScene();
    // An empty folder would turn the patterns below into paths at the filesystem root, such as
    // "/demo.####.png".
    const std::string folder = options.outputDir.empty() ? std::string(".") : options.outputDir;

    RenderPlan plan;
    plan.frames = frameSpan(0, scene.durationFrames - 1);
    plan.output = folder + "/demo.####.png";
    plan.jobs = options.jobs;
    plan.jobsChosen = options.jobsChosen;
    plan.quiet = options.quiet;

    checkRenderPlan(plan);  // before the banner: a bad option prints nothing on stdout
    host::HostPtr host = openModule(options.modulePath);
    loadSceneIntoHost(*host, scene);
    if (!options.quiet)
        std::printf("rendering the demo: %d frames at %dx%d on %d thread%s\n",
                    static_cast<int>(plan.frames.size()), scene.width, scene.height, plan.jobs,
                    plan.jobs == 1 ? "" : "s");
    const std::vector<std::string> files = renderFrames(*host, plan);

    std::vector<std::string> sheetFrames;
    // Takes the last frame of each sixth: 60 files give indices 9, 19, 29, 39, 49 and 59. With
    // fewer than six files the unsigned subtraction can wrap to a huge value, and std::min then
    // picks the last file.
    for (size_t i = 1; i <= 6; ++i)
        sheetFrames.push_back(files[std::min(files.size() - 1, i * files.size() / 6 - 1)]);
    const std::string sheet = folder + "/contact_sheet.png";
    writeAtomically(sheet, [&](const std::string& temp) { writeContactSheet(sheetFrames, temp, 3, 320); });

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("demo frames:   %s (%zu frames, %.1f s)\n", plan.output.c_str(), files.size(), seconds);
    std::printf("contact sheet: %s\n", sheet.c_str());
    return 0;
}

}  // namespace vorlen::cli
