#include "effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "hostkit/plugin_process.h"
#include "pixels.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/scene.h"
#include "scene/scene_values.h"
#include "scene/text.h"
#include "src/frame_data/param_ids.h"

namespace vorlen::hostkit {
namespace {

// As `vorlen render` gives a still image: the effect layer's duration, read only by the
// custom-layer time types.
constexpr double kLayerSeconds = 10.0;
// The share of the machine's memory a clip's kept frames may take when no cap is set.
constexpr double kAutoCapShare = 0.25;

void restoreDefaults(host::Host& h, const std::vector<DefaultValue>& defaults) {
    for (const DefaultValue& d : defaults) {
        if (!d.arbitrary)
            host::setValue(h, d.id, d.value);
        else if (!d.bytes.empty())
            host::setArbValue(h, d.id, d.bytes.data(), d.bytes.size());
    }
}

void applySetting(host::Host& h, const std::vector<scene::ParamInfo>& catalog, const scene::LayerIds& layers,
                  const scene::ParamSetting& setting, std::vector<std::string>& problems) {
    try {
        scene::applyParamSetting(h, catalog, layers, setting);
    } catch (const scene::InputError& e) {
        std::string message = e.what();
        // A table name travels as the parameter's id; the message names it by what the user wrote.
        const std::string id = "'" + setting.key + "': ";
        if (setting.origin != "Settings" && message.find(id) != std::string::npos)
            message.erase(message.find(id), id.size());
        problems.push_back(message);
    }
}

}  // namespace

void reportLine(const LogSink& sink, const std::string& line) noexcept {
    try {
        if (sink) sink(scene::oneLineText(line));
    } catch (...) {
    }
}

void reportValueProblems(Reports& reports, const std::vector<std::string>& problems) {
    std::set<std::string> standing;
    std::vector<std::string> fresh;
    {
        std::lock_guard lock(reports.mutex);
        for (const std::string& line : problems)
            if (standing.insert(line).second && !reports.standingProblems.count(line)) fresh.push_back(line);
        reports.standingProblems = std::move(standing);
    }
    for (const std::string& line : fresh) reportLine(reports.sink, line + " (ignored)");
}

void valuesChanged(Reports& reports) {
    std::lock_guard lock(reports.mutex);
    reports.renderFailed = false;
    reports.approximate = false;
}

void renderSucceeded(Reports& reports) {
    std::lock_guard lock(reports.mutex);
    reports.renderFailed = false;
}

void reportRenderFailure(Reports& reports, const std::string& failure, const std::string& outcome) {
    {
        std::lock_guard lock(reports.mutex);
        if (std::exchange(reports.renderFailed, true)) return;
    }
    reportLine(reports.sink, failure + "; " + outcome);
}

void reportApproximate(Reports& reports, const std::string& why) {
    {
        std::lock_guard lock(reports.mutex);
        if (std::exchange(reports.approximate, true)) return;
    }
    reportLine(reports.sink, why + ": the next frames are approximate");
}

void reportMissingPast(Reports& reports, int64_t frame) {
    reportApproximate(reports, "particles alive at frame " + std::to_string(frame) +
                                   " were born in frames no longer kept (\"Memory Cap\" holds fewer, or "
                                   "\"Life\" grew after they were dropped); raise \"Memory Cap\" or set it "
                                   "to 0, and restart for exact frames");
}

void reportOnce(Reports& reports, const std::string& line) {
    {
        std::lock_guard lock(reports.mutex);
        if (!reports.once.insert(line).second) return;
    }
    reportLine(reports.sink, line);
}

OpenedEffect openEffect(const std::string& modulePath, std::string* error) {
    std::string why;
    OpenedEffect out;
    out.host = host::openHost(modulePath, {}, &why);
    if (!out.host) {
        if (error) *error = "cannot load the effect module " + modulePath + ": " + why;
        return out;
    }
    out.defaults = readDefaults(*out.host);
    return out;
}

void setTimeBase(host::Composition& comp, double fps) {
    scene::Scene timeBase;
    scene::setFrameRate(timeBase, fps);
    comp.timeScale = timeBase.timeScale;
    comp.timeStep = timeBase.timeStep;
}

TimeBase timeBaseOf(const host::Composition& comp) { return {comp.timeScale, comp.timeStep}; }

int64_t frameFromTicks(A_long time, A_u_long scale, const TimeBase& base) {
    if (scale == 0 || base.ticksPerFrame <= 0) return 0;
    const double ticks = static_cast<double>(time) * static_cast<double>(base.ticksPerSecond) / scale;
    // A small epsilon keeps a frame boundary from rounding down to the previous frame.
    return static_cast<int64_t>(std::floor(ticks / static_cast<double>(base.ticksPerFrame) + 1e-9));
}

host::Layer keptFramesLayer(int32_t id, const char* name, int32_t width, int32_t height, const TimeBase& base,
                            std::shared_ptr<FrameHistory> history) {
    auto frames = [history = std::move(history), base](A_long time, A_u_long scale) {
        return nearestFrame(*history, frameFromTicks(time, scale, base));
    };
    return host::heldFramesLayer(id, name, width, height, frames);
}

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

double ownValue(const SettingsText& text, const std::vector<double>& values, ParamRole role) {
    if (auto it = text.own.find(role); it != text.own.end()) return it->second;
    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size() && i < values.size(); ++i)
        if (params[i].role == role) return values[i];
    return 0;
}

