#include "scene/render_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "host/usable_cpus.h"
#include "pipeline/frame_capture.h"
#include "scene/atomic_output.h"
#include "scene/audio_drive.h"
#include "scene/builtin_sources.h"
#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/layer_sources.h"
#include "scene/memory_budget.h"
#include "scene/output_paths.h"
#include "scene/param_catalog.h"
#include "scene/particle_export.h"
#include "scene/progress.h"
#include "scene/scene_values.h"
#include "scene/sequence_pattern.h"
#include "scene/text.h"
#include "scene/video_files.h"
#include "scene/video_input.h"
#include "scene/video_render.h"
#include "scene/write_behind.h"

namespace vorlen::scene {
namespace {

// Frames map to time by their number; a missing one holds the frame before it.
void warnAboutGaps(const std::string& pattern, const std::vector<SequenceFile>& files) {
    // Compares neighbours, so files must be in rising frame order. Frames 1, 2, 5 and 9 give the
    // text "3-4, 6-8" and a count of 5.
    std::string gaps;
    int count = 0, ranges = 0;
    for (size_t i = 1; i < files.size(); ++i) {
        const int from = files[i - 1].frame + 1, to = files[i].frame - 1;
        if (from > to) continue;
        // Six ranges are spelled out and the seventh becomes ", ..."; later ones only add to
        // count, which still covers every missing frame.
        if (++ranges <= 6) {
            if (!gaps.empty()) gaps.append(", ");
            gaps.append(std::to_string(from));
            if (from != to) gaps.append(1, '-').append(std::to_string(to));
        } else if (ranges == 7) {
            gaps.append(", ...");
        }
        count += to - from + 1;
    }
    if (count > 0)
        std::fprintf(stderr, "vorlen: warning: %s lacks frame%s %s: each gap holds the frame before it\n",
                     printableText(pattern).c_str(), count == 1 ? "" : "s", gaps.c_str());
}

// A layer's size and the memory its pixels take, from file headers alone.
struct LayerCost {
    int32_t width = 0, height = 0;
    A_long frames = 1;   // sequences: the file count
    uint64_t bytes = 0;  // a frame as loaded (and as resized, when `size` differs): frames of image
                         // files are decoded one at a time, into the host's bounded frame cache
    std::shared_ptr<const ImageFrames> files;  // image and sequence layers: their files' headers
    std::shared_ptr<VideoReader> video;        // video layers: the file's frame list
};

LayerCost layerCost(const SceneLayer& layer) {
    LayerCost cost;
    if (layer.kind == SourceKind::Image)
        cost.files = std::make_shared<const ImageFrames>(openImageFile(layer.path));
    if (layer.kind == SourceKind::Sequence)
        cost.files = std::make_shared<const ImageFrames>(openImageSequence(layer.path));
    if (layer.kind == SourceKind::Video) {
        cost.video = openVideo(layer.path);
        cost.width = videoInfo(*cost.video).width;
        cost.height = videoInfo(*cost.video).height;
        cost.frames = static_cast<A_long>(videoInfo(*cost.video).frames);
        cost.bytes = loadedImageBytes(cost.width, cost.height);
    }
    if (cost.files) {
        cost.width = cost.files->width;
        cost.height = cost.files->height;
        cost.frames = static_cast<A_long>(cost.files->files.size());
        cost.bytes = loadedImageBytes(cost.width, cost.height);
    }
    if (layer.kind == SourceKind::Solid || layer.kind == SourceKind::Code ||
        layer.kind == SourceKind::Builtin) {
        cost.width = layer.width;
        cost.height = layer.height;
    }
    if (layer.size) {
        cost.width = (*layer.size)[0];
        cost.height = (*layer.size)[1];
    }
    if (layer.kind != SourceKind::Code) {
        checkImageSize("layer '" + layer.name + "' is", cost.width, cost.height);
        if (layer.kind == SourceKind::Solid || layer.kind == SourceKind::Builtin || layer.size)
            cost.bytes += loadedImageBytes(cost.width, cost.height);
    }
    return cost;
}

host::Layer materializeLayer(const SceneLayer& layer, int32_t id, const Scene& scene, const LayerCost& cost) {
    host::Layer out;
    switch (layer.kind) {
        case SourceKind::Image:
        case SourceKind::Sequence:
            if (layer.kind == SourceKind::Sequence) warnAboutGaps(layer.path, cost.files->files);
            out = imageFramesLayer(id, layer.name, cost.files, layer.size, layer.kind == SourceKind::Sequence,
                                   scene.timeScale, scene.timeStep);
            break;
        case SourceKind::Video:
            out = videoLayer(id, layer.name, cost.video, layer.size);
            break;
        case SourceKind::Solid: {
            const int32_t w = layer.size ? (*layer.size)[0] : layer.width;
            const int32_t h = layer.size ? (*layer.size)[1] : layer.height;
            out = host::solidLayer(id, layer.name, w, h, layer.color);
            break;
        }
        case SourceKind::Code:
            // A scene's code layer is a function of time alone.
            out = host::codeLayer(id, layer.name, layer.width, layer.height, layer.pixels, true);
            break;
        case SourceKind::Builtin:
            out = builtinLayer(id, layer);
            break;
    }
    return out;
}

// Two keys of one origin naming the same parameter ("17" and "Birth Rate") would leave the
// winner to the order keys are read in. A later origin (--set over the scene) overrides.
void checkEachParamNamedOnce(const std::vector<ParamInfo>& catalog,
                             const std::vector<ParamSetting>& settings) {
    // Keyed by origin and parameter id, holding the key as first written. A preset and a later
    // --set may therefore name the same parameter without a clash.
    std::map<std::pair<std::string, int32_t>, std::string> named;
    for (const ParamSetting& setting : settings) {
        const ParamInfo* param = nullptr;
        try {
            param = &resolveParamKey(catalog, setting.key);
        } catch (const InputError&) {
            continue;  // reported with its origin when applied
        }
        // emplace leaves an existing entry alone, so on a clash first->second is still the earlier
        // spelling, and the message can quote both.
        const auto [first, fresh] = named.emplace(std::pair{setting.origin, param->id}, setting.key);
        if (!fresh)
            throw InputError(setting.origin + ": '" + first->second + "' and '" + setting.key +
                             "' both set parameter " + std::to_string(param->id) + " (" + param->name + ")");
    }
}

// A layer the effect never sees: its size and length without its pixels.
host::Layer layerShell(const SceneLayer& layer, int32_t id, const LayerCost& cost, const Scene& scene) {
    host::Layer out{id,    layer.name, cost.width, cost.height, {0, 0}, {},
                    false, nullptr,    nullptr,    {},          nullptr};
    if (layer.kind == SourceKind::Video) {
        const VideoInfo& info = videoInfo(*cost.video);
        out.duration =
            A_Time{static_cast<A_long>(info.frames * info.rateDen), static_cast<A_u_long>(info.rateNum)};
    }
    if (layer.kind == SourceKind::Sequence) {
        // A sequence lasts its files; they must end within the host's ticks (checked in 64 bits).
        checkFrameTime(scene, static_cast<double>(cost.frames), "layer '" + layer.name + "'");
        out.duration =
            A_Time{cost.frames * std::max<A_long>(scene.timeStep, 1), std::max<A_u_long>(scene.timeScale, 1)};
    }
    return out;
}

// A scene's missing or unreadable layer file is reported with the scene and the layer that
// name it, so the user knows which entry to fix.
template <typename Work>
auto forLayer(const Scene& scene, size_t index, Work work) -> decltype(work()) {
    // A scene that came from no file has nothing to point to, so its errors pass unchanged.
    // Otherwise only InputError is rewrapped; a bad_alloc travels on to loadSceneIntoHost, which
    // words it differently.
    if (scene.file.empty()) return work();
    try {
        return work();
    } catch (const InputError& e) {
        throw InputError(scene.file + ": layers[" + std::to_string(index) + "] '" + scene.layers[index].name +
                         "': " + e.what());
    }
}

void checkLayerMemory(uint64_t bytes) {
    const uint64_t budget = memoryBudgetBytes();
    if (bytes > budget)
        throw InputError("the layers the effect uses take " + byteText(bytes) +
                         " once loaded; this machine allows " + byteText(budget) + " (half its memory)");
}

// Reads the Linux link to the running binary, so the module is found beside the program whatever
// the current folder is.
std::string executableFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// A single frame needs no pattern. For several, the first test singles out paths such as
// "out_####/a.png", whose marks sit in a folder name, to give a clearer message than the general
// one below.
void checkPatternFor(const std::string& what, const std::string& path, size_t frameCount) {
    if (frameCount > 1 && !hasFramePattern(path) && path.find_last_of('/') != std::string::npos &&
        path.find_first_of("#%") < path.find_last_of('/'))
        throw InputError(what + " '" + path +
                         "': the frame pattern (#### or %04d) must be in the file name, " +
                         "not in a folder name");
    if (frameCount > 1 && !hasFramePattern(path))
        throw InputError(what + " '" + path + "' names one file for " + std::to_string(frameCount) +
                         " frames: add a frame pattern such as #### or %04d");
}

}  // namespace

std::string programLibraryPath(const std::string& fileName) {
    const std::string folder = executableFolder();
    for (const std::string& candidate :
         {folder + "/" + fileName, folder + "/../" + fileName, folder + "/../lib/vorlen/" + fileName})
        if (std::filesystem::exists(candidate))
            return std::filesystem::path(candidate).lexically_normal().string();
    return folder + "/" + fileName;
}

std::string defaultModulePath() { return programLibraryPath(VORLEN_MODULE_FILE_NAME); }

host::HostPtr openModule(const std::string& modulePath) {
    std::error_code ec;
    // Only a definite "not found" gets this short message; other kinds of path go on to
    // checkRegularFile.
    if (std::filesystem::status(modulePath, ec).type() == std::filesystem::file_type::not_found)
        throw InputError("effect module not found: " + modulePath);
    checkRegularFile(modulePath, "an effect module");
    // dlopen looks a bare name up in the library path, not in the current folder as users mean.
    const std::string file = modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
    std::string error;
    host::HostPtr h = host::openHost(file, {}, &error);
    if (!h) throw InputError("cannot load the effect module " + modulePath + ": " + error);
    return h;
}

void loadSceneIntoHost(host::Host& h, const Scene& scene) {
    host::Composition& comp = host::composition(h);
    comp.width = scene.width;
    comp.height = scene.height;
    comp.timeScale = scene.timeScale;
    comp.timeStep = scene.timeStep;
    comp.durationFrames = scene.durationFrames;
    comp.layers.clear();
    // Every layer starts as a shell (headers only) so that the parameters can name it; only the
    // layers the effect can see are loaded, once their total is known to fit in memory.
    LayerIds ids;
    std::vector<LayerCost> costs;
    for (size_t i = 0; i < scene.layers.size(); ++i) {
        const int32_t id = static_cast<int32_t>(i + 1);
        costs.push_back(forLayer(scene, i, [&] { return layerCost(scene.layers[i]); }));
        comp.layers.push_back(layerShell(scene.layers[i], id, costs.back(), scene));
        ids[scene.layers[i].name] = id;
    }
    comp.camera = scene.camera;
    const auto effectLayer = ids.find(scene.effectLayer);
    if (effectLayer == ids.end())
        throw InputError("effect.layer: no layer named '" + scene.effectLayer + "'");
    comp.effectLayerId = effectLayer->second;

    const std::vector<ParamInfo> catalog = paramCatalog(h);
    checkEachParamNamedOnce(catalog, scene.params);
    for (const ParamSetting& setting : scene.params) applyParamSetting(h, catalog, ids, setting);
    applyAudioDrives(h, catalog, ids, scene);

    const std::vector<int32_t> used = host::layersReferenced(h);
    const auto isUsed = [&](size_t i) {
        return std::binary_search(used.begin(), used.end(), static_cast<int32_t>(i + 1));
    };
    uint64_t bytes = 0;
    for (size_t i = 0; i < scene.layers.size(); ++i)
        if (isUsed(i)) bytes += costs[i].bytes;
    checkLayerMemory(bytes);
    try {
        for (size_t i = 0; i < scene.layers.size(); ++i) {
            if (!isUsed(i)) continue;
            comp.layers[i] = forLayer(scene, i, [&] {
                return materializeLayer(scene.layers[i], static_cast<int32_t>(i + 1), scene, costs[i]);
            });
        }
    } catch (const std::bad_alloc&) {
        throw InputError("out of memory loading the layers the effect uses (" + byteText(bytes) + ")");
    }
    for (size_t i = 0; i < scene.layers.size(); ++i)
        if (const std::optional<double>& seconds = scene.layers[i].durationSeconds)
            comp.layers[i].duration = {static_cast<A_long>(std::lround(*seconds * scene.timeScale)),
                                       scene.timeScale};
}

std::vector<std::string> sceneInputFiles(const Scene& scene) {
    std::vector<std::string> inputs;
    if (!scene.file.empty()) inputs.push_back(scene.file);
    if (scene.audio) inputs.push_back(scene.audio->file);
    for (const SceneLayer& layer : scene.layers) {
        if (layer.kind == SourceKind::Image || layer.kind == SourceKind::Video) inputs.push_back(layer.path);
        if (layer.kind == SourceKind::Sequence) try {
                for (const SequenceFile& file : findSequenceFiles(layer.path)) inputs.push_back(file.path);
            } catch (const InputError&) {
            }
    }
    return inputs;
}

void checkRenderPlan(const RenderPlan& plan) {
    if (plan.frames.empty()) throw InputError("no frames to render");
    for (int frame : plan.frames)
        if (frame < plan.firstFrame)
            throw InputError("frame " + std::to_string(frame) + " comes before the sequence's first frame, " +
                             std::to_string(plan.firstFrame));
    if (plan.depth != 8 && plan.depth != 16 && plan.depth != 32)
        throw InputError("--depth must be 8, 16 or 32");
    if (plan.downsample < 1 || plan.downsample > 64) throw InputError("--downsample must be from 1 to 64");
    if (plan.jobs < 1 || plan.jobs > 256) throw InputError("-j must be from 1 to 256");
    if (plan.threads < 0 || plan.threads > 256) throw InputError("--threads must be from 1 to 256");
    if (plan.output.empty()) throw InputError("no output: give -o PATTERN (or render.output in the scene)");
    if (isVideoPath(plan.output)) {
        checkVideoPlan(plan);
    } else {
        checkWritableFormat(plan.output);
        checkPatternFor("-o", plan.output, plan.frames.size());
        if (plan.crf) throw InputError("--crf sets a video's quality (.mp4, .webm); -o names images");
    }
    if (plan.particles) {
        checkParticleFormat(*plan.particles);
        checkPatternFor("--particles", *plan.particles, plan.frames.size());
    }
    if (plan.drawList) {
        if (std::filesystem::path(*plan.drawList).extension() != ".csv")
            throw InputError("--draw-list '" + *plan.drawList + "' must end in .csv");
        checkPatternFor("--draw-list", *plan.drawList, plan.frames.size());
    }
}

// Both ends are included: 3 to 7 gives five frames. The range test comes first so that last -
// first cannot overflow and the list is never reserved for an absurd length.
std::vector<int> checkedFrameSpan(int64_t first, int64_t last, const std::string& where) {
    if (first < 0 || first > kMaxFrameNumber || last < 0 || last > kMaxFrameNumber)
        throw InputError(where + ": frames run from 0 to " + std::to_string(kMaxFrameNumber) + ", not " +
                         std::to_string(first) + " to " + std::to_string(last));
    if (last < first)
        throw InputError(where + ": no frames from " + std::to_string(first) + " to " + std::to_string(last));
    if (static_cast<uint64_t>(last - first) + 1 > kMaxFramesPerRender)
        throw InputError(where + ": more than " + std::to_string(kMaxFramesPerRender) +
                         " frames in one render");
    std::vector<int> frames;
    frames.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t f = first; f <= last; ++f) frames.push_back(static_cast<int>(f));
    return frames;
}

