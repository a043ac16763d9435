#include "scene/audio_drive.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "scene/audio_envelope.h"
#include "scene/audio_meter.h"
#include "scene/input_error.h"

namespace vorlen::scene {
void applyAudioDrives(host::Host& h, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                      const Scene& scene) {
    if (!scene.audio || scene.audio->drives.empty()) return;
    const SceneAudio& audio = *scene.audio;
    std::vector<std::pair<const ParamInfo*, std::pair<double, double>>> targets;
    for (const AudioDrive& drive : audio.drives) {
        const ParamInfo* param = nullptr;
        try {
            param = &resolveParamKey(catalog, drive.param);
        } catch (const InputError& e) {
            throw InputError(drive.origin + ": " + e.what());
        }
        const auto [low, high] = drivableRange(*param, drive.origin, drive.param);
        targets.push_back({param, {std::clamp(drive.min, low, high), std::clamp(drive.max, low, high)}});
    }
    const std::vector<double> envelope = audioEnvelope(audio.file, audio.band, audio.attack, audio.release,
                                                       scene.timeScale, scene.timeStep, scene.durationFrames);
    for (size_t d = 0; d < targets.size(); ++d) {
        const auto& [param, range] = targets[d];
        nlohmann::json keys = nlohmann::json::array();
        for (size_t k = 0; k < envelope.size(); ++k)
            keys.push_back({k, drivenValue(range.first, range.second, envelope[k])});
        applyParamSetting(h, catalog, layers,
                          {std::to_string(param->id), {{"keys", keys}}, audio.drives[d].origin});
    }
}

}  // namespace vorlen::scene
