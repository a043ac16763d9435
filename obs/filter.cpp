#include "filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "hostkit/pixels.h"
#include "scene/audio_meter.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/scene_values.h"
#include "src/frame_data/param_ids.h"

namespace vorlen::obs {
namespace {

using hostkit::ParamRole;

constexpr int32_t kEmitterLayerId = 2;
constexpr const char* kEmitterLayerName = "Emitter";
constexpr int32_t kSpriteSourceLayerId = 3;
constexpr const char* kSpriteSourceLayerName = "Sprite Source";

// The "Audio Drive" as the effect takes it; none, with a problem, when it names no number the audio
// can drive. "Sim Scale" times the whole past (the clock sums it over every frame), which a live
// level known for the present only cannot give.
std::optional<DriveTarget> driveTarget(host::Host& h, const FilterValues& values,
                                       std::vector<std::string>& problems) {
    if (values.drive.empty()) return std::nullopt;
    try {
        const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(h);
        const scene::ParamInfo& param = scene::resolveParamKey(catalog, values.drive);
        if (param.id == ParamId_SimScale)
            throw scene::InputError("Audio Drive '" + values.drive +
                                    "': Sim Scale times the whole past and cannot follow live audio");
        const auto [low, high] = scene::drivableRange(param, "Audio Drive", values.drive);
        return DriveTarget{param.id, std::clamp(values.driveMin, low, high),
                           std::clamp(values.driveMax, low, high)};
    } catch (const scene::InputError& e) {
        problems.push_back(e.what());
    }
    return std::nullopt;
}

void applyValues(Filter& filter) {
    filter.parsed = hostkit::readSettingsText(filter.values.settings);
    hostkit::SettingsText text = filter.parsed;
    // The preset list names a preset; one named in Settings is the user's later word.
    if (!text.preset && !filter.values.preset.empty()) text.preset = filter.values.preset;
    std::vector<std::string> problems = filter.values.problems;
    const std::vector<std::string> applied =
        hostkit::applyValues(*filter.host, filter.defaults, text, filter.values.values);
    problems.insert(problems.end(), applied.begin(), applied.end());
    if (filter.appliedEmitterWidth > 0) {
        try {
            scene::applyParamSetting(*filter.host, scene::paramCatalog(*filter.host),
                                     {{kEmitterLayerName, kEmitterLayerId}},
                                     {"Emitter Layer", kEmitterLayerName, "Emitter Source"});
        } catch (const scene::InputError& e) {
            problems.push_back(e.what());
        }
    }
    if (filter.appliedSpriteWidth > 0) {
        const scene::LayerIds layers{{kSpriteSourceLayerName, kSpriteSourceLayerId}};
        for (const scene::ParamSetting& setting :
             {scene::ParamSetting{"Custom Layer", kSpriteSourceLayerName, "Sprite Source"},
              scene::ParamSetting{"Shape", "Layer", "Sprite Source"}}) {
            try {
                scene::applyParamSetting(*filter.host, scene::paramCatalog(*filter.host), layers, setting);
            } catch (const scene::InputError& e) {
                problems.push_back(e.what());
            }
        }
    }
    filter.drive = driveTarget(*filter.host, filter.values, problems);
    hostkit::reportValueProblems(filter.reports, problems);
    filter.keptBytesCap =
        hostkit::capBytes(hostkit::ownValue(filter.parsed, filter.values.values, ParamRole::MemoryCap));
    filter.simSum = {};
    filter.valuesChanged = false;
}

// The composition follows the incoming frame's size, OBS's frame rate and the emitter's size.
void setUpComposition(Filter& filter, int32_t width, int32_t height, double fps, int32_t emitterWidth,
                      int32_t emitterHeight, int32_t spriteWidth, int32_t spriteHeight) {
    if (filter.appliedRate == fps && filter.appliedWidth == width && filter.appliedHeight == height &&
        filter.appliedEmitterWidth == emitterWidth && filter.appliedEmitterHeight == emitterHeight &&
        filter.appliedSpriteWidth == spriteWidth && filter.appliedSpriteHeight == spriteHeight)
        return;
    // Kept frames of another size or rate are not this clip's past.
    if (filter.appliedWidth != width || filter.appliedHeight != height || filter.appliedRate != fps) {
        hostkit::clearHistory(*filter.history);
        filter.keptPast = {};
    }
    if (filter.appliedEmitterWidth != emitterWidth || filter.appliedEmitterHeight != emitterHeight)
        hostkit::clearHistory(*filter.emitterHistory);
    hostkit::setUpComposition(*filter.host, width, height, fps, filter.history);
    if (emitterWidth > 0) {
        host::Composition& comp = host::composition(*filter.host);
        comp.layers.push_back(hostkit::keptFramesLayer(kEmitterLayerId, kEmitterLayerName, emitterWidth,
                                                       emitterHeight, hostkit::timeBaseOf(comp),
                                                       filter.emitterHistory));
    }
    if (spriteWidth > 0) {
        host::Composition& comp = host::composition(*filter.host);
        comp.layers.push_back(hostkit::keptFramesLayer(kSpriteSourceLayerId, kSpriteSourceLayerName,
                                                       spriteWidth, spriteHeight, hostkit::timeBaseOf(comp),
                                                       filter.spriteHistory));
    }
    // So does the sprite layer with the sprite source.
    if ((filter.appliedSpriteWidth > 0) != (spriteWidth > 0)) filter.valuesChanged = true;
    filter.appliedSpriteWidth = spriteWidth;
    filter.appliedSpriteHeight = spriteHeight;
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
                const hostkit::FramePtr& emitter, const hostkit::FramePtr& sprite = nullptr) {
    {
        std::lock_guard lock(filter.valuesMutex);
        if (filter.newValues) {
            filter.values = std::move(*filter.newValues);
            filter.newValues.reset();
            filter.valuesChanged = true;
            hostkit::valuesChanged(filter.reports);
        }
    }
    setUpComposition(filter, input->width, input->height, fps, emitter ? emitter->width : 0,
                     emitter ? emitter->height : 0, sprite ? sprite->width : 0, sprite ? sprite->height : 0);
    if (filter.valuesChanged) applyValues(filter);

    // A frame before the last one (a seek back in a file): the kept frames are of a later past.
    if (frame < filter.lastFrame) {
        hostkit::clearHistory(*filter.history);
        hostkit::clearHistory(*filter.emitterHistory);
        filter.keptPast = {};
    }
    hostkit::keepFrame(*filter.history, frame, sameAsKept(*filter.history, filter.lastFrame, input));
    if (emitter)
        hostkit::keepFrame(*filter.emitterHistory, frame,
                           sameAsKept(*filter.emitterHistory, filter.lastFrame, emitter));
    if (sprite) {
        // One frame, whatever time a particle's sprite asks for; an unchanged one is converted once.
        const hostkit::FramePtr same = sameAsKept(*filter.spriteHistory, frame, sprite);
        hostkit::clearHistory(*filter.spriteHistory);
        hostkit::keepFrame(*filter.spriteHistory, frame, same);
    }
    filter.lastFrame = frame;
}

// Drops the kept frames no particle still alive needs, within the memory cap. The cap holds both
// pasts: with an emitter source's frames kept too, each has half of it.
void trimKept(Filter& filter, int64_t frame, int64_t oldestNeeded, bool emitter) {
    const size_t cap = emitter ? filter.keptBytesCap / 2 : filter.keptBytesCap;
    const bool missing = hostkit::trimKeptFrames(*filter.history, filter.keptPast, oldestNeeded, cap, frame);
    if (emitter) hostkit::trimHistory(*filter.emitterHistory, oldestNeeded, cap, frame);
    if (missing) hostkit::reportMissingPast(filter.reports, frame);
}

}  // namespace

int64_t frameAtTimestamp(LiveClock& clock, uint64_t timestampNs, double fps, ClockStep* step) {
    *step = ClockStep::On;
    if (clock.originNs && timestampNs < *clock.originNs) *step = ClockStep::Back;
    if (clock.originNs && *step == ClockStep::On &&
        static_cast<double>(timestampNs - *clock.originNs) * 1e-9 * fps >
            static_cast<double>(hostkit::kLastFrame))
        *step = ClockStep::Ahead;
    if (!clock.originNs || *step != ClockStep::On) clock.originNs = timestampNs;
    return frameAtSeconds(static_cast<double>(timestampNs - *clock.originNs) * 1e-9, fps);
}

int64_t frameAtSeconds(double seconds, double fps) {
    if (!std::isfinite(seconds) || seconds <= 0 || !(fps > 0)) return 0;
    return std::min<int64_t>(std::llround(std::min(seconds * fps, 1e18)), hostkit::kLastFrame);
}

std::unique_ptr<Filter> makeFilter(const std::string& modulePath, hostkit::LogSink log, std::string* error) {
    hostkit::OpenedEffect effect = hostkit::openEffect(modulePath, error);
    if (!effect.host) return nullptr;
    auto filter = std::make_unique<Filter>();
    filter->host = std::move(effect.host);
    filter->defaults = std::move(effect.defaults);
    for (const hostkit::PluginParam& p : hostkit::pluginParams())
        filter->values.values.push_back(p.defaultValue);
    filter->reports.sink = std::move(log);
    return filter;
}

void setValues(Filter& filter, FilterValues values) {
    std::lock_guard lock(filter.valuesMutex);
    filter.newValues = std::move(values);
}

void forgetFrames(Filter& filter) {
    std::lock_guard lock(filter.mutex);
    filter.lastFrame = -1;
    filter.keptPast = {};
    hostkit::clearHistory(*filter.history);
    hostkit::clearHistory(*filter.emitterHistory);
}

void keepFrame(Filter& filter, int64_t frame, double fps, std::shared_ptr<const hostkit::Rgba8Frame> input,
               std::shared_ptr<const hostkit::Rgba8Frame> emitter,
               std::shared_ptr<const hostkit::Rgba8Frame> sprite) {
    std::lock_guard lock(filter.mutex);
    admitFrame(filter, frame, fps, input, emitter, sprite);
}

RenderedFrame renderFrame(Filter& filter, int64_t frame, double fps,
                          std::shared_ptr<const hostkit::Rgba8Frame> input,
                          std::shared_ptr<const hostkit::Rgba8Frame> emitter, std::vector<uint8_t>& out,
                          double audioLevel, std::shared_ptr<const hostkit::Rgba8Frame> sprite) {
    std::lock_guard lock(filter.mutex);
    RenderedFrame rendered;
    rendered.keptBytesCap = filter.keptBytesCap;
    std::string failure;
    bool tookOut = false;
    try {
        admitFrame(filter, frame, fps, input, emitter, sprite);
        rendered.keptBytesCap = filter.keptBytesCap;  // as the values now applied give it
        // The drive's value for this frame, as the sliders set theirs: the effect reads it at the
        // frame's time only.
        if (filter.drive)
            host::setValue(
                *filter.host, filter.drive->paramId,
                scene::drivenValue(filter.drive->min, filter.drive->max, std::clamp(audioLevel, 0.0, 1.0)));
        const hostkit::ClockAt clock = hostkit::clockAt(*filter.host, frame, fps, &filter.simSum);
        const bool particlesOnly =
            hostkit::ownValue(filter.parsed, filter.values.values, ParamRole::ParticlesOnly) >= 0.5;
        // Every pixel is written, so a reused buffer is not cleared: the one the last render's swap
        // left here, else the caller's (a frame no longer shown, handed back to be written again).
        std::vector<uint8_t>& pixels = filter.spare;
        const size_t bytes = static_cast<size_t>(input->width) * input->height * 4;
        if (pixels.capacity() < bytes && out.capacity() >= bytes) {
            pixels.swap(out);
            tookOut = true;
        }
        pixels.resize(bytes);
        PF_Err err = PF_Err_NONE;
        rendered.ok = hostkit::renderEightBit(*filter.host, frame, particlesOnly ? nullptr : input.get(),
                                              reinterpret_cast<uint32_t*>(pixels.data()), &err);
        trimKept(filter, frame, clock.oldestNeeded, emitter != nullptr);
        if (rendered.ok)
            std::swap(out, pixels);
        else
            failure = hostkit::failedFrameText(static_cast<double>(frame), err);
    } catch (const std::exception& e) {
        failure = hostkit::failedFrameText(static_cast<double>(frame), e.what());
    }
    if (!rendered.ok && tookOut) out.clear();
    if (rendered.ok)
        hostkit::renderSucceeded(filter.reports);
    else
        hostkit::reportRenderFailure(filter.reports, failure, "the source passes through unchanged");
    return rendered;
}

}  // namespace vorlen::obs
