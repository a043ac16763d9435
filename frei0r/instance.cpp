#include "instance.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "diagnostics.h"
#include "param_table.h"
#include "pixels.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/scene.h"
#include "scene/scene_values.h"

namespace vorlen::frei0r {
namespace {

constexpr int32_t kInputLayerId = 1;
constexpr const char* kInputLayerName = "Input";
constexpr int32_t kLifeId = 18;
constexpr int32_t kLifeModifierId = 28;
constexpr int32_t kSimScaleId = 87;
// As `vorlen render` gives a still image: the effect layer's duration, read only by the
// custom-layer time types.
constexpr double kLayerSeconds = 10.0;
// The share of the machine's memory a clip's kept frames may take when "Memory Cap" is 0.
constexpr double kAutoCapShare = 0.25;
// How long a frame waits for an earlier one that another instance of the clip is being handed.
constexpr auto kParallelWait = std::chrono::seconds(2);

std::atomic<uint64_t> nextSerial{1};

std::vector<DefaultValue> readDefaults(host::Host& h) {
    std::vector<DefaultValue> out;
    for (const scene::ParamInfo& p : scene::paramCatalog(h)) {
        if (!scene::isSettable(p)) continue;
        DefaultValue d;
        d.id = p.id;
        d.arbitrary = p.definition->def.param_type == PF_Param_ARBITRARY_DATA;
        if (d.arbitrary)
            d.bytes = host::arbBytesAt(h, p.id, 0);
        else
            d.value = host::valueAt(h, p.id, 0);
        out.push_back(std::move(d));
    }
    return out;
}

void restoreDefaults(Instance& instance) {
    for (const DefaultValue& d : instance.defaults) {
        if (!d.arbitrary)
            host::setValue(*instance.host, d.id, d.value);
        else if (!d.bytes.empty())
            host::setArbValue(*instance.host, d.id, d.bytes.data(), d.bytes.size());
    }
}

// The value of one of the plug-in's own parameters: from Settings when it names it, else
// the frei0r parameter.
double ownValue(const Instance& instance, ParamRole role) {
    if (auto it = instance.parsed.own.find(role); it != instance.parsed.own.end()) return it->second;
    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].role == role) return instance.values[i];
    return 0;
}

void readSettings(Instance& instance) {
    if (instance.parsedSettings == instance.settings) return;
    instance.parsed = readSettingsText(instance.settings);
    instance.parsedSettings = instance.settings;
}

// The composition's time base and size, and the layer that shows the clip's kept frames.
void setUpComposition(Instance& instance, double fps, int32_t height) {
    scene::Scene timeBase;
    scene::setFrameRate(timeBase, fps);
    host::Composition& comp = host::composition(*instance.host);
    comp.width = instance.width;
    comp.height = height;
    comp.timeScale = timeBase.timeScale;
    comp.timeStep = timeBase.timeStep;
    comp.durationFrames = std::max<A_long>(1, static_cast<A_long>(std::lround(kLayerSeconds * fps)));
    const double ticksPerFrame = static_cast<double>(timeBase.timeStep);
    const double ticksPerSecond = static_cast<double>(timeBase.timeScale);
    std::shared_ptr<FrameHistory> history = instance.timeline->history;
    auto frames = [history, ticksPerFrame, ticksPerSecond](A_long time, A_u_long scale) {
        const double ticks = scale > 0 ? static_cast<double>(time) * ticksPerSecond / scale : 0.0;
        // A small epsilon keeps a frame boundary from rounding down to the previous frame.
        const auto frame = static_cast<int64_t>(std::floor(ticks / ticksPerFrame + 1e-9));
        return nearestFrame(*history, frame);
    };
    comp.layers = {host::heldFramesLayer(kInputLayerId, kInputLayerName, instance.width, height, frames)};
    comp.effectLayerId = kInputLayerId;
    instance.appliedRate = fps;
    instance.appliedHeight = height;
}

void applySetting(Instance& instance, const std::vector<scene::ParamInfo>& catalog,
                  const scene::LayerIds& layers, const scene::ParamSetting& setting,
                  std::vector<std::string>& problems) {
    try {
        scene::applyParamSetting(*instance.host, catalog, layers, setting);
    } catch (const scene::InputError& e) {
        std::string message = e.what();
        // A frei0r name travels as the parameter's id; the message names it by what the user wrote.
        const std::string id = "'" + setting.key + "': ";
        if (setting.origin != "Settings" && message.find(id) != std::string::npos)
            message.erase(message.find(id), id.size());
        problems.push_back(message);
    }
}