void checkRenderJob(const Scene& scene, const RenderPlan& plan, const std::vector<std::string>& inputs,
                    const std::string& framesWhere) {
    // Must run first: it rejects an empty frame list, for which max_element would return an end
    // iterator that may not be dereferenced.
    checkRenderPlan(plan);
    // Time is counted from firstFrame: for frames 101 to 150 with firstFrame 101, the latest
    // composition frame is 49.
    checkFrameTime(scene, *std::max_element(plan.frames.begin(), plan.frames.end()) - plan.firstFrame,
                   framesWhere);
    std::vector<OutputPattern> outputs{{"-o", plan.output}};
    if (plan.particles) outputs.push_back({"--particles", *plan.particles});
    if (plan.drawList) outputs.push_back({"--draw-list", *plan.drawList});
    checkOutputPatternsSpareInputs(outputs, plan.frames, inputs);
}

// Needs a non-empty plan, which checkRenderPlan ensures. Running it before the first render makes
// a bad folder or an overlong name fail before any frame has cost time.
void prepareOutputs(const RenderPlan& plan) {
    const int frame = plan.frames.front();
    // The largest number makes the longest name (a pattern pads to a width, not beyond it).
    const int last = *std::max_element(plan.frames.begin(), plan.frames.end());
    prepareOutputFolder("-o", framePath(plan.output, frame));
    checkFileNameLength("-o", framePath(plan.output, last));
    if (plan.particles) {
        prepareOutputFolder("--particles", framePath(*plan.particles, frame));
        checkFileNameLength("--particles", framePath(*plan.particles, last));
    }
    if (plan.drawList) {
        prepareOutputFolder("--draw-list", framePath(*plan.drawList, frame));
        checkFileNameLength("--draw-list", framePath(*plan.drawList, last));
    }
}

