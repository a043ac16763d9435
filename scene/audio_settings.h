// How a user writes an audio drive: --audio, --drive "NAME=MIN:MAX", --band, --attack, --release,
// and the scene file's "audio": {"file": ..., "drive": {"Birth Rate": [MIN, MAX]}, "band": "low",
// "attack": 0.01, "release": 0.25}.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "scene/scene.h"

namespace vorlen::scene {

// "full", "low", "mid", "high" (any letter case); throws InputError naming `where` otherwise.
AudioBand parseAudioBand(const std::string& text, const std::string& where);

// "NAME=MIN:MAX". Throws InputError.
AudioDrive parseDriveOption(const std::string& assignment);

// Attack and release: 0 to 10 seconds. Throws InputError naming `where`.
double checkedSmoothing(double seconds, const std::string& where);

// The scene file's "audio" object; a relative file is taken from `folder`. Throws InputError.
// Without `needsFile`, "file" may be left out; without `needsDrive`, "drive" may be empty (a front
// end choosing them one by one).
SceneAudio readSceneAudio(const nlohmann::json& audio, const std::filesystem::path& folder,
                          bool needsFile = true, bool needsDrive = true);

// The "audio" object as a scene file writes it, every key written out; `file` as it should be
// written (relative to the scene's folder, say).
nlohmann::ordered_json sceneAudioJson(const SceneAudio& audio, const std::string& file);

// "full", "low", "mid" or "high".
const char* audioBandName(AudioBand band);

}  // namespace vorlen::scene
