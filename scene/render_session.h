// Rendering a scene through the reference host: the module is loaded, the scene becomes
// the host's composition and effect values, and frames are rendered (several at once)
// into image files and, when asked, particle files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "scene/scene.h"

namespace vorlen::scene {

// A library of ours as the program finds it: beside the program, one folder up (the build tree)
// or in ../lib/vorlen (installed); beside the program when it is in none of them.
std::string programLibraryPath(const std::string& fileName);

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

// The most frames one render may list (the largest frame number, kMaxFrameNumber, is in scene.h).
constexpr size_t kMaxFramesPerRender = 1'000'000;

// The frames `first` to `last` (inclusive), checked in 64 bits against the limits above, whatever
// numbers a front end was handed. `where` names them in messages. Throws InputError.
std::vector<int> checkedFrameSpan(int64_t first, int64_t last, const std::string& where);

// Set by a front end to stop a render at the next frame (a signal, a cancel button).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct RenderPlan {
    std::vector<int> frames;  // as the user numbers them (an image sequence's own numbers)
    int firstFrame = 0;       // the number of composition frame 0
    int depth = 8;
    int downsample = 1;
    std::string output;  // file or pattern
    std::optional<std::string> particles;
    std::optional<std::string> drawList;
    // A video output (-o clip.mov, video_output.h): its quality, the file whose audio it copies
    // (empty: none), and for .mp4 whether the particles go over black instead of the effect's layer.
    std::optional<int> crf;
    std::string audioFrom;
    bool particlesOnly = false;
    int jobs = 1;
    int threads = 0;  // threads for one frame; 0: the usable CPUs divided among the frames rendered at once
    bool jobsChosen = true;  // -j was given: refuse it when its frames do not fit in memory (else fewer run)
    bool quiet = false;
    // Called once per frame written (one call at a time, from any render thread): a front end's
    // own progress display.
    std::function<void()> frameDone;
    // When set and raised, no further frame starts; renderFrames throws RenderCancelled once the
    // frames under way are written (or dropped).
    CancelFlag cancel;
};

// Thrown by renderFrames when its plan's cancel flag was raised.
struct RenderCancelled : std::runtime_error {
    RenderCancelled() : std::runtime_error("the render was cancelled") {}
};

// How many frames of the plan may render at once: plan.jobs (at most one per frame) when they fit in memory
// beside each other (renderJobBytes each, within memoryBudgetBytes); fewer when the user did not choose -j;
// an InputError naming -j when the user did.
int jobsThatFit(const RenderPlan& plan, int32_t width, int32_t height, uint64_t budget);

// Checks the plan before anything renders: formats, patterns for several frames, depth,
// downsample and jobs in range. Throws InputError.
void checkRenderPlan(const RenderPlan& plan);

// Every check a front end makes before a render of `scene` starts, the same for all: the plan
// (checkRenderPlan), the time of every frame within the host's ticks (checkFrameTime), and no
// output on one of `inputs` (the scene's files: sceneInputFiles, and the file it came from) or on
// another output. `framesWhere` names the frame list in messages ("--frames"). Throws InputError.
void checkRenderJob(const Scene& scene, const RenderPlan& plan, const std::vector<std::string>& inputs,
                    const std::string& framesWhere);

// Makes and checks the folders the plan writes into (prepareOutputFolder). Throws InputError.
void prepareOutputs(const RenderPlan& plan);

// Threads for one frame: `requested` when given (above 0), else the usable CPUs divided among `jobs`.
int frameThreads(int requested, int jobs);

// What a render ran on: frames at once and the threads each frame was lent.
struct RenderUse {
    int jobs = 0;
    int threads = 0;
};

// Renders every frame of the plan; returns the image files written, in frame order. Each
// file appears under its name only when complete (writeAtomically). `use`, when given, is told
// the jobs and threads the render ran on.
// Throws InputError when the module fails a frame or a file cannot be written.
std::vector<std::string> renderFrames(host::Host& host, const RenderPlan& plan, RenderUse* use = nullptr);

}  // namespace vorlen::scene
