#include "scene/audio_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

double number(const std::string& text, const std::string& where) {
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(value))
        throw InputError(where + ": '" + text + "' is not a number");
    return value;
}

bool sameText(std::string a, std::string b) {
    const auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    };
    lower(a);
    lower(b);
    return a == b;
}

}  // namespace

AudioBand parseAudioBand(const std::string& text, const std::string& where) {
    if (sameText(text, "full")) return AudioBand::Full;
    if (sameText(text, "low")) return AudioBand::Low;
    if (sameText(text, "mid")) return AudioBand::Mid;
    if (sameText(text, "high")) return AudioBand::High;
    throw InputError(where + " must be full, low, mid or high, not '" + text + "'");
}

AudioDrive parseDriveOption(const std::string& assignment) {
    const size_t eq = assignment.rfind('=');
    const size_t colon = eq == std::string::npos ? std::string::npos : assignment.find(':', eq);
    if (eq == std::string::npos || eq == 0 || colon == std::string::npos)
        throw InputError("--drive takes NAME=MIN:MAX (\"Birth Rate=0:4000\"), not '" + assignment + "'");
    AudioDrive drive;
    drive.param = assignment.substr(0, eq);
    while (!drive.param.empty() && drive.param.back() == ' ') drive.param.pop_back();
    const std::string where = "--drive '" + drive.param + "'";
    drive.min = number(assignment.substr(eq + 1, colon - eq - 1), where);
    drive.max = number(assignment.substr(colon + 1), where);
    drive.origin = "--drive";
    return drive;
}

double checkedSmoothing(double seconds, const std::string& where) {
    if (!(seconds >= 0 && seconds <= 10)) throw InputError(where + " must be from 0 to 10 seconds");
    return seconds;
}

SceneAudio readSceneAudio(const nlohmann::json& audio, const std::filesystem::path& folder, bool needsFile,
                          bool needsDrive) {
    if (!audio.is_object()) throw InputError("audio must be an object: {\"file\": ..., \"drive\": {...}}");
    for (const auto& [key, value] : audio.items())
        if (key != "file" && key != "drive" && key != "band" && key != "attack" && key != "release")
            throw InputError("unknown key '" + key + "' in audio");
    SceneAudio out;
    if (needsFile || audio.contains("file")) {
        if (!audio.contains("file") || !audio["file"].is_string() || audio["file"].get<std::string>().empty())
            throw InputError("audio needs a \"file\" (a WAV, or a video with an audio track)");
        const std::filesystem::path file = audio["file"].get<std::string>();
        out.file = file.is_absolute() ? file.string() : (folder / file).lexically_normal().string();
    }
    const nlohmann::json noDrives = nlohmann::json::object();
    const nlohmann::json& drives = audio.contains("drive") ? audio["drive"] : noDrives;
    if (!drives.is_object() || (needsDrive && drives.empty()))
        throw InputError("audio needs a \"drive\": {\"Birth Rate\": [MIN, MAX], ...}");
    for (const auto& [name, range] : drives.items()) {
        const std::string where = "audio.drive '" + name + "'";
        if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number() ||
            !std::isfinite(range[0].get<double>()) || !std::isfinite(range[1].get<double>()))
            throw InputError(where + " must be [MIN, MAX]");
        out.drives.push_back({name, range[0].get<double>(), range[1].get<double>(), "audio.drive"});
    }
    if (audio.contains("band")) {
        if (!audio["band"].is_string()) throw InputError("audio.band must be full, low, mid or high");
        out.band = parseAudioBand(audio["band"].get<std::string>(), "audio.band");
    }
    for (const char* key : {"attack", "release"})
        if (audio.contains(key)) {
            if (!audio[key].is_number())
                throw InputError(std::string("audio.") + key + " must be a number of seconds");
            (std::string(key) == "attack" ? out.attack : out.release) =
                checkedSmoothing(audio[key].get<double>(), std::string("audio.") + key);
        }
    return out;
}

nlohmann::ordered_json sceneAudioJson(const SceneAudio& audio, const std::string& file) {
    nlohmann::ordered_json drives = nlohmann::ordered_json::object();
    for (const AudioDrive& d : audio.drives) drives[d.param] = {d.min, d.max};
    return {{"file", file},
            {"drive", drives},
            {"band", audioBandName(audio.band)},
            {"attack", audio.attack},
            {"release", audio.release}};
}

const char* audioBandName(AudioBand band) {
    switch (band) {
        case AudioBand::Low:
            return "low";
        case AudioBand::Mid:
            return "mid";
        case AudioBand::High:
            return "high";
        case AudioBand::Full:
            break;
    }
    return "full";
}

}  // namespace vorlen::scene