// The defaults, then the preset Settings names, then the numeric parameters the user moved
// from their defaults, then the Settings items in the order written. Problems are reported
// once per clip.
void applyValues(Instance& instance) {
    restoreDefaults(instance);
    const SettingsText& text = instance.parsed;
    std::vector<std::string> problems = text.errors;
    scene::LayerIds layers{{kInputLayerName, kInputLayerId}};
    for (const std::string& name : text.sceneEffectLayers) layers[name] = kInputLayerId;
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(*instance.host);

    if (text.preset) {
        try {
            const std::vector<scene::Preset> presets = scene::loadPresets();
            for (const scene::ParamSetting& setting : scene::findPreset(presets, *text.preset).params)
                applySetting(instance, catalog, layers, setting, problems);
        } catch (const scene::InputError& e) {
            problems.push_back(std::string("Settings: ") + e.what());
        }
    }

    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].role == ParamRole::Effect && instance.values[i] != params[i].defaultValue)
            host::setValue(*instance.host, params[i].effectId, instance.values[i]);

    for (const scene::ParamSetting& setting : text.settings)
        applySetting(instance, catalog, layers, setting, problems);

    Timeline& t = *instance.timeline;
    std::lock_guard lock(t.mutex);
    if (!t.reportedSettings) {
        for (const std::string& line : problems) reportProblem(line + " (ignored)");
        t.reportedSettings = true;
    }
    instance.valuesChanged = false;
}

struct ClockAt {
    int64_t oldestNeeded = 0;  // the first frame a particle still alive can have been born at
};

// Births older than the longest life the settings allow are gone. The simulation clock runs
// at "Sim Scale", so it is summed as the module sums it. Births during the prerun sample
// frame 0, which the bound keeps while they can live.
ClockAt clockAt(host::Host& h, int64_t frame, double fps) {
    double elapsed = 0;
    for (int64_t k = 0; k < frame; ++k)
        elapsed += std::max(host::valueAt(h, kSimScaleId, static_cast<double>(k)), 0.0) / fps;
    const double at = static_cast<double>(frame);
    const double longestLife =
        (std::abs(host::valueAt(h, kLifeModifierId, at)) / 100.0 + 1.0) * host::valueAt(h, kLifeId, at);
    ClockAt out;
    out.oldestNeeded = static_cast<int64_t>(std::floor((elapsed - longestLife) * fps)) - 1;
    return out;
}

size_t capBytes(double capMiB) {
    if (capMiB > 0) return static_cast<size_t>(capMiB * 1024.0 * 1024.0);
    const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
    const double pageBytes = static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double machine = pages > 0 && pageBytes > 0 ? pages * pageBytes : 4096.0 * 1024 * 1024;
    return static_cast<size_t>(machine * kAutoCapShare);
}

// Waits, within a bound, until the clip holds every frame from `first` up to `frame`: another
// instance of the clip may be about to keep one of them.
void awaitEarlierFrames(Timeline& t, int64_t first, int64_t frame) {
    auto allHeld = [&] {
        std::lock_guard lock(t.history->mutex);
        for (int64_t f = first; f < frame; ++f)
            if (!t.history->frames.count(f)) return false;
        return true;
    };
    std::unique_lock lock(t.mutex);
    t.arrived.wait_for(lock, kParallelWait, allHeld);
}

