// vorlen render: an image, an image sequence or a scene file through the effect.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "commands.h"
#include "existing_frames.h"
#include "frame_chunk.h"
#include "frame_range.h"
#include "scene/audio_settings.h"
#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/output_paths.h"
#include "scene/presets.h"
#include "scene/render_session.h"
#include "scene/scene.h"
#include "scene/sequence_pattern.h"
#include "scene/video_files.h"
#include "scene/video_input.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

bool isSceneFile(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".json";
}

// An image or a sequence becomes the layer the effect is applied to, in a composition of its size.
Scene sceneFromImages(const RenderOptions& options) {
    Scene scene;
    setFrameRate(scene, options.fps.value_or(30.0));
    SceneLayer layer;
    layer.path = options.input;
    ImageInfo first;  // the header alone: the layer's pixels are read once, by loadSceneIntoHost
    if (!hasFramePattern(options.input) && isVideoPath(options.input)) {
        if (options.duration)
            throw InputError("--duration applies to still images; a video lasts its frames");
        const VideoInfo info = useVideoTiming(scene, options.input, options.fps);
        layer.kind = SourceKind::Video;
        scene.render.frames = "0-" + std::to_string(scene.durationFrames - 1);
        first.width = info.width;
        first.height = info.height;
    } else if (hasFramePattern(options.input)) {
        const std::vector<SequenceFile> files = findSequenceFiles(options.input);
        first = readImageInfo(files.front().path);
        layer.kind = SourceKind::Sequence;
        // The composition starts at the sequence's first number; frames and outputs keep its numbers.
        scene.firstFrame = files.front().frame;
        scene.durationFrames = static_cast<A_long>(files.back().frame - files.front().frame + 1);
        if (options.duration)
            throw InputError("--duration applies to still images; a sequence lasts its frames");
        scene.render.frames = std::to_string(files.front().frame) + "-" + std::to_string(files.back().frame);
    } else {
        if (std::filesystem::is_directory(options.input))
            throw InputError(options.input + " is a folder, not an image or a scene file");
        first = readImageInfo(options.input);
        layer.kind = SourceKind::Image;
        scene.durationFrames = durationFrames(scene, options.duration.value_or(10.0), "--duration");
        scene.render.frames.emplace(1, '0');
    }
    scene.width = first.width;
    scene.height = first.height;
    layer.name = std::filesystem::path(options.input).stem().string();
    if (layer.name.empty()) layer.name = "Layer";
    scene.effectLayer = layer.name;
    scene.layers.push_back(std::move(layer));
    return scene;
}

Scene sceneFor(const RenderOptions& options) {
    if (!isSceneFile(options.input)) {
        if (options.fps && !(*options.fps >= 1.0 && *options.fps <= 1000.0))
            throw InputError("--fps must be from 1 to 1000");
        Scene scene = sceneFromImages(options);
        checkFrameTime(scene, scene.durationFrames, options.input);  // a long sequence at 29.97 fps
        return scene;
    }
    if (options.fps) throw InputError("--fps applies to image inputs; a scene sets comp.fps");
    if (options.duration) throw InputError("--duration applies to image inputs; a scene sets comp.duration");
    Scene scene = loadScene(options.input);
    if (!scene.render.frames) scene.render.frames = "0-" + std::to_string(scene.durationFrames - 1);
    return scene;
}

// Every file the render reads: the input and each layer's images.
std::vector<std::string> inputFiles(const RenderOptions& options, const Scene& scene) {
    std::vector<std::string> inputs = sceneInputFiles(scene);
    inputs.push_back(options.input);
    return inputs;
}

// Leaves out the frames whose outputs a previous run already wrote; returns how many.
size_t dropFramesOnDisk(const host::Host& host, RenderPlan& plan) {
    const PF_RationalScale scale{1, static_cast<A_u_long>(plan.downsample)};
    int32_t width = 0, height = 0;
    host::outputSize(host, scale, scale, width, height);
    const size_t listed = plan.frames.size();
    plan.frames = framesNotOnDisk(plan, width, height);
    return listed - plan.frames.size();
}

// Layer frames decoded on demand are kept up to this many bytes: by default enough for the frames
// a 1080p plate's live particles were born on, within what the machine allows for layers.
uint64_t frameCacheBytes(const RenderOptions& options) {
    constexpr int64_t kMaxMb = int64_t{1} << 20;
    if (options.frameCacheMb) {
        if (*options.frameCacheMb < 0 || *options.frameCacheMb > kMaxMb)
            throw InputError("--frame-cache must be from 0 to " + std::to_string(kMaxMb) + " MiB");
        return static_cast<uint64_t>(*options.frameCacheMb) << 20;
    }
    return std::min<uint64_t>(host::kDefaultFrameCacheBytes, memoryBudgetBytes() / 2);
}

// The file whose audio a video output copies: the input when it is a video, else a scene's one
// video layer the effect is on.
std::string videoAudioSource(const Scene& scene, const std::string& input) {
    if (!hasFramePattern(input) && isVideoPath(input)) return input;
    for (const SceneLayer& layer : scene.layers)
        if (layer.kind == SourceKind::Video && layer.name == scene.effectLayer) return layer.path;
    return {};
}

