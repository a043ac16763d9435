#include "filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostkit/pixels.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/scene_values.h"

namespace vorlen::obs {
namespace {

using hostkit::ParamRole;

constexpr int32_t kEmitterLayerId = 2;
constexpr const char* kEmitterLayerName = "Emitter";

void applyValues(Filter& filter) {
    filter.parsed = hostkit::readSettingsText(filter.values.settings);
    hostkit::SettingsText text = filter.parsed;
    // The preset list names a preset; one named in Settings is the user's later word.
    if (!text.preset && !filter.values.preset.empty()) text.preset = filter.values.preset;
    std::vector<std::string> problems =
        hostkit::applyValues(*filter.host, filter.defaults, text, filter.values.values);
    if (filter.appliedEmitterWidth > 0) {
        try {
            scene::applyParamSetting(*filter.host, scene::paramCatalog(*filter.host),
                                     {{kEmitterLayerName, kEmitterLayerId}},
                                     {"Emitter Layer", kEmitterLayerName, "Emitter Source"});
        } catch (const scene::InputError& e) {
            problems.push_back(e.what());
        }
    }
    for (const std::string& line : problems) filter.report(line + " (ignored)");
    filter.keptBytesCap =
        hostkit::capBytes(hostkit::ownValue(filter.parsed, filter.values.values, ParamRole::MemoryCap));
    filter.simSum = {};
    filter.valuesChanged = false;
}

// The composition follows the incoming frame's size, OBS's frame rate and the emitter's size.
void setUpComposition(Filter& filter, int32_t width, int32_t height, double fps, int32_t emitterWidth,
                      int32_t emitterHeight) {
    if (filter.appliedRate == fps && filter.appliedWidth == width && filter.appliedHeight == height &&
        filter.appliedEmitterWidth == emitterWidth && filter.appliedEmitterHeight == emitterHeight)
        return;
    // Kept frames of another size or rate are not this clip's past.
    if (filter.appliedWidth != width || filter.appliedHeight != height || filter.appliedRate != fps)
        hostkit::clearHistory(*filter.history);
    if (filter.appliedEmitterWidth != emitterWidth || filter.appliedEmitterHeight != emitterHeight)
        hostkit::clearHistory(*filter.emitterHistory);
    hostkit::setUpComposition(*filter.host, width, height, fps, filter.history);
    if (emitterWidth > 0) {
        const std::shared_ptr<hostkit::FrameHistory> history = filter.emitterHistory;
        const double ticksPerFrame = static_cast<double>(host::composition(*filter.host).timeStep);
        const double ticksPerSecond = static_cast<double>(host::composition(*filter.host).timeScale);
        auto frames = [history, ticksPerFrame, ticksPerSecond](A_long time, A_u_long scale) {
            const double ticks = scale > 0 ? static_cast<double>(time) * ticksPerSecond / scale : 0.0;
            const auto frame = static_cast<int64_t>(std::floor(ticks / ticksPerFrame + 1e-9));
            return hostkit::nearestFrame(*history, frame);
        };
        host::composition(*filter.host)
            .layers.push_back(host::heldFramesLayer(kEmitterLayerId, kEmitterLayerName, emitterWidth,
                                                    emitterHeight, frames));
    }
    // The emitter layer comes and goes with the emitter source: the values name it or not.
    if ((filter.appliedEmitterWidth > 0) != (emitterWidth > 0)) filter.valuesChanged = true;
    filter.appliedRate = fps;
    filter.appliedWidth = width;
    filter.appliedHeight = height;
    filter.appliedEmitterWidth = emitterWidth;
    filter.appliedEmitterHeight = emitterHeight;
}

// `frame` as the frame kept at `last` when their pixels are the same (a still image, a scene at
// rest): the host converts each frame object once, so an unchanged source costs no conversion.
hostkit::FramePtr sameAsKept(hostkit::FrameHistory& history, int64_t last, const hostkit::FramePtr& frame) {
    if (last < 0 || !frame) return frame;
    const hostkit::FramePtr kept = hostkit::nearestFrame(history, last);
    if (kept && kept != frame && hostkit::samePixels(*kept, *frame)) return kept;
    return frame;
}

// The values, the composition and the kept frames as the frame `frame` needs them (under the mutex).
void admitFrame(Filter& filter, int64_t frame, double fps, const hostkit::FramePtr& input,
                const hostkit::FramePtr& emitter) {
    {
        std::lock_guard lock(filter.valuesMutex);
        if (filter.newValues) {
            filter.values = std::move(*filter.newValues);
            filter.newValues.reset();
            filter.valuesChanged = true;
            filter.failureReported = false;
        }
    }
    setUpComposition(filter, input->width, input->height, fps, emitter ? emitter->width : 0,
                     emitter ? emitter->height : 0);
    if (filter.valuesChanged) applyValues(filter);

    // A frame before the last one (a seek back in a file): the kept frames are of a later past.
    if (frame < filter.lastFrame) {
        hostkit::clearHistory(*filter.history);
        hostkit::clearHistory(*filter.emitterHistory);
    }
    hostkit::keepFrame(*filter.history, frame, sameAsKept(*filter.history, filter.lastFrame, input));
    if (emitter)
        hostkit::keepFrame(*filter.emitterHistory, frame, sameAsKept(*filter.emitterHistory, filter.lastFrame, emitter));
    filter.lastFrame = frame;
}

}  // namespace

int64_t frameAtTimestamp(LiveClock& clock, uint64_t timestampNs, double fps, bool* restarted) {
    *restarted = false;
    if (!clock.originNs || timestampNs < *clock.originNs) {
        *restarted = clock.originNs.has_value();
        clock.originNs = timestampNs;
    }
    return frameAtSeconds(static_cast<double>(timestampNs - *clock.originNs) * 1e-9, fps);
}

int64_t frameAtSeconds(double seconds, double fps) {
    if (!std::isfinite(seconds) || seconds <= 0 || !(fps > 0)) return 0;
    return std::llround(seconds * fps);
}

std::unique_ptr<Filter> makeFilter(const std::string& modulePath,
                                   std::function<void(const std::string&)> report, std::string* error) {
    std::string why;
    host::HostPtr h = host::openHost(modulePath, {}, &why);
    if (!h) {
        if (error) *error = "cannot load the effect module " + modulePath + ": " + why;
        return nullptr;
    }
    auto filter = std::make_unique<Filter>();
    filter->host = std::move(h);
    filter->defaults = hostkit::readDefaults(*filter->host);
    for (const hostkit::PluginParam& p : hostkit::pluginParams())
        filter->values.values.push_back(p.defaultValue);
    filter->report = std::move(report);
    return filter;
}

void setValues(Filter& filter, FilterValues values) {
    std::lock_guard lock(filter.valuesMutex);
    filter.newValues = std::move(values);
}

void forgetFrames(Filter& filter) {
    std::lock_guard lock(filter.mutex);
    filter.lastFrame = -1;
    hostkit::clearHistory(*filter.history);
    hostkit::clearHistory(*filter.emitterHistory);
}

void keepFrame(Filter& filter, int64_t frame, double fps, std::shared_ptr<const hostkit::Rgba8Frame> input,
               std::shared_ptr<const hostkit::Rgba8Frame> emitter) {
    std::lock_guard lock(filter.mutex);
    admitFrame(filter, frame, fps, input, emitter);
}

bool renderFrame(Filter& filter, int64_t frame, double fps, std::shared_ptr<const hostkit::Rgba8Frame> input,
                 std::shared_ptr<const hostkit::Rgba8Frame> emitter, std::vector<uint8_t>& out) {
    std::lock_guard lock(filter.mutex);
    admitFrame(filter, frame, fps, input, emitter);

    const hostkit::ClockAt clock = hostkit::clockAt(*filter.host, frame, fps, &filter.simSum);
    host::RenderRequest request;
    request.frame = static_cast<double>(frame);
    request.depth = 8;
    request.readBack = false;  // the output is read from its 8-bit world
    request.clearOutput = false;
    host::RenderResult result = host::render(*filter.host, request);

    hostkit::trimHistory(*filter.history, clock.oldestNeeded, filter.keptBytesCap, frame);
    if (emitter)
        hostkit::trimHistory(*filter.emitterHistory, clock.oldestNeeded, filter.keptBytesCap, frame);

    if (result.err != PF_Err_NONE || result.width != input->width || result.height != input->height) {
        if (!filter.failureReported)
            filter.report("the effect failed frame " + std::to_string(frame) + " (error " +
                          std::to_string(result.err) + "); the source passes through unchanged");
        filter.failureReported = true;
        host::recycleOutput(*filter.host, result);
        return false;
    }
    const bool particlesOnly =
        hostkit::ownValue(filter.parsed, filter.values.values, ParamRole::ParticlesOnly) >= 0.5;
    out.resize(static_cast<size_t>(input->width) * input->height * 4);
    hostkit::writeOutput(result, particlesOnly ? nullptr : input.get(),
                         reinterpret_cast<uint32_t*>(out.data()));
    host::recycleOutput(*filter.host, result);
    return true;
}

}  // namespace vorlen::obs
