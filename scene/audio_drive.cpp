#include "scene/audio_drive.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "scene/audio_envelope.h"
#include "scene/audio_meter.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

struct DriveTarget {
    const ParamInfo* param;
    std::pair<double, double> range;  // MIN and MAX held within the parameter's range
    const AudioDrive* drive;
};

// Each drive's parameter. The command line overrides the scene's drive of a parameter; one place
// driving it twice (by two spellings, or two --drive) is a mistake the later would hide.
std::vector<DriveTarget> driveTargets(const std::vector<ParamInfo>& catalog, const SceneAudio& audio) {
    std::vector<DriveTarget> targets;
    for (const AudioDrive& drive : audio.drives) {
        const ParamInfo* param = nullptr;
        try {
            param = &resolveParamKey(catalog, drive.param);
        } catch (const InputError& e) {
            throw InputError(drive.origin + ": " + e.what());
        }
        const auto [low, high] = drivableRange(*param, drive.origin, drive.param);
        const std::pair<double, double> range{std::clamp(drive.min, low, high),
                                              std::clamp(drive.max, low, high)};
        const auto same = std::find_if(targets.begin(), targets.end(),
                                       [&](const DriveTarget& t) { return t.param->id == param->id; });
        if (same == targets.end()) {
            targets.push_back({param, range, &drive});
        } else if (same->drive->origin != drive.origin) {
            *same = {param, range, &drive};
        } else {
            throw InputError(drive.origin + " '" + drive.param + "': " + param->name +
                             " is driven twice (also as '" + same->drive->param + "')");
        }
    }
    return targets;
}

}  // namespace

std::vector<double> sceneAudioEnvelope(const Scene& scene) {
    if (!scene.audio) return {};
    const SceneAudio& audio = *scene.audio;
    return audioEnvelope(audio.file, audio.band, audio.attack, audio.release, scene.timeScale, scene.timeStep,
                         scene.durationFrames);
}

void applyAudioDrives(host::Host& h, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                      const Scene& scene) {
    if (!scene.audio || scene.audio->drives.empty()) return;
    driveTargets(catalog, *scene.audio);  // a bad drive is refused before the sound is read
    applyAudioDrives(h, catalog, layers, scene, sceneAudioEnvelope(scene));
}

void applyAudioDrives(host::Host& h, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                      const Scene& scene, const std::vector<double>& envelope) {
    if (!scene.audio || scene.audio->drives.empty()) return;
    for (const auto& [param, range, drive] : driveTargets(catalog, *scene.audio)) {
        // Past the list, the last key holds: the level it ends on.
        nlohmann::json keys = nlohmann::json::array();
        for (size_t k = 0; k < envelope.size(); ++k)
            keys.push_back({k, drivenValue(range.first, range.second, envelope[k])});
        applyParamSetting(h, catalog, layers, {std::to_string(param->id), {{"keys", keys}}, drive->origin});
    }
}

}  // namespace vorlen::scene