// With 8 GiB allowed and 1 GiB per frame, 8 jobs fit. If 16 are wanted, an automatic count drops
// to 8, while a count the user chose is refused with an explanation.
int jobsThatFit(const RenderPlan& plan, int32_t width, int32_t height, uint64_t budget) {
    const uint64_t each = std::max<uint64_t>(renderJobBytes(width, height, plan.depth), 1);
    // The cap keeps the cast to int in range and matches the largest -j that checkRenderPlan
    // accepts.
    const int fit = static_cast<int>(std::min<uint64_t>(budget / each, 256));
    // Never more jobs than frames run, so only those count.
    const int wanted =
        plan.frames.empty() ? plan.jobs : std::min(plan.jobs, static_cast<int>(plan.frames.size()));
    if (wanted <= fit) return wanted;
    // An automatic count never falls below 1, so a frame larger than the budget is still
    // attempted.
    if (!plan.jobsChosen) return std::max(fit, 1);
    throw InputError(
        "-j " + std::to_string(plan.jobs) + " renders " + std::to_string(wanted) + " frames at once, " +
        byteText(each) + " each at " + std::to_string(width) + " x " + std::to_string(height) + " and " +
        std::to_string(plan.depth) + " bits, " + byteText(each * static_cast<uint64_t>(wanted)) +
        " in all; this machine allows " + byteText(budget) +
        (fit >= 1 ? ": use -j " + std::to_string(fit) + " or fewer" : "") +
        (fit < 1 ? ": even one frame does not fit (try a larger --downsample or a lower --depth)" : ""));
}

