// The filter's settings and the properties OBS shows for them (OBS's UI and settings threads):
// one property per table parameter, keyed by the effect's own parameter name, a preset list by
// category that sets the sliders to the preset's values, the "Emitter Source" and Restart.
#pragma once

#include <obs-module.h>

#include <string>
#include <vector>

#include "audio_levels.h"
#include "filter.h"

namespace vorlen::obs {

constexpr const char* kPresetKey = "preset";
constexpr const char* kEmitterKey = "Emitter Source";
constexpr const char* kRestartKey = "Restart";
constexpr const char* kSpriteKey = "Sprite Source";
// The audio drive: the source listened to (kOwnAudio: the filtered source's own), the parameter
// driven (empty: none) from MIN in silence to MAX at 0 dBFS, the band, and the smoothing.
constexpr const char* kAudioSourceKey = "Audio Source";
constexpr const char* kOwnAudio = "(filtered source)";
constexpr const char* kAudioDriveKey = "Audio Drive";
constexpr const char* kAudioMinKey = "Audio Drive Min";
constexpr const char* kAudioMaxKey = "Audio Drive Max";
constexpr const char* kAudioBandKey = "Audio Band";
constexpr const char* kAudioAttackKey = "Audio Attack (sec)";
constexpr const char* kAudioReleaseKey = "Audio Release (sec)";
// The preset the sliders were last set to; a hidden setting, so that opening the properties of a
// filter whose sliders were moved after picking a preset leaves them as they are.
constexpr const char* kAppliedPresetKey = "preset shown";

// The settings key of each table parameter (empty for those OBS gives itself).
const std::vector<std::string>& settingKeys();

// What the settings hold, with a problem for each value out of its range.
FilterValues readValues(obs_data_t* settings);

void filterDefaults(obs_data_t* settings);

// The band and smoothing the settings give (an unusable one: its default).
AudioMeasure readAudioMeasure(obs_data_t* settings);

// A filter created from settings saved before the preset set the sliders: its sliders are as saved.
void notePresetShown(obs_data_t* settings);

obs_properties_t* filterProperties(void* data);

// When the preset chosen is not the one the sliders show: sets every slider to the preset's
// value it can hold (the others to their defaults) and returns true, so that OBS shows them.
bool presetChanged(obs_data_t* settings);

}  // namespace vorlen::obs
