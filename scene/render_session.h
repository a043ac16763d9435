// Rendering a scene through the reference host: the module is loaded, the scene becomes
// the host's composition and effect values, and frames are rendered (several at once)
// into image files and, when asked, particle files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "scene/scene.h"

namespace vorlen::scene {

// The module next to the program (or one folder up, as in the build tree).
std::string defaultModulePath();

// Loads the module and sends global and params setup; throws InputError when it cannot.
host::HostPtr openModule(const std::string& modulePath);

// Makes the scene the host's composition and effect values. Reads every layer's image headers
// (every frame of a sequence), so a missing or unreadable file, or a frame of the wrong size, is
// reported here, before anything renders; pixels are decoded only when a render asks for them.
void loadSceneIntoHost(host::Host& host, const Scene& scene);

// Every file a render of the scene reads: the scene file (when it came from one) and each
// layer's images. A layer whose files cannot be listed is left out here; loading reports it.
std::vector<std::string> sceneInputFiles(const Scene& scene);

struct RenderPlan {
    std::vector<int> frames;  // as the user numbers them (an image sequence's own numbers)
    int firstFrame = 0;       // the number of composition frame 0
    int depth = 8;
    int downsample = 1;
    std::string output;  // file or pattern
    std::optional<std::string> particles;
    std::optional<std::string> drawList;
    int jobs = 1;
    int threads = 0;  // threads for one frame; 0: the cores divided among the frames rendered at once
    bool jobsChosen = true;  // -j was given: refuse it when its frames do not fit in memory (else fewer run)
    bool quiet = false;
    // Called once per frame written (one call at a time, from any render thread): a front end's
    // own progress display.
    std::function<void()> frameDone;
};

// How many frames of the plan may render at once: plan.jobs (at most one per frame) when they fit in memory
// beside each other (renderJobBytes each, within memoryBudgetBytes); fewer when the user did not choose -j;
// an InputError naming -j when the user did.
int jobsThatFit(const RenderPlan& plan, int32_t width, int32_t height, uint64_t budget);

// Checks the plan before anything renders: formats, patterns for several frames, depth,
// downsample and jobs in range. Throws InputError.
void checkRenderPlan(const RenderPlan& plan);

// Makes and checks the folders the plan writes into (prepareOutputFolder). Throws InputError.
void prepareOutputs(const RenderPlan& plan);

// Threads for one frame: `requested` when given (above 0), else the cores divided among `jobs`.
int frameThreads(int requested, int jobs);

// Renders every frame of the plan; returns the image files written, in frame order. Each
// file appears under its name only when complete (writeAtomically).
// Throws InputError when the module fails a frame or a file cannot be written.
std::vector<std::string> renderFrames(host::Host& host, const RenderPlan& plan);

}  // namespace vorlen::scene
