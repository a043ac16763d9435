/*
 * Reads a Settings text into one result made of parameter settings, error lines and effect layer
 * names. The text is cut into items, and each trimmed item is taken as a scene path, a preset or a
 * single setting, whose values are appended in the order written. Every item is read inside its
 * own try block, so a bad one adds an error line and the items after it are still read.
 */
#include "settings_text.h"

#include <cctype>

#include "scene/input_error.h"
#include "scene/presets.h"

namespace vorlen::frei0r {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at ';' outside JSON brackets and strings, so a gradient or a keyframe list may
// stand as a value.
std::vector<std::string> splitItems(const std::string& text) {
    // Starts with one empty item so that back() is valid from the first character; an empty text
    // thus yields one empty item, which readSettingsText skips.
    std::vector<std::string> items(1);
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Copies the backslash and steps on to the character it escapes, which the append at
            // the loop's end adds, so \" does not close the string.
            if (c == '\\' && i + 1 < text.size())
                items.back() += text[i++];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The depth test above ignores a stray closing bracket; a negative depth would keep
            // later ';' from splitting.
            --depth;
        } else if (c == ';' && depth == 0) {
            // The ';' itself is dropped: a=[1;2];b=3 gives a=[1;2] and b=3.
            items.emplace_back();
            continue;
        }
        items.back() += c;
    }
    return items;
}

void readSceneItem(const std::string& path, SettingsText& out) {
    // The length test comes first because size() - 5 would wrap around on a shorter path. The
    // comparison is case-sensitive, so look.JSON is refused.
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0)
        throw scene::InputError("Settings: '" + path + "' is neither NAME=VALUE nor a scene file (.json)");
    const scene::Scene scene = scene::loadScene(path);
    out.settings.insert(out.settings.end(), scene.params.begin(), scene.params.end());
    out.sceneEffectLayers.push_back(scene.effectLayer);
}

}  // namespace

SettingsText readSettingsText(const std::string& text) {
    SettingsText out;
    for (const std::string& raw : splitItems(text)) {
        const std::string item = trimmed(raw);
        if (item.empty()) continue;
        try {
            // An '=' anywhere makes the item a setting, so a scene path that contains one is not
            // opened as a file.
            if (item.find('=') == std::string::npos) {
                readSceneItem(item, out);
                continue;
            }
            scene::ParamSetting setting = scene::parseSetOption(item);
            // Only the comparison is lowered, so Preset= works too, while other keys are stored as
            // parseSetOption returned them.
            if (lowered(setting.key) == "preset") {  // a named look: its values in place of the item
                if (!setting.value.is_string())
                    throw scene::InputError("Settings: preset= takes a preset name");
                const std::vector<scene::Preset> presets = scene::loadPresets();
                const scene::Preset& preset = scene::findPreset(presets, setting.value.get<std::string>());
                out.settings.insert(out.settings.end(), preset.params.begin(), preset.params.end());
                continue;
            }
            // Only a setting written out in the text gets this origin; values from a scene or
            // preset are inserted as they came.
            setting.origin = "Settings";
            out.settings.push_back(std::move(setting));
        } catch (const scene::InputError& e) {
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

}  // namespace vorlen::frei0r