void fillTransparent(uint32_t* out, size_t pixels) { std::fill(out, out + pixels, 0u); }

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Renders one whole frame of `height` rows and writes it to the strips it came in.
void renderWhole(Instance& instance, double time, const uint32_t* in, int32_t height,
                 const std::vector<Strip>& strips, bool mayWait) {
    if (!instance.timeline || instance.timeline->height != height ||
        instance.timeline->settings != instance.settings)
        instance.timeline = joinTimeline(instance.width, height, instance.settings, instance.timeline),
        instance.appliedRate = 0, instance.valuesChanged = true;
    Timeline& t = *instance.timeline;

    int64_t frame = 0;
    double fps = 30;
    size_t instances = 1;
    bool warnTime = false;
    {
        std::unique_lock lock(t.mutex);
        t.clock.setRate = ownValue(instance, ParamRole::FrameRate);
        t.clock.startSeconds = ownValue(instance, ParamRole::StartTime);
        t.clock.unitKnown = hostGivesSeconds();
        // Frames without a time are counted by the instance that is handed them.
        t.clock.lastFrame = instance.lastFrame;
        const size_t timesBefore = t.clock.times.size();
        frame = frameForUpdate(t.clock, time);
        // A time seen before (hosts render some frames twice) teaches the clock nothing new.
        const bool newTime = t.clock.times.size() > timesBefore;
        t.instances.insert(instance.serial);
        // The rate comes from the steps between update times. A first frame after the clip's
        // start may be a parallel host's second worker's (the first is about to hand over
        // frame 0), and while only two times are known their step may span a frame another
        // worker is being handed: such frames wait, within a bound, for the times that fix the rate.
        auto rateUnsure = [&] {
            if (!mayWait || !newTime || t.clock.setRate > 0 || t.clock.timeless) return false;
            return (t.clock.times.size() < 2 && time > 0) ||
                   (t.instances.size() > 1 && t.clock.times.size() < 3);
        };
        t.arrived.notify_all();  // a new time or instance may settle another's wait
        if (rateUnsure()) {
            // When every instance of the clip waits, no frame that could settle it is coming.
            ++t.waiting;
            t.arrived.notify_all();
            t.arrived.wait_for(lock, kParallelWait, [&] {
                return !rateUnsure() || (t.instances.size() > 1 && t.waiting >= t.instances.size());
            });
            --t.waiting;
            t.arrived.notify_all();
            frame = frameAtTime(t.clock, time);
        }
        instances = t.instances.size();
        instance.lastFrame = frame;
        fps = framesPerSecond(t.clock);
        // Frames kept while the rate was still being learned move to their numbers at the new rate.
        if (t.keyedRate > 0 && t.keyedRate != fps) rekeyFrames(*t.history, fps / t.keyedRate);
        t.keyedRate = fps;
        if (t.clock.timeless && t.clock.setRate <= 0 && !t.warnedTime) warnTime = t.warnedTime = true;
    }
    if (warnTime)
        reportProblem("the host gives no usable frame times: frames are counted at " + numberText(fps) +
                      " fps; set \"Frame Rate\" to the clip's rate");
    if (fps != instance.appliedRate || height != instance.appliedHeight)
        setUpComposition(instance, fps, height);
    if (instance.valuesChanged) applyValues(instance);

    const size_t pixels = static_cast<size_t>(instance.width) * height;
    auto incoming = std::make_shared<const Rgba8Frame>(copyFrame(in, instance.width, height));
    keepFrame(*t.history, frame, incoming);
    {
        std::lock_guard lock(t.mutex);
        t.arrived.notify_all();
    }
    const ClockAt clock = clockAt(*instance.host, frame, fps);
    // Parallel workers each hand over one frame at a time, so the frames still missing are
    // at most a couple per worker behind this one.
    if (mayWait && instances > 1)
        awaitEarlierFrames(t, std::max<int64_t>({clock.oldestNeeded + 1, frame - 2 * int64_t(instances), 0}),
                           frame);

    host::RenderRequest request;
    request.frame = static_cast<double>(frame);
    request.depth = 8;
    request.readBack = false;  // the output is read from its 8-bit world
    const host::RenderResult result = host::render(*instance.host, request);
    const bool particlesOnly = ownValue(instance, ParamRole::ParticlesOnly) >= 0.5;
    std::vector<uint32_t> whole;
    uint32_t* out = strips.size() == 1 ? strips[0].out : (whole.resize(pixels), whole.data());
    if (result.err != PF_Err_NONE || result.width != instance.width || result.height != height) {
        if (!instance.renderFailureReported)
            reportProblem("the effect failed frame " + std::to_string(frame) + " (error " +
                          std::to_string(result.err) + "); the frame passes through unchanged");
        instance.renderFailureReported = true;
        std::copy(in, in + pixels, out);
    } else {
        writeOutput(result, particlesOnly ? nullptr : incoming.get(), out);
    }
    if (strips.size() > 1) {
        const size_t stripPixels = static_cast<size_t>(instance.width) * instance.height;
        for (size_t i = 0; i < strips.size(); ++i)
            std::copy(out + i * stripPixels, out + (i + 1) * stripPixels, strips[i].out);
    }

    const size_t cut = trimHistory(*t.history, clock.oldestNeeded,
                                   capBytes(ownValue(instance, ParamRole::MemoryCap)), frame);
    bool warnCap = false;
    {
        std::lock_guard lock(t.mutex);
        if (cut > 0 && !t.warnedCap) warnCap = t.warnedCap = true;
    }
    if (warnCap)
        reportProblem(
            "\"Memory Cap\" holds fewer past frames than particles still alive were born in (frame " +
            std::to_string(frame) + "): later frames are approximate; raise it or set it to 0");
}