// --audio and its drives join (or replace the file of) the scene's "audio".
void applyAudioOptions(const RenderOptions& options, Scene& scene) {
    const bool any =
        options.audio || !options.drives.empty() || options.band || options.attack || options.release;
    if (!any) return;
    SceneAudio audio = scene.audio.value_or(SceneAudio{});
    if (options.audio) audio.file = *options.audio;
    for (const std::string& drive : options.drives) audio.drives.push_back(parseDriveOption(drive));
    if (options.band) audio.band = parseAudioBand(*options.band, "--band");
    if (options.attack) audio.attack = checkedSmoothing(*options.attack, "--attack");
    if (options.release) audio.release = checkedSmoothing(*options.release, "--release");
    if (audio.file.empty()) throw InputError("--drive, --band, --attack and --release need --audio FILE");
    if (audio.drives.empty())
        throw InputError("--audio needs a --drive \"NAME=MIN:MAX\" to say what it moves");
    scene.audio = std::move(audio);
}

std::string skippedNote(size_t skipped) {
    return skipped ? ", skipped " + std::to_string(skipped) + " already there" : std::string();
}

// "2 jobs x 1 thread": what the render ran on, as the user checks it against the CPUs it may use.
std::string useNote(const RenderUse& use) {
    const auto count = [](int n, const char* word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    return count(use.jobs, "job") + " x " + count(use.threads, "thread");
}

}  // namespace

int runRender(const RenderOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    Scene scene = sceneFor(options);
    if (options.preset) {
        const std::vector<Preset> presets = loadPresets();
        const Preset& preset = findPreset(presets, *options.preset);
        scene.params.insert(scene.params.end(), preset.params.begin(), preset.params.end());
    }
    for (const std::string& assignment : options.sets) scene.params.push_back(parseSetOption(assignment));
    applyAudioOptions(options, scene);

    RenderPlan plan;
    plan.frames = parseFrameList(options.frames.value_or(*scene.render.frames));
    plan.firstFrame = scene.firstFrame;
    plan.depth = options.depth.value_or(scene.render.depth.value_or(8));
    plan.downsample = options.downsample.value_or(scene.render.downsample.value_or(1));
    plan.output = options.output.value_or(scene.render.output.value_or(""));
    plan.particles = options.particles;
    plan.crf = options.crf;
    plan.particlesOnly = options.particlesOnly;
    if (isVideoPath(plan.output)) {
        // One file holds every frame: it cannot be shared out among tasks, nor resumed.
        if (options.chunk)
            throw InputError("--chunk shares frames out among tasks that each write their own files; -o " +
                             plan.output + " is one video: render image files per chunk, then join them");
        if (options.skipExisting)
            throw InputError("--skip-existing keeps frames already written as image files; -o " +
                             plan.output + " is one video, always written whole");
        plan.audioFrom = videoAudioSource(scene, options.input);
    } else if (options.particlesOnly) {
        throw InputError("--particles-only applies to .mp4 outputs, which have no alpha; images keep it");
    }
    plan.drawList = options.drawList;
    plan.jobs = options.jobs;
    if (options.threads && (*options.threads < 1 || *options.threads > 256))
        throw InputError("--threads must be from 1 to 256");
    plan.threads = options.threads.value_or(0);
    plan.jobsChosen = options.jobsChosen;
    plan.quiet = options.quiet;
    const std::optional<FrameChunk> chunk =
        options.chunk ? std::optional<FrameChunk>(parseFrameChunk(*options.chunk)) : std::nullopt;
    // On the whole list: every task of a chunked render writes the same patterns.
    checkRenderJob(scene, plan, inputFiles(options, scene), options.frames ? "--frames" : "render.frames");
    prepareOutputs(plan);
    const size_t listed = plan.frames.size();
    if (chunk) plan.frames = framesOfChunk(plan.frames, *chunk);

    const uint64_t cacheBytes = frameCacheBytes(options);
    host::HostPtr host = openModule(options.modulePath);
    host::setFrameCacheBytes(*host, cacheBytes);
    loadSceneIntoHost(*host, scene);
    if (plan.frames.empty()) {
        // More tasks than frames: the surplus tasks have nothing to do, which is not a failure.
        if (!options.quiet)
            std::printf("chunk %s holds none of the %zu frames: nothing to render\n", options.chunk->c_str(),
                        listed);
        return 0;
    }
    const size_t skipped = options.skipExisting ? dropFramesOnDisk(*host, plan) : 0;
    if (plan.frames.empty()) {
        if (!options.quiet) std::printf("skipped %zu frames already there: nothing to render\n", skipped);
        return 0;
    }
    RenderUse use;
    const std::vector<std::string> files = renderFrames(*host, plan, &use);

    if (!options.quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string ranOn = useNote(use);
        if (files.size() == 1)
            std::printf("rendered %s%s (%s, %.1f s)\n", files.front().c_str(), skippedNote(skipped).c_str(),
                        ranOn.c_str(), seconds);
        else
            std::printf("rendered %zu frames to %s%s (%s, %.1f s)\n", files.size(), plan.output.c_str(),
                        skippedNote(skipped).c_str(), ranOn.c_str(), seconds);
    }
    return 0;
}

}  // namespace vorlen::cli
