// The "Audio Source" a filter listens to: OBS's audio capture callback on the source named (or the
// filtered source), followed at each video tick as the settings and OBS's sources change.
#include <obs-module.h>

#include <mutex>
#include <string>

#include "obs_filter.h"
#include "properties.h"

namespace vorlen::obs {
namespace {

// OBS's audio thread for the source, with the source's capture lock held: never blocks long.
void audioCaptured(void* param, obs_source_t*, const audio_data* data, bool muted) {
    ObsFilter& f = *asFilter(param);
    if (!data) return;
    const size_t channels = audio_output_get_channels(obs_get_audio());
    const float* planes[MAX_AV_PLANES] = {};
    for (size_t c = 0; c < channels && c < MAX_AV_PLANES; ++c)
        planes[c] = reinterpret_cast<const float*>(data->data[c]);
    try {
        feedAudio(f.audio, planes, std::min<size_t>(channels, MAX_AV_PLANES), data->frames, data->timestamp,
                  muted);
    } catch (...) {
        // Out of memory for a level: the drive holds the last one.
    }
}

// The source the settings name, with a reference; null for none or one that is gone.
obs_source_t* wantedSource(ObsFilter& f, const std::string& name) {
    if (name.empty()) return nullptr;
    if (name == kOwnAudio) return obs_source_get_ref(obs_filter_get_parent(f.source));
    obs_source_t* named = obs_get_source_by_name(name.c_str());
    if (named && obs_source_removed(named)) {
        obs_source_release(named);
        return nullptr;
    }
    return named;
}

double videoRate() {
    obs_video_info ovi{};
    if (!obs_get_video_info(&ovi) || ovi.fps_den == 0) return 30;
    return static_cast<double>(ovi.fps_num) / ovi.fps_den;
}

}  // namespace

void stopAudioCapture(ObsFilter& f) {
    if (!f.audioSource) return;
    obs_source_t* held = obs_weak_source_get_source(f.audioSource);
    // Once removed, no callback runs: the filter may go.
    if (held) obs_source_remove_audio_capture_callback(held, audioCaptured, &f);
    obs_source_release(held);
    obs_weak_source_release(f.audioSource);
    f.audioSource = nullptr;
    resetAudio(f.audio);
}

void followAudioSource(ObsFilter& f) {
    std::string name;
    AudioMeasure measure;
    {
        std::lock_guard lock(f.nameMutex);
        name = f.audioName;
        measure = f.audioMeasure;
    }
    measure.fps = videoRate();
    obs_audio_info audio{};
    if (obs_get_audio_info(&audio)) measure.sampleRate = audio.samples_per_sec;
    setAudioMeasure(f.audio, measure);

    obs_source_t* wanted = wantedSource(f, f.driving ? name : std::string());
    obs_source_t* current = f.audioSource ? obs_weak_source_get_source(f.audioSource) : nullptr;
    if (wanted != current) {
        stopAudioCapture(f);
        if (wanted) {
            obs_source_add_audio_capture_callback(wanted, audioCaptured, &f);
            f.audioSource = obs_source_get_weak_source(wanted);
        }
    }
    obs_source_release(current);
    obs_source_release(wanted);
}

}  // namespace vorlen::obs