bool sideBySide(const PendingStrips& pending, int32_t width, int32_t height, const uint32_t* in) {
    const ptrdiff_t stripPixels = static_cast<ptrdiff_t>(width) * height;
    return in == pending.strips.front().in - stripPixels || in == pending.strips.back().in + stripPixels;
}

}  // namespace

std::unique_ptr<Instance> makeInstance(const std::string& modulePath, int32_t width, int32_t height,
                                       std::string* error) {
    std::string why;
    host::HostPtr h = host::openHost(modulePath, {}, &why);
    if (!h) {
        if (error) *error = "cannot load the effect module " + modulePath + ": " + why;
        return nullptr;
    }
    auto instance = std::make_unique<Instance>();
    instance->serial = nextSerial++;
    instance->width = width;
    instance->height = height;
    instance->host = std::move(h);
    instance->defaults = readDefaults(*instance->host);
    for (const PluginParam& p : pluginParams()) instance->values.push_back(p.defaultValue);
    return instance;
}

void setDouble(Instance& instance, int index, double frei0rValue) {
    const auto& params = pluginParams();
    if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
    const PluginParam& p = params[index];
    const double value =
        p.kind == ParamKind::Bool ? (frei0rValue >= 0.5 ? 1.0 : 0.0) : toOwnUnit(p, frei0rValue);
    std::lock_guard lock(instance.mutex);
    if (instance.values[index] == value) return;
    instance.values[index] = value;
    if (p.role == ParamRole::Effect) instance.valuesChanged = true;
}

double getDouble(const Instance& instance, int index) {
    const auto& params = pluginParams();
    if (index < 0 || static_cast<size_t>(index) >= params.size()) return 0;
    const PluginParam& p = params[index];
    const double value = instance.values[index];
    return p.kind == ParamKind::Bool ? value : toFrei0rUnit(p, value);
}

void setSettings(Instance& instance, const char* text) {
    std::lock_guard lock(instance.mutex);
    const std::string next = text ? text : "";
    if (next == instance.settings) return;
    instance.settings = next;
    instance.valuesChanged = true;
}

void update(Instance& instance, double time, const uint32_t* in, uint32_t* out) {
    std::lock_guard lock(instance.mutex);
    if (!out) return;
    const size_t stripPixels = static_cast<size_t>(instance.width) * instance.height;
    if (!in) {
        fillTransparent(out, stripPixels);
        return;
    }
    readSettings(instance);

    // A host that cuts frames into strips calls once per strip with the same time and
    // pointers into one frame; the last strip renders the whole frame and writes every
    // strip (the host reads none before all its calls returned).
    PendingStrips& pending = instance.pending;
    if (!pending.strips.empty() && pending.time == time &&
        sideBySide(pending, instance.width, instance.height, in)) {
        const Strip strip{in, out};
        const bool before = in < pending.strips.front().in;
        pending.strips.insert(before ? pending.strips.begin() : pending.strips.end(), strip);
    } else {
        pending = {time, {{in, out}}};
    }
    const int count = static_cast<int>(pending.strips.size());
    const int known = stripCount(instance.width, instance.height);
    if (count < known) {
        // Until the last strip comes, this one shows its input, in case it never does.
        std::copy(in, in + stripPixels, out);
        return;
    }
    if (count > known) learnStripCount(instance.width, instance.height, count);
    const std::vector<Strip> strips = pending.strips;
    if (count > 1) pending.strips.clear();
    // Strips are consecutive rows of one frame, so the first strip's pointer reaches them all.
    renderWhole(instance, time, strips.front().in, instance.height * count, strips, count == 1 && known == 1);
}

}  // namespace vorlen::frei0r