int frameThreads(int requested, int jobs) {
    if (requested > 0) return requested;
    return std::max(1, host::usableCpus() / std::max(jobs, 1));
}

std::vector<std::string> renderFrames(host::Host& h, const RenderPlan& plan, RenderUse* use) {
    checkRenderPlan(plan);
    prepareOutputs(plan);
    const bool capture = plan.particles || plan.drawList;
    if (capture && !host::captureAvailable(h))
        throw InputError("this effect module cannot export particle data");
    int32_t width = 0, height = 0;
    const PF_RationalScale scale{1, static_cast<A_u_long>(plan.downsample)};
    host::outputSize(h, scale, scale, width, height);
    const int jobs = jobsThatFit(plan, width, height, memoryBudgetBytes());

    std::vector<std::string> written(plan.frames.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;  // guards progress and firstError
    std::string firstError;
    Progress progress = startProgress(static_cast<int>(plan.frames.size()), plan.quiet);

    const int threads = std::min<int>(jobs, static_cast<int>(plan.frames.size()));
    host::setRenderThreads(h, frameThreads(plan.threads, threads));
    if (use) *use = {threads, host::renderThreads(h)};
    // A video output is one file that every frame goes into, in order.
    const std::unique_ptr<OrderedVideo> video =
        isVideoPath(plan.output) ? openOrderedVideo(h, plan, width, height) : nullptr;

    // A frame rendered and not yet written: its output world and what the capture recorded.
    struct RenderedFrame {
        size_t slot = 0;
        host::RenderResult result;
        FrameCaptureData data;
    };
    const auto renderOne = [&](size_t slot) {
        auto rendered = std::make_shared<RenderedFrame>();
        rendered->slot = slot;
        const int frame = plan.frames[slot];
        const VorlenFrameCapture captureHooks = captureInto(rendered->data);
        host::RenderRequest request;
        request.frame = frame - plan.firstFrame;
        request.depth = plan.depth;
        request.downsampleX = request.downsampleY = {1, static_cast<A_u_long>(plan.downsample)};
        request.capture = capture ? &captureHooks : nullptr;
        request.readBack = false;  // written straight from the output world, row by row
        // The module writes every pixel of its output, so a recycled buffer needs no clearing.
        request.clearOutput = false;
        rendered->result = host::render(h, request);
        if (rendered->result.err != PF_Err_NONE)
            throw InputError("the effect failed frame " + std::to_string(frame) + " (error " +
                             std::to_string(rendered->result.err) + ")");
        return rendered;
    };
    // The encoder's strips go to the render threads, beside the next frame's drawing.
    const SpreadWork onRenderThreads = [&h](int32_t count, const std::function<void(int32_t)>& piece) {
        host::forEachOnRenderThreads(h, count, piece);
    };
    const auto writeOne = [&](const RenderedFrame& rendered) {
        const int frame = plan.frames[rendered.slot];
        // The frame's files come from this one render: none replaces an older file until all are
        // written, and the image (the file --skip-existing looks at first) is renamed last.
        OutputSet files;
        if (video)
            writeInOrder(*video, h, plan, rendered.slot, host::outputRows(rendered.result));
        else
            files.write(framePath(plan.output, frame), [&](const std::string& temp) {
                writeImage(temp, host::outputRows(rendered.result), plan.depth, onRenderThreads);
            });
        if (plan.particles)
            files.write(framePath(*plan.particles, frame), [&](const std::string& temp) {
                writeBytes(temp,
                           particlesFile(framePath(*plan.particles, frame), rendered.data.particles, frame));
            });
        if (plan.drawList)
            files.write(framePath(*plan.drawList, frame), [&](const std::string& temp) {
                writeBytes(temp, drawItemsCsv(rendered.data.drawItems));
            });
        files.commit();
        written[rendered.slot] = framePath(plan.output, frame);
    };
    const auto fail = [&](const std::exception& e) {
        std::lock_guard<std::mutex> guard(lock);
        if (!failed.exchange(true)) firstError = e.what();
        if (video) abandonVideo(*video);
    };
    const auto cancelled = [&] { return plan.cancel && plan.cancel->load(); };
    // Each job writes frame N behind it while it renders frame N + 1: at most one frame waits. Frames
    // of a video wait for their turn there, never in the render.
    auto worker = [&] {
        WriteBehind writer;
        for (size_t slot; !failed && !cancelled() && (slot = next++) < plan.frames.size();) {
            try {
                std::shared_ptr<RenderedFrame> rendered = renderOne(slot);
                writer.hand([&, rendered] {
                    try {
                        writeOne(*rendered);
                        // Written out: the output buffer serves a later frame.
                        host::recycleOutput(h, rendered->result);
                        std::lock_guard<std::mutex> guard(lock);
                        advanceProgress(progress);
                        if (plan.frameDone) plan.frameDone();
                    } catch (const std::exception& e) {
                        fail(e);
                    }
                });
            } catch (const std::exception& e) {
                fail(e);
            }
        }
        try {
            writer.finish();
        } catch (const std::exception& e) {
            fail(e);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    finishProgress(progress);
    if (failed) throw InputError(firstError);
    if (cancelled() && next < plan.frames.size()) throw RenderCancelled();  // frames were left out
    if (video) {
        video->writer->finish();
        return {plan.output};
    }
    return written;
}

}  // namespace vorlen::scene
