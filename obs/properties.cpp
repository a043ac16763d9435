#include "properties.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "hostkit/effect.h"
#include "hostkit/param_table.h"
#include "obs_filter.h"
#include "scene/audio_settings.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "src/frame_data/param_ids.h"

namespace vorlen::obs {
namespace {

using hostkit::ParamKind;
using hostkit::ParamRole;
using hostkit::PluginParam;

// Values in the preset list that no preset has: the category headings.
constexpr char kHeadingMark = '#';

bool wholeNumber(const PluginParam& p) {
    return !p.choices.empty() || p.decimals == 0 || p.role == ParamRole::MemoryCap;
}

// The setting's value, or the default (and a problem) when it is out of the parameter's range.
double numberSetting(obs_data_t* settings, const PluginParam& p, const std::string& key,
                     std::vector<std::string>& problems) {
    const double value = wholeNumber(p) ? static_cast<double>(obs_data_get_int(settings, key.c_str()))
                                        : obs_data_get_double(settings, key.c_str());
    if (std::isfinite(value) && value >= p.minimum && value <= p.maximum) return value;
    problems.push_back("'" + key + "' is " + hostkit::numberText(value) + "; it runs from " +
                       hostkit::numberText(p.minimum) + " to " + hostkit::numberText(p.maximum));
    return p.defaultValue;
}

void setNumber(obs_data_t* settings, const PluginParam& p, const char* key, double value) {
    if (wholeNumber(p))
        obs_data_set_int(settings, key, std::llround(value));
    else
        obs_data_set_double(settings, key, value);
}

bool addSourceName(void* list, obs_source_t* source) {
    const char* name = obs_source_get_name(source);
    if (name && *name && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO))
        obs_property_list_add_string(static_cast<obs_property_t*>(list), name, name);
    return true;
}

// A list of OBS's video sources, after `empty` (the value "").
void addSourceList(obs_properties_t* props, const char* key, const char* label, const char* empty,
                   const char* description) {
    obs_property_t* list =
        obs_properties_add_list(props, key, label, OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, empty, "");
    obs_enum_sources(addSourceName, list);
    obs_property_set_long_description(list, description);
}

bool addAudioSourceName(void* list, obs_source_t* source) {
    const char* name = obs_source_get_name(source);
    if (name && *name && (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO))
        obs_property_list_add_string(static_cast<obs_property_t*>(list), name, name);
    return true;
}

// The keys of the parameters an audio drive can move, as `vorlen params` lists them ("Sim Scale",
// which times the whole past, is not one of them live).
const std::vector<std::string>& driveKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        const std::string path = findModule(false);
        host::HostPtr probe = path.empty() ? nullptr : host::openHost(path, {}, nullptr);
        if (!probe) return out;
        const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(*probe);
        for (const scene::ParamInfo& info : catalog) {
            const int type = info.definition->def.param_type;
            if ((type == PF_Param_FLOAT_SLIDER || type == PF_Param_ANGLE) && info.id != ParamId_SimScale &&
                scene::isSettable(info))
                out.push_back(scene::paramKey(catalog, info));
        }
        return out;
    }();
    return keys;
}

