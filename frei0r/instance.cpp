#include "instance.h"

#include <algorithm>
#include <cmath>

#include "scene/input_error.h"
#include "diagnostics.h"
#include "scene/param_catalog.h"
#include "param_table.h"
#include "pixels.h"
#include "scene/scene.h"
#include "scene/scene_values.h"
#include "settings_text.h"

namespace vorlen::frei0r {
namespace {

constexpr int32_t kInputLayerId = 1;
constexpr const char* kInputLayerName = "Input";
constexpr int32_t kSimScaleId = 87;
constexpr int32_t kLifeId = 18;
constexpr int32_t kLifeModifierId = 28;
// As `vorlen render` gives a still image: the effect layer's duration, read only by the
// custom-layer time types.
constexpr double kLayerSeconds = 10.0;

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

double valueOf(const Instance& instance, ParamRole role) {
    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].role == role) return instance.values[i];
    return 0;
}

// The composition's time base and the layer that shows the kept frames at that rate.
void setUpComposition(Instance& instance) {
    const double fps = framesPerSecond(instance.clock);
    scene::Scene timeBase;
    scene::setFrameRate(timeBase, fps);
    host::Composition& comp = host::composition(*instance.host);
    comp.width = instance.width;
    comp.height = instance.height;
    comp.timeScale = timeBase.timeScale;
    comp.timeStep = timeBase.timeStep;
    comp.durationFrames = std::max<A_long>(1, static_cast<A_long>(std::lround(kLayerSeconds * fps)));
    const double ticksPerFrame = static_cast<double>(timeBase.timeStep);
    const double ticksPerSecond = static_cast<double>(timeBase.timeScale);
    std::shared_ptr<FrameHistory> history = instance.history;
    auto frames = [history, ticksPerFrame, ticksPerSecond](A_long time, A_u_long scale) {
        const double ticks = scale > 0 ? static_cast<double>(time) * ticksPerSecond / scale : 0.0;
        // A small epsilon keeps a frame boundary from rounding down to the previous frame.
        const auto frame = static_cast<int64_t>(std::floor(ticks / ticksPerFrame + 1e-9));
        return nearestFrame(*history, frame);
    };
    comp.layers = {
        host::heldFramesLayer(kInputLayerId, kInputLayerName, instance.width, instance.height, frames)};
    comp.effectLayerId = kInputLayerId;
    instance.appliedRate = fps;
}

void applySetting(Instance& instance, const std::vector<scene::ParamInfo>& catalog, const scene::LayerIds& layers,
                  const scene::ParamSetting& setting, std::vector<std::string>& problems) {
    try {
        scene::applyParamSetting(*instance.host, catalog, layers, setting);
    } catch (const scene::InputError& e) {
        problems.push_back(e.what());
    }
}

// Defaults, then the frei0r parameters, then the Settings text (scene files and NAME=VALUE
// items in the order written). Problems are reported once per Settings text.
void applyValues(Instance& instance) {
    restoreDefaults(instance);
    const auto& params = pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].role == ParamRole::Effect)
            host::setValue(*instance.host, params[i].effectId, instance.values[i]);

    const SettingsText text = readSettingsText(instance.settings);
    std::vector<std::string> problems = text.errors;
    scene::LayerIds layers{{kInputLayerName, kInputLayerId}};
    for (const std::string& name : text.sceneEffectLayers) layers[name] = kInputLayerId;
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(*instance.host);
    for (const scene::ParamSetting& setting : text.settings)
        applySetting(instance, catalog, layers, setting, problems);

    if (instance.settings != instance.reportedSettings) {
        for (const std::string& line : problems) reportProblem(line + " (ignored)");
        instance.reportedSettings = instance.settings;
    }
    instance.valuesChanged = false;
}

// The first frame a particle still alive at `frame` can have taken its birth sample from:
// births older than the longest life the settings allow are gone. The simulation clock
// runs at "Sim Scale", so it is summed as the module sums it. Births during the prerun
// sample frame 0, which the bound keeps while they can live.
int64_t oldestFrameNeeded(host::Host& h, int64_t frame, double fps) {
    double elapsed = 0;
    const int64_t summed = std::min<int64_t>(frame, 30000);
    for (int64_t k = 0; k < summed; ++k)
        elapsed += std::max(host::valueAt(h, kSimScaleId, static_cast<double>(k)), 0.0) / fps;
    const double at = static_cast<double>(frame);
    const double longestLife =
        (std::abs(host::valueAt(h, kLifeModifierId, at)) / 100.0 + 1.0) * host::valueAt(h, kLifeId, at);
    return static_cast<int64_t>(std::floor((elapsed - longestLife) * fps)) - 1;
}

void fillTransparent(uint32_t* out, int32_t width, int32_t height) {
    std::fill(out, out + static_cast<size_t>(width) * height, 0u);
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
    instance->width = width;
    instance->height = height;
    instance->host = std::move(h);
    instance->defaults = readDefaults(*instance->host);
    for (const PluginParam& p : pluginParams()) instance->values.push_back(p.defaultValue);
    setUpComposition(*instance);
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
    if (p.role == ParamRole::FrameRate) instance.clock.setRate = value;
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
    if (!in) {
        fillTransparent(out, instance.width, instance.height);
        return;
    }
    const int64_t frame = frameForUpdate(instance.clock, time);
    if (framesPerSecond(instance.clock) != instance.appliedRate) setUpComposition(instance);
    if (instance.valuesChanged) applyValues(instance);

    auto incoming = std::make_shared<const Rgba8Frame>(copyFrame(in, instance.width, instance.height));
    keepFrame(*instance.history, frame, incoming);

    host::RenderRequest request;
    request.frame = static_cast<double>(frame);
    request.depth = 8;
    request.readBack = false;  // the output is read from its 8-bit world
    const host::RenderResult result = host::render(*instance.host, request);
    const bool particlesOnly = valueOf(instance, ParamRole::ParticlesOnly) >= 0.5;
    if (result.err != PF_Err_NONE || result.width != instance.width || result.height != instance.height) {
        if (!instance.renderFailureReported)
            reportProblem("the effect failed frame " + std::to_string(frame) + " (error " +
                          std::to_string(result.err) + "); the frame passes through unchanged");
        instance.renderFailureReported = true;
        std::copy(in, in + static_cast<size_t>(instance.width) * instance.height, out);
    } else {
        writeOutput(result, particlesOnly ? nullptr : incoming.get(), out);
    }

    const double capMiB = valueOf(instance, ParamRole::MemoryCap);
    const double fps = framesPerSecond(instance.clock);
    trimHistory(*instance.history, oldestFrameNeeded(*instance.host, frame, fps),
                static_cast<size_t>(capMiB * 1024.0 * 1024.0), frame);
}

}  // namespace vorlen::frei0r