void setUpComposition(host::Host& h, int32_t width, int32_t height, double fps,
                      const std::shared_ptr<FrameHistory>& history) {
    host::Composition& comp = host::composition(h);
    comp.width = width;
    comp.height = height;
    setTimeBase(comp, fps);
    comp.durationFrames = std::max<A_long>(1, static_cast<A_long>(std::lround(kLayerSeconds * fps)));
    comp.layers = {keptFramesLayer(kInputLayerId, kInputLayerName, width, height, timeBaseOf(comp), history)};
    comp.effectLayerId = kInputLayerId;
}

std::vector<std::string> applyValues(host::Host& h, const std::vector<DefaultValue>& defaults,
                                     const SettingsText& text, const std::vector<double>& values) {
    restoreDefaults(h, defaults);
    std::vector<std::string> problems = text.errors;
    scene::LayerIds layers{{kInputLayerName, kInputLayerId}};
    for (const std::string& name : text.sceneEffectLayers) layers[name] = kInputLayerId;
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(h);

    if (text.preset) {
        try {
            const std::vector<scene::Preset> presets = scene::loadPresets();
            for (const scene::ParamSetting& setting : scene::findPreset(presets, *text.preset).params)
                applySetting(h, catalog, layers, setting, problems);
        } catch (const scene::InputError& e) {
            problems.push_back(std::string("Settings: ") + e.what());
        }
    }

    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size() && i < values.size(); ++i)
        if (params[i].role == ParamRole::Effect && values[i] != params[i].defaultValue)
            host::setValue(h, params[i].effectId, values[i]);

    if (text.sprite) {
        layers[kSpriteLayerName] = kSpriteLayerId;
        applySetting(h, catalog, layers, {"Custom Layer", kSpriteLayerName, "Settings: 'Sprite'"}, problems);
        applySetting(h, catalog, layers, {"Shape", "Layer", "Settings: 'Sprite'"}, problems);
    }
    for (const scene::ParamSetting& setting : text.settings)
        applySetting(h, catalog, layers, setting, problems);
    return problems;
}

std::vector<double> presetTableValues(host::Host& h, const std::vector<DefaultValue>& defaults,
                                      const scene::Preset& preset, const std::vector<double>& current) {
    restoreDefaults(h, defaults);
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(h);
    for (const scene::ParamSetting& setting : preset.params)
        scene::applyParamSetting(h, catalog, {}, setting);
    std::vector<double> out = current;
    const auto& params = pluginParams();
    out.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        if (p.role != ParamRole::Effect) continue;
        const double value = host::valueAt(h, p.effectId, 0);
        bool constant = true;
        for (double frame : {1.0, 15.0, 30.0, 90.0, 300.0, 3000.0})
            constant = constant && host::valueAt(h, p.effectId, frame) == value;
        out[i] = constant && toOwnUnit(p, toFrei0rUnit(p, value)) == value ? value : p.defaultValue;
    }
    return out;
}

// Births older than the longest life the settings allow are gone. The simulation clock runs
// at "Sim Scale", so it is summed as the module sums it. Births during the prerun sample
// frame 0, which the bound keeps while they can live.
ClockAt clockAt(host::Host& h, int64_t frame, double fps, SimClockSum* sum) {
    SimClockSum fresh;
    SimClockSum& s = sum ? *sum : fresh;
    if (s.fps != fps || s.frame > frame) s = {fps, 0, 0.0};
    for (; s.frame < frame; ++s.frame)
        s.elapsed += std::max(host::valueAt(h, ParamId_SimScale, static_cast<double>(s.frame)), 0.0) / fps;
    const double at = static_cast<double>(frame);
    const double longestLife =
        (std::abs(host::valueAt(h, ParamId_ModLife, at)) / 100.0 + 1.0) * host::valueAt(h, ParamId_Life, at);
    ClockAt out;
    out.oldestNeeded = static_cast<int64_t>(std::floor((s.elapsed - longestLife) * fps)) - 1;
    return out;
}

bool renderEightBit(host::Host& h, int64_t frame, const Rgba8Frame* under, uint32_t* out, PF_Err* err) {
    host::RenderRequest request;
    request.frame = static_cast<double>(frame);
    request.depth = 8;
    request.readBack = false;     // the output is read from its 8-bit world
    request.clearOutput = false;  // the module writes every pixel of its output
    host::RenderResult result = host::render(h, request);
    const host::Composition& comp = host::composition(h);
    const bool ok = result.err == PF_Err_NONE && result.width == comp.width && result.height == comp.height;
    if (!ok && err) *err = result.err;
    if (ok) writeOutput(result, under, out);
    host::recycleOutput(h, result);
    return ok;
}

std::string failedFrameText(double frame, PF_Err err) {
    return "the effect failed frame " + numberText(frame) + " (error " + std::to_string(err) + ")";
}

std::string failedFrameText(double frame, const std::string& reason) {
    return "the effect failed frame " + numberText(frame) + ": " + reason;
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool trimKeptFrames(FrameHistory& history, KeptPast& past, int64_t oldestNeeded, size_t capBytes,
                    int64_t frame) {
    const bool neededAgain = past.droppedThrough >= oldestNeeded;
    {
        std::lock_guard lock(history.mutex);
        auto firstNeeded = history.frames.lower_bound(oldestNeeded);
        if (firstNeeded != history.frames.begin())
            past.droppedThrough = std::max(past.droppedThrough, std::prev(firstNeeded)->first);
    }
    return trimHistory(history, oldestNeeded, capBytes, frame) > 0 || neededAgain;
}

size_t capBytes(double capMiB) {
    if (capMiB > 0) return static_cast<size_t>(capMiB * 1024.0 * 1024.0);
    const uint64_t physical = physicalMemoryBytes();
    const double machine = physical > 0 ? static_cast<double>(physical) : 4096.0 * 1024 * 1024;
    return static_cast<size_t>(machine * kAutoCapShare);
}

}  // namespace vorlen::hostkit