void addAudioProperties(obs_properties_t* props) {
    obs_property_t* source =
        obs_properties_add_list(props, kAudioSourceKey, localText("AudioSource", "Audio Source"),
                                OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(source, localText("NoAudio", "(none)"), "");
    obs_property_list_add_string(source, localText("FilteredSourceAudio", "(the filtered source)"),
                                 kOwnAudio);
    obs_enum_sources(addAudioSourceName, source);
    obs_property_set_long_description(
        source,
        localText("AudioSource.Description", "The loudness of this source drives the parameter below"));
    obs_property_t* drive =
        obs_properties_add_list(props, kAudioDriveKey, localText("AudioDrive", "Audio Drive"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(drive, localText("NoDrive", "(none)"), "");
    for (const std::string& key : driveKeys()) obs_property_list_add_string(drive, key.c_str(), key.c_str());
    obs_properties_add_float(props, kAudioMinKey, localText("AudioDriveMin", "Audio Drive Min (silence)"),
                             -1e6, 1e6, 0.01);
    obs_properties_add_float(props, kAudioMaxKey, localText("AudioDriveMax", "Audio Drive Max (0 dBFS)"),
                             -1e6, 1e6, 0.01);
    obs_property_t* band = obs_properties_add_list(props, kAudioBandKey, localText("AudioBand", "Audio Band"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(band, localText("BandFull", "Full"), "full");
    obs_property_list_add_string(band, localText("BandLow", "Low (below 250 Hz)"), "low");
    obs_property_list_add_string(band, localText("BandMid", "Mid (250 Hz to 4 kHz)"), "mid");
    obs_property_list_add_string(band, localText("BandHigh", "High (above 4 kHz)"), "high");
    for (const char* key : {kAudioAttackKey, kAudioReleaseKey}) {
        obs_property_t* made = obs_properties_add_float_slider(props, key, key, 0.0, 10.0, 0.01);
        obs_property_float_set_suffix(made, " s");
    }
}

bool restartClicked(obs_properties_t*, obs_property_t*, void* data) {
    asFilter(data)->restartPending = true;
    return false;
}

bool presetModified(obs_properties_t*, obs_property_t*, obs_data_t* settings) {
    bool changed = false;
    guarded("preset", [&] { changed = presetChanged(settings); });
    return changed;
}

void addHeading(obs_property_t* list, const std::string& category) {
    const std::string shown = "\u2500\u2500 " + category + " \u2500\u2500";
    const size_t index = obs_property_list_add_string(list, shown.c_str(), (kHeadingMark + category).c_str());
    obs_property_list_item_disable(list, index, true);
}

// "(none)", then the shipped presets under their categories, then the user's own.
void addPresetList(obs_properties_t* props) {
    obs_property_t* presets = obs_properties_add_list(props, kPresetKey, localText("Preset", "Preset"),
                                                      OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(presets, localText("NoPreset", "(none)"), "");
    obs_property_set_modified_callback(presets, presetModified);
    try {
        std::string category;
        bool yours = false;
        for (const scene::Preset& preset : scene::loadPresets()) {
            if (preset.user && !yours)
                addHeading(presets, localText("YourPresets", "Your presets"));
            else if (!preset.user && preset.category != category)
                addHeading(presets, preset.category);
            yours = yours || preset.user;
            category = preset.category;
            obs_property_list_add_string(presets, preset.name.c_str(), preset.name.c_str());
        }
    } catch (const std::exception& e) {
        logLine(std::string("presets: ") + e.what());
    }
}

obs_property_t* addParamProperty(obs_properties_t* props, const PluginParam& p, const char* key) {
    if (p.kind == ParamKind::Bool) return obs_properties_add_bool(props, key, p.name);
    if (p.kind == ParamKind::String) return obs_properties_add_text(props, key, p.name, OBS_TEXT_MULTILINE);
    if (!p.choices.empty()) {
        obs_property_t* made =
            obs_properties_add_list(props, key, p.name, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        for (size_t c = 0; c < p.choices.size(); ++c)
            obs_property_list_add_int(made, p.choices[c], static_cast<long long>(c + 1));
        return made;
    }
    const std::string suffix = *p.unit ? std::string(" ") + p.unit : "";
    if (wholeNumber(p)) {
        obs_property_t* made = obs_properties_add_int_slider(props, key, p.name, static_cast<int>(p.minimum),
                                                             static_cast<int>(p.maximum), 1);
        if (!suffix.empty()) obs_property_int_set_suffix(made, suffix.c_str());
        return made;
    }
    obs_property_t* made = obs_properties_add_float_slider(props, key, p.name, p.minimum, p.maximum,
                                                           std::pow(10.0, -p.decimals));
    if (!suffix.empty()) obs_property_float_set_suffix(made, suffix.c_str());
    return made;
}

}  // namespace

// The effect's own parameter name, as `vorlen params` lists it, or the table's name for the
// filter's own settings; empty for the table's frame rate and start time, which are frei0r's
// (OBS gives both).
const std::vector<std::string>& settingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<scene::ParamInfo> catalog;
        // Without the module the table's names stand (the filter that needs it says so).
        const std::string path = findModule(false);
        host::HostPtr probe = path.empty() ? nullptr : host::openHost(path, {}, nullptr);
        if (probe) catalog = scene::paramCatalog(*probe);
        std::vector<std::string> out;
        for (const PluginParam& p : hostkit::pluginParams()) {
            std::string key;
            if (p.role == ParamRole::Effect) {
                key = p.name;
                for (const scene::ParamInfo& info : catalog)
                    if (info.id == p.effectId) key = scene::paramKey(catalog, info);
            } else if (p.role != ParamRole::FrameRate && p.role != ParamRole::StartTime) {
                key = p.name;
            }
            out.push_back(key);
        }
        return out;
    }();
    return keys;
}

FilterValues readValues(obs_data_t* settings) {
    FilterValues out;
    const std::vector<std::string>& keys = settingKeys();
    const auto& params = hostkit::pluginParams();
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const std::string& key = keys[i];
        double value = p.defaultValue;
        if (key.empty()) {
        } else if (p.kind == ParamKind::Bool) {
            value = obs_data_get_bool(settings, key.c_str()) ? 1 : 0;
        } else if (p.kind == ParamKind::String) {
            const char* text = obs_data_get_string(settings, key.c_str());
            out.settings = text ? text : "";
        } else {
            value = numberSetting(settings, p, key, out.problems);
        }
        out.values.push_back(value);
    }
    const char* preset = obs_data_get_string(settings, kPresetKey);
    out.preset = preset && *preset != kHeadingMark ? preset : "";
    const char* drive = obs_data_get_string(settings, kAudioDriveKey);
    out.drive = drive ? drive : "";
    out.driveMin = obs_data_get_double(settings, kAudioMinKey);
    out.driveMax = obs_data_get_double(settings, kAudioMaxKey);
    if (!out.drive.empty()) {
        try {
            scene::parseAudioBand(obs_data_get_string(settings, kAudioBandKey), kAudioBandKey);
            for (const char* key : {kAudioAttackKey, kAudioReleaseKey})
                scene::checkedSmoothing(obs_data_get_double(settings, key), key);
        } catch (const scene::InputError& e) {
            out.problems.push_back(e.what());
        }
    }
    return out;
}

AudioMeasure readAudioMeasure(obs_data_t* settings) {
    AudioMeasure out;
    try {
        out.band = scene::parseAudioBand(obs_data_get_string(settings, kAudioBandKey), kAudioBandKey);
    } catch (const scene::InputError&) {
    }
    const auto smoothing = [&](const char* key, double fallback) {
        try {
            return scene::checkedSmoothing(obs_data_get_double(settings, key), key);
        } catch (const scene::InputError&) {
            return fallback;
        }
    };
    out.attack = smoothing(kAudioAttackKey, out.attack);
    out.release = smoothing(kAudioReleaseKey, out.release);
    return out;
}

void filterDefaults(obs_data_t* settings) {
    const std::vector<std::string>& keys = settingKeys();
    const auto& params = hostkit::pluginParams();
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const char* key = keys[i].c_str();
        if (keys[i].empty()) continue;
        if (p.kind == ParamKind::Bool)
            obs_data_set_default_bool(settings, key, p.defaultValue >= 0.5);
        else if (p.kind == ParamKind::String)
            obs_data_set_default_string(settings, key, "");
        else if (wholeNumber(p))
            obs_data_set_default_int(settings, key, std::llround(p.defaultValue));
        else
            obs_data_set_default_double(settings, key, p.defaultValue);
    }
    obs_data_set_default_string(settings, kPresetKey, "");
    obs_data_set_default_string(settings, kEmitterKey, "");
    obs_data_set_default_string(settings, kSpriteKey, "");
    const AudioMeasure audio;
    obs_data_set_default_string(settings, kAudioSourceKey, "");
    obs_data_set_default_string(settings, kAudioDriveKey, "");
    obs_data_set_default_double(settings, kAudioMinKey, 0.0);
    obs_data_set_default_double(settings, kAudioMaxKey, 1000.0);
    obs_data_set_default_string(settings, kAudioBandKey, "full");
    obs_data_set_default_double(settings, kAudioAttackKey, audio.attack);
    obs_data_set_default_double(settings, kAudioReleaseKey, audio.release);
}

void notePresetShown(obs_data_t* settings) {
    if (!obs_data_has_user_value(settings, kAppliedPresetKey))
        obs_data_set_string(settings, kAppliedPresetKey, obs_data_get_string(settings, kPresetKey));
}

bool presetChanged(obs_data_t* settings) {
    const std::string name = obs_data_get_string(settings, kPresetKey);
    if (name == obs_data_get_string(settings, kAppliedPresetKey)) return false;
    obs_data_set_string(settings, kAppliedPresetKey, name.c_str());
    // "(none)" leaves the sliders as they are.
    if (name.empty() || name[0] == kHeadingMark) return false;
    const std::vector<scene::Preset> presets = scene::loadPresets();
    const scene::Preset& preset = scene::findPreset(presets, name);
    const std::string path = findModule(false);
    if (path.empty()) return false;
    std::string error;
    hostkit::OpenedEffect effect = hostkit::openEffect(path, &error);
    if (!effect.host) throw std::runtime_error(error);
    const FilterValues current = readValues(settings);
    const std::vector<double> shown =
        hostkit::presetTableValues(*effect.host, effect.defaults, preset, current.values);
    const std::vector<std::string>& keys = settingKeys();
    const auto& params = hostkit::pluginParams();
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].role == ParamRole::Effect && !keys[i].empty())
            setNumber(settings, params[i], keys[i].c_str(), shown[i]);
    return true;
}

obs_properties_t* filterProperties(void* data) {
    obs_properties_t* props = obs_properties_create();
    guarded("properties", [&] {
        addPresetList(props);
        addSourceList(
            props, kEmitterKey, localText("EmitterSource", "Emitter Source"),
            localText("FilteredSource", "(the filtered source)"),
            localText("EmitterSource.Description", "Particles are born where this source is bright"));
        addSourceList(
            props, kSpriteKey, localText("SpriteSource", "Sprite Source"), localText("NoSprite", "(none)"),
            localText("SpriteSource.Description", "Every particle draws this source (Shape: Layer)"));

        const std::vector<std::string>& keys = settingKeys();
        const auto& params = hostkit::pluginParams();
        for (size_t i = 0; i < params.size(); ++i) {
            const PluginParam& p = params[i];
            if (keys[i].empty()) continue;
            obs_property_t* made = addParamProperty(props, p, keys[i].c_str());
            if (made && *p.explanation && p.role != ParamRole::MemoryCap)
                obs_property_set_long_description(made, p.explanation);
        }
        addAudioProperties(props);
        obs_properties_add_button2(props, kRestartKey, localText("Restart", "Restart"), restartClicked, data);
    });
    return props;
}

}  // namespace vorlen::obs
