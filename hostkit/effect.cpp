#include "effect.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/scene.h"
#include "scene/scene_values.h"

namespace vorlen::hostkit {
namespace {

constexpr int32_t kLifeId = 18;
constexpr int32_t kLifeModifierId = 28;
constexpr int32_t kSimScaleId = 87;
constexpr int32_t kPrerunId = 88;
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
    scene::Scene timeBase;
    scene::setFrameRate(timeBase, fps);
    host::Composition& comp = host::composition(h);
    comp.width = width;
    comp.height = height;
    comp.timeScale = timeBase.timeScale;
    comp.timeStep = timeBase.timeStep;
    comp.durationFrames = std::max<A_long>(1, static_cast<A_long>(std::lround(kLayerSeconds * fps)));
    const double ticksPerFrame = static_cast<double>(timeBase.timeStep);
    const double ticksPerSecond = static_cast<double>(timeBase.timeScale);
    auto frames = [history, ticksPerFrame, ticksPerSecond](A_long time, A_u_long scale) {
        const double ticks = scale > 0 ? static_cast<double>(time) * ticksPerSecond / scale : 0.0;
        // A small epsilon keeps a frame boundary from rounding down to the previous frame.
        const auto frame = static_cast<int64_t>(std::floor(ticks / ticksPerFrame + 1e-9));
        return nearestFrame(*history, frame);
    };
    comp.layers = {host::heldFramesLayer(kInputLayerId, kInputLayerName, width, height, frames)};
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

// Births older than the longest life the settings allow are gone. The simulation clock runs
// at "Sim Scale", so it is summed as the module sums it. Births during the prerun sample
// frame 0, which the bound keeps while they can live.
ClockAt clockAt(host::Host& h, int64_t frame, double fps, SimClockSum* sum) {
    SimClockSum fresh;
    SimClockSum& s = sum ? *sum : fresh;
    if (s.fps != fps || s.frame > frame) s = {fps, 0, 0.0};
    for (; s.frame < frame; ++s.frame)
        s.elapsed += std::max(host::valueAt(h, kSimScaleId, static_cast<double>(s.frame)), 0.0) / fps;
    const double elapsed = s.elapsed;
    const double at = static_cast<double>(frame);
    const double longestLife =
        (std::abs(host::valueAt(h, kLifeModifierId, at)) / 100.0 + 1.0) * host::valueAt(h, kLifeId, at);
    ClockAt out;
    out.simSeconds = std::max(host::valueAt(h, kPrerunId, at), 0.0) + elapsed;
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

}  // namespace vorlen::hostkit
