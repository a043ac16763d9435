#include "settings_text.h"

#include <strings.h>

#include <cmath>

#include "effect.h"
#include "scene/input_error.h"
#include "scene/json_reader.h"

namespace vorlen::hostkit {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // Whitespace inside the text stays: " a b " has its first character at 1 and its last at 3, so
    // three characters are kept.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits at ';' outside JSON brackets and strings, so a gradient or a keyframe list may stand as a
// value. Only a value that begins as JSON does ('[', '{', '"'): a bracket in a file name
// ("Sprite=shot[1.png") must not swallow the items after it.
std::vector<std::string> splitItems(const std::string& text) {
    std::vector<std::string> items(1);
    int depth = 0;
    bool inString = false, named = false, valueBegun = false, json = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (named && !valueBegun && c != ' ' && c != '\t') {
            valueBegun = true;
            json = c == '[' || c == '{' || c == '"';
        }
        if (inString) {
            if (c == '\\' && i + 1 < text.size())
                items.back() += text[i++];
            else if (c == '"')
                inString = false;
        } else if (json && c == '"') {
            inString = true;
        } else if (json && (c == '{' || c == '[')) {
            ++depth;
        } else if (json && (c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if (c == '=' && !named) {
            named = true;
        } else if (c == ';' && depth == 0) {
            items.emplace_back();
            named = valueBegun = json = false;
            continue;
        }
        items.back() += c;
    }
    return items;
}

void readSceneItem(const std::string& path, SettingsText& out) {
    // The length test comes first because size() - 5 would wrap around on a shorter string.
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0)
        throw scene::InputError("Settings: '" + path + "' is neither NAME=VALUE nor a scene file (.json)");
    const scene::Scene scene = scene::loadScene(path);
    // Reached only once the scene has loaded, so a scene that fails to load adds nothing.
    out.settings.insert(out.settings.end(), scene.params.begin(), scene.params.end());
    out.sceneEffectLayers.push_back(scene.effectLayer);
}

// One NAME: value pair of either form. The plug-in's own frei0r names come first, so that
// "Life" in Settings is the "Life" slider a user sees beside it.
void readItem(const std::string& name, const nlohmann::json& value, SettingsText& out) {
    if (strcasecmp(name.c_str(), "preset") == 0) {
        if (!value.is_string() || value.get<std::string>().empty())
            throw scene::InputError("Settings: 'preset' takes a preset's name as a string");
        out.preset = value.get<std::string>();
        return;
    }
    if (strcasecmp(name.c_str(), "sprite") == 0) {
        if (!value.is_string() || value.get<std::string>().empty())
            throw scene::InputError("Settings: 'Sprite' takes an image file or a sequence (name.####.png)");
        out.sprite = value.get<std::string>();
        return;
    }
    const int index = pluginParamIndex(name);
    if (index < 0) {
        out.settings.push_back({name, value, "Settings"});
        return;
    }
    const PluginParam& p = pluginParams()[index];
    if (p.role == ParamRole::Effect) {
        // By id, which names the parameter exactly, whatever its display name in the effect.
        out.settings.push_back({std::to_string(p.effectId), value, "Settings: '" + name + "'"});
        return;
    }
    if (p.role == ParamRole::Settings)
        throw scene::InputError("Settings: 'Settings' cannot stand inside itself");
    double number = 0;
    if (value.is_boolean() && p.kind == ParamKind::Bool)
        number = value.get<bool>() ? 1 : 0;
    else if (value.is_number())
        number = value.get<double>();
    else
        throw scene::InputError("Settings: '" + name + "' takes a number");
    if (!std::isfinite(number) || number < p.minimum || number > p.maximum)
        throw scene::InputError("Settings: '" + name + "' is " + value.dump() + "; it runs from " +
                                numberText(p.minimum) + " to " + numberText(p.maximum));
    out.own[p.role] = p.kind == ParamKind::Bool ? (number >= 0.5 ? 1 : 0) : number;
}

void readJsonObject(const std::string& text, SettingsText& out) {
    nlohmann::ordered_json object;
    try {
        // The one bounded reader: a shared project file may hold any text here.
        object = scene::readOrderedJson(text, "Settings");
    } catch (const scene::InputError& e) {
        out.errors.push_back(e.what());
        return;
    }
    if (!object.is_object()) {
        out.errors.push_back("Settings: not a JSON object");
        return;
    }
    // In the order written, as the NAME=VALUE form; a preset still goes first.
    for (const auto& [name, value] : object.items()) {
        try {
            // Converted without a text round trip; the depth is already bounded.
            readItem(name, nlohmann::json(value), out);
        } catch (const scene::InputError& e) {
            out.errors.push_back(e.what());
        }
    }
}

}  // namespace

SettingsText readSettingsText(const std::string& raw) {
    SettingsText out;
    const std::string text = trimmed(raw);
    if (text.empty() || text == "0") return out;
    if (text.front() == '{') {
        readJsonObject(text, out);
        return out;
    }
    for (const std::string& rawItem : splitItems(text)) {
        const std::string item = trimmed(rawItem);
        if (item.empty()) continue;
        try {
            if (item.find('=') == std::string::npos) {
                readSceneItem(item, out);
                continue;
            }
            const scene::ParamSetting setting = scene::parseSetOption(item);
            readItem(setting.key, setting.value, out);
        } catch (const scene::InputError& e) {
            // Both prefixes are cut at six characters, the length of "--set " with its space.
            std::string message = e.what();
            // parseSetOption speaks of its option; here the text is the Settings parameter.
            if (message.rfind("--set ", 0) == 0) message = "Settings " + message.substr(6);
            out.errors.push_back(message);
        } catch (const std::exception& e) {
            out.errors.push_back("Settings: '" + item + "': " + e.what());
        }
    }
    return out;
}

}  // namespace vorlen::hostkit
