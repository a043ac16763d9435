// Writes the video editors' descriptions of the plug-in from its parameter table, at build
// time, so they never drift from it: Kdenlive's effect file and Shotcut's filter folder; and,
// with the module, the shipped presets as each editor's own effect presets.
//   vorlen_editor_files KDENLIVE_XML SHOTCUT_FOLDER [MODULE PRESETS_FOLDER]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/effect.h"
#include "hostkit/param_table.h"
#include "scene/input_error.h"
#include "scene/presets.h"

using namespace vorlen::hostkit;

namespace {

std::string xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(12);
    out << value;
    return out.str();
}

// A popup's value as Kdenlive writes it into a project or a preset (6 significant digits,
// "0.666667"): it finds the chosen entry by comparing that text with the `paramlist` entries, so
// the list, its default and the presets must be written the same way.
std::string kdenliveChoice(double value) {
    std::ostringstream out;
    out.precision(6);
    out << value;
    return out.str();
}

// The shipped presets' names, by name: the editors offer them as the Settings' "preset".
std::vector<std::string> presetNames() {
    std::vector<std::string> names;
    for (const vorlen::scene::EmbeddedPreset& file : vorlen::scene::shippedPresetFiles()) {
        names.push_back(vorlen::scene::readPresetText(file.text, file.fileName, false).name);
        // The editors' lists split at these, and the names go into JSON and QML strings unescaped.
        if (names.back().find_first_of(";,\"'\\") != std::string::npos) {
            std::fprintf(stderr,
                         "vorlen: error: preset name '%s' has a character the editors' lists split at\n",
                         names.back().c_str());
            std::exit(1);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string qmlString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Kdenlive shows MLT's value times `factor`, limited to `min`..`max`, and hands MLT the shown value
// divided by `factor`: with the maximum as the factor that is the plug-in's x. (Kdenlive 22.12
// ignores an `offset`, so the plug-in's numbers are x times their maximum, with no offset.)
std::string kdenliveEffect() {
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
        << "<!-- Generated from the plug-in's parameter table when it is built; do not edit. -->\n"
        << "<effect tag=\"frei0r.vorlen\" id=\"frei0r.vorlen\" type=\"video\">\n"
        << "    <name>Vorlen</name>\n"
        << "    <description>Layer-driven particle system: particles are born where the clip is bright. "
           "Settings takes a JSON object of further parameters and a preset, e.g. "
           "{\"preset\": \"embers\", \"Color Mode\": \"From Emitter\"}.</description>\n"
        << "    <author>Nubra</author>\n";
    for (const PluginParam& p : pluginParams()) {
        if (p.kind == ParamKind::String) {
            // Kdenlive inserts a chosen keyword into the text: a preset, or a start for the JSON.
            // 22.12 reads the keywords from `paramlist` (split at ';') and their names from
            // <paramlistdisplay> (split at ','); other releases read <keywords> and
            // <keywordsdisplay> (both split at ';'). Both are written, with names free of either.
            std::vector<std::pair<std::string, std::string>> keywords;
            for (const std::string& name : presetNames())
                keywords.emplace_back("{\"preset\": \"" + name + "\"}", "Preset " + name);
            keywords.emplace_back("{\"Birth Rate\": 3000, \"Shape\": \"Square\"}", "Birth Rate and Shape");
            std::string values, commaNames, semicolonNames;
            for (size_t i = 0; i < keywords.size(); ++i) {
                values += (i ? ";" : "") + keywords[i].first;
                commaNames += (i ? "," : "") + keywords[i].second;
                semicolonNames += (i ? ";" : "") + keywords[i].second;
            }
            out << "    <parameter type=\"keywords\" name=\"" << xml(p.name) << "\" default=\"\" paramlist=\""
                << xml(values) << "\">\n"
                << "        <name>" << xml(p.name) << "</name>\n"
                << "        <paramlistdisplay>" << xml(commaNames) << "</paramlistdisplay>\n"
                << "        <keywords>" << xml(values) << "</keywords>\n"
                << "        <keywordsdisplay>" << xml(semicolonNames) << "</keywordsdisplay>\n"
                << "        <comment>" << xml(p.explanation) << "</comment>\n"
                << "    </parameter>\n";
        } else if (p.kind == ParamKind::Bool) {
            out << "    <parameter type=\"bool\" name=\"" << xml(p.name) << "\" default=\""
                << number(p.defaultValue) << "\">\n        <name>" << xml(p.name) << "</name>\n"
                << "        <comment>" << xml(p.explanation) << "</comment>\n    </parameter>\n";
        } else if (!p.choices.empty()) {
            std::string values, texts;
            for (size_t i = 0; i < p.choices.size(); ++i) {
                if (i) {
                    values += ';';
                    texts += ',';
                }
                values += kdenliveChoice(toFrei0rUnit(p, static_cast<double>(i + 1)));
                texts += p.choices[i];
            }
            out << "    <parameter type=\"list\" name=\"" << xml(p.name) << "\" default=\""
                << kdenliveChoice(toFrei0rUnit(p, p.defaultValue)) << "\" paramlist=\"" << values << "\">\n"
                << "        <paramlistdisplay>" << xml(texts) << "</paramlistdisplay>\n"
                << "        <name>" << xml(p.name) << "</name>\n    </parameter>\n";
        } else {
            out << "    <parameter type=\"" << (p.animated ? "animated" : "constant") << "\" name=\""
                << xml(p.name) << "\" default=\"" << number(toFrei0rUnit(p, p.defaultValue)) << "\" min=\""
                << number(p.minimum) << "\" max=\"" << number(p.maximum) << "\" factor=\""
                << number(p.maximum) << "\" decimals=\"" << p.decimals << "\""
                << (*p.unit ? std::string(" suffix=\"") + xml(p.unit) + "\"" : "") << ">\n"
                << "        <name>" << xml(p.name) << "</name>\n"
                << "        <comment>" << xml(p.explanation) << "</comment>\n    </parameter>\n";
        }
    }
    out << "</effect>\n";
    return out.str();
}

// The properties Shotcut may keyframe, the effect's sliders named by frei0r index, as a QML
// list of their names or of their default x.
std::string animatedList(bool defaults) {
    std::ostringstream out;
    out << "[";
    bool first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        if (!p.animated) continue;
        out << (first ? "" : ", ");
        if (defaults)
            out << number(toFrei0rUnit(p, p.defaultValue));
        else
            out << "'" << i << "'";
        first = false;
    }
    out << "]";
    return out.str();
}

std::string shotcutMeta() {
    std::ostringstream out;
    out << "// Generated from the plug-in's parameter table when it is built; do not edit.\n"
        << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n"
        << "    type: Metadata.Filter\n    name: qsTr('Vorlen')\n    mlt_service: 'frei0r.vorlen'\n"
        << "    qml: 'ui.qml'\n    icon: 'icon.svg'\n    keywords: qsTr('particles emitter sparks "
           "layer-driven')\n"
        << "    keyframes {\n        allowAnimateIn: true\n        allowAnimateOut: true\n"
        << "        simpleProperties: " << animatedList(false) << "\n        parameters: [\n";
    bool first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        if (!p.animated) continue;
        out << (first ? "" : ",\n") << "            Parameter {\n                name: qsTr("
            << qmlString(p.name) << ")\n                property: '" << i
            << "'\n                isCurve: true\n                minimum: "
            << number(toFrei0rUnit(p, p.minimum)) << "\n                maximum: 1\n            }";
        first = false;
    }
    out << "\n        ]\n    }\n}\n";
    return out.str();
}

// Sliders in their own units (the property holds the plug-in's x: the value over its maximum),
// each keyframable with Shotcut's keyframes button, popups by text, the checkbox, and the
// Settings text for a preset and any further parameter; Shotcut's own preset choice on top.
std::string shotcutUi() {
    const auto& params = pluginParams();
    std::ostringstream out;
    out << "// Generated from the plug-in's parameter table when it is built; do not edit.\n"
        << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
        << "import Shotcut.Controls 1.0 as Shotcut\n\nShotcut.KeyframableFilter {\n"
        << "    keyframableParameters: " << animatedList(false) << "\n"
        << "    startValues: " << animatedList(true) << "\n"
        << "    middleValues: " << animatedList(true) << "\n"
        << "    endValues: " << animatedList(true) << "\n"
        << "    width: 420\n    height: " << 34 * (params.size() + 1) << "\n\n"
        << "    Component.onCompleted: {\n        if (filter.isNew) {\n";
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        if (p.kind == ParamKind::String) continue;
        out << "            filter.set('" << i << "', " << number(toFrei0rUnit(p, p.defaultValue)) << ")\n";
    }
    out << "            filter.savePreset(preset.parameters)\n        }\n        setControls()\n    }\n\n"
        << "    function setControls() {\n        var position = getPosition()\n        blockUpdate = true\n";
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const std::string id = "control" + std::to_string(i);
        if (p.kind == ParamKind::String)
            out << "        settingsField.text = filter.get('" << i << "')\n"
                << "        vorlenPreset.currentIndex = Math.max(0, "
                   "vorlenPreset.model.indexOf(presetOf(settingsField.text)))\n";
        else if (p.kind == ParamKind::Bool)
            out << "        " << id << ".checked = filter.getDouble('" << i << "') >= 0.5\n";
        else if (!p.choices.empty())
            out << "        " << id << ".currentIndex = Math.round(filter.getDouble('" << i << "') * "
                << p.choices.size() - 1 << ")\n";
        else
            out << "        " << id << ".value = filter.getDouble('" << i << "', position) * "
                << number(p.maximum) << "\n";
        if (p.animated)
            out << "        keyframes" << i
                << ".checked = filter.animateIn <= 0 && filter.animateOut <= 0 && "
                << "filter.keyframeCount('" << i << "') > 0\n";
    }
    out << "        blockUpdate = false\n        enableControls(isSimpleKeyframesActive())\n    }\n\n"
        << "    function presetOf(text) {\n        try {\n            var o = JSON.parse(text)\n"
        << "            return o && typeof o.preset === 'string' ? o.preset : ''\n        } catch (e) {\n"
        << "            var m = /(^|;)\\s*preset\\s*=\\s*([^;]*)/i.exec(text)\n"
        << "            return m ? m[2].trim() : ''\n        }\n    }\n\n"
        << "    function withPreset(text, name) {\n        var o = {}\n        try {\n"
        << "            var parsed = JSON.parse(text)\n"
        << "            if (parsed && typeof parsed === 'object' && !Array.isArray(parsed))\n"
        << "                o = parsed\n        } catch (e) {\n"
        << "            if (text.trim() !== '' && text.trim() !== '0')\n"
        << "                return (name ? 'preset=' + name + ';' : '') + "
           "text.replace(/(^|;)\\s*preset\\s*=[^;]*/ig, '')\n"
        << "        }\n        if (name)\n            o.preset = name\n        else\n            delete "
           "o.preset\n"
        << "        return Object.keys(o).length ? JSON.stringify(o) : ''\n    }\n\n"
        << "    function enableControls(enabled) {\n";
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].animated) out << "        control" << i << ".enabled = enabled\n";
    out << "    }\n\n    function updateSimpleKeyframes() {\n        setControls()\n";
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].animated)
            out << "        updateFilter('" << i << "', control" << i << ".value / "
                << number(params[i].maximum) << ", keyframes" << i << ", null)\n";
    out << "    }\n\n    GridLayout {\n        columns: 3\n        anchors.fill: parent\n        "
           "anchors.margins: 8\n\n"
        << "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n "
           "       }\n"
        << "        Shotcut.Preset {\n            id: preset\n            parameters: [";
    for (size_t i = 0; i < params.size(); ++i) out << (i ? ", " : "") << "'" << i << "'";
    out << "]\n            Layout.columnSpan: 2\n            onBeforePresetLoaded: resetSimpleKeyframes()\n"
        << "            onPresetSelected: {\n                setControls()\n                "
           "initializeSimpleKeyframes()\n"
        << "            }\n        }\n";
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const std::string id = "control" + std::to_string(i);
        if (p.kind == ParamKind::String) {
            // Vorlen's presets, kept as the Settings' "preset" beside whatever else they hold.
            out << "\n        Label {\n            text: qsTr('Vorlen Preset')\n            "
                   "Layout.alignment: "
                   "Qt.AlignRight\n        }\n        Shotcut.ComboBox {\n            id: vorlenPreset\n"
                << "            implicitWidth: 200\n            model: ['(none)'";
            for (const std::string& name : presetNames()) out << ", " << qmlString(name);
            out << "]\n            onActivated: {\n                settingsField.text = "
                   "withPreset(settingsField.text, "
                   "currentIndex > 0 ? model[currentIndex] : '')\n                filter.set('"
                << i
                << "', settingsField.text)\n            }\n        }\n        Item {\n            width: 1\n"
                << "        }\n";
        }
        out << "\n        Label {\n            text: qsTr(" << qmlString(p.name)
            << ")\n            Layout.alignment: Qt.AlignRight\n        }\n";
        if (p.kind == ParamKind::String) {
            out << "        TextField {\n            id: settingsField\n            Layout.fillWidth: true\n"
                << "            placeholderText: '{\"preset\": \"embers\", \"Birth Rate\": 3000}'\n"
                << "            onEditingFinished: filter.set('" << i << "', text)\n        }\n";
        } else if (p.kind == ParamKind::Bool) {
            out << "        CheckBox {\n            id: " << id << "\n            onClicked: filter.set('"
                << i << "', checked ? 1 : 0)\n        }\n";
        } else if (!p.choices.empty()) {
            out << "        Shotcut.ComboBox {\n            id: " << id
                << "\n            implicitWidth: 200\n"
                << "            model: [";
            for (size_t c = 0; c < p.choices.size(); ++c) out << (c ? ", " : "") << qmlString(p.choices[c]);
            out << "]\n            onActivated: filter.set('" << i << "', currentIndex / "
                << p.choices.size() - 1 << ")\n        }\n";
        } else {
            out << "        Shotcut.SliderSpinner {\n            id: " << id
                << "\n            minimumValue: " << number(p.minimum)
                << "\n            maximumValue: " << number(p.maximum)
                << "\n            decimals: " << p.decimals
                << "\n            stepSize: " << number(std::pow(10.0, -p.decimals))
                << "\n            suffix: " << qmlString(*p.unit ? std::string(" ") + p.unit : "")
                << "\n            Layout.fillWidth: true\n            onValueChanged: ";
            if (p.animated)
                out << "updateFilter('" << i << "', value / " << number(p.maximum) << ", keyframes" << i
                    << ", getPosition())\n        }\n";
            else
                out << "filter.set('" << i << "', value / " << number(p.maximum) << ")\n        }\n";
        }
        if (p.animated)
            out << "        Shotcut.KeyframesButton {\n            id: keyframes" << i << "\n"
                << "            onToggled: {\n                enableControls(true)\n                "
                   "toggleKeyframes(checked, '"
                << i << "', " << id << ".value / " << number(p.maximum) << ")\n            }\n        }\n";
        else
            out << "        Item {\n            width: 1\n        }\n";
    }
    out << "    }\n\n    Connections {\n        target: filter\n"
        << "        function onChanged() {\n            setControls()\n        }\n"
        << "        function onInChanged() {\n            updateSimpleKeyframes()\n        }\n"
        << "        function onOutChanged() {\n            updateSimpleKeyframes()\n        }\n"
        << "        function onAnimateInChanged() {\n            updateSimpleKeyframes()\n        }\n"
        << "        function onAnimateOutChanged() {\n            updateSimpleKeyframes()\n        }\n"
        << "        function onPropertyChanged(name) {\n            setControls()\n        }\n    }\n\n"
        << "    Connections {\n        target: producer\n"
        << "        function onPositionChanged() {\n            setControls()\n        }\n    }\n}\n";
    return out.str();
}

// A shipped preset as the values an editor's own preset sets, by frei0r parameter: every effect
// slider at the preset's value (so the panel shows the look), and Settings naming the preset for
// what no slider holds. The plug-in applies the preset first and then the sliders moved from their
// defaults, which hold the preset's own values: the frames are the preset's. The plug-in's own
// settings (frame rate, memory, start time) stay the user's.
struct EditorPreset {
    std::string name;
    std::vector<std::pair<size_t, std::string>> values;  // frei0r index, value as the editor stores it
};

std::vector<EditorPreset> editorPresets(const std::string& modulePath) {
    std::string why;
    OpenedEffect effect = openEffect(modulePath, &why);
    if (!effect.host)
        throw vorlen::scene::InputError("cannot load the effect module " + modulePath + ": " + why);
    std::vector<EditorPreset> out;
    const auto& params = pluginParams();
    for (const vorlen::scene::EmbeddedPreset& file : vorlen::scene::shippedPresetFiles()) {
        const vorlen::scene::Preset preset = vorlen::scene::readPresetText(file.text, file.fileName, false);
        // The sliders as OBS shows a preset: its value where a slider holds it, else the default.
        const std::vector<double> shown = presetTableValues(*effect.host, effect.defaults, preset, {});
        EditorPreset editor{preset.name, {}};
        for (size_t i = 0; i < params.size(); ++i) {
            const PluginParam& p = params[i];
            if (p.role == ParamRole::Settings) {
                editor.values.emplace_back(i, "{\"preset\": \"" + preset.name + "\"}");
                continue;
            }
            if (p.role != ParamRole::Effect) continue;
            std::string x = number(toFrei0rUnit(p, shown[i]));
            // The editor keeps the value as this text: one it does not read back as the preset's
            // stays with the Settings' preset, the slider left at its default.
            if (toOwnUnit(p, std::stod(x)) != shown[i]) x = number(toFrei0rUnit(p, p.defaultValue));
            editor.values.emplace_back(i, x);
        }
        out.push_back(std::move(editor));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Kdenlive's effect presets: one JSON file per effect id, an array of {name: [{name, value}]}, read
// from its user folder (~/.local/share/kdenlive/effects/presets/frei0r.vorlen.json). Kdenlive writes
// type, min, max, in and out beside each value too, but reads back only name and value; popups hold
// their value as Kdenlive writes it, or the popup shows its first entry.
std::string kdenlivePresets(const std::vector<EditorPreset>& presets) {
    std::ostringstream out;
    out << "[\n";
    for (size_t n = 0; n < presets.size(); ++n) {
        out << "    {\n        " << jsonString(presets[n].name) << ": [\n";
        const auto& values = presets[n].values;
        for (size_t i = 0; i < values.size(); ++i) {
            const PluginParam& p = pluginParams()[values[i].first];
            const std::string value =
                p.choices.empty() ? values[i].second : kdenliveChoice(std::stod(values[i].second));
            out << "            {\"name\": " << jsonString(p.name) << ", \"value\": " << jsonString(value)
                << "}" << (i + 1 < values.size() ? "," : "") << "\n";
        }
        out << "        ]\n    }" << (n + 1 < presets.size() ? "," : "") << "\n";
    }
    out << "]\n";
    return out.str();
}

// Shotcut's filter presets: one file per preset, MLT properties as NAME=VALUE lines keyed by the
// frei0r index, read from its user folder (~/.local/share/Meltytech/Shotcut/presets/frei0r.vorlen/).
std::string shotcutPreset(const EditorPreset& preset) {
    std::string out;
    for (const auto& [index, value] : preset.values) out += std::to_string(index) + "=" + value + "\n";
    return out;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr,
                     "vorlen: error: usage: vorlen_editor_files KDENLIVE_XML SHOTCUT_FOLDER [MODULE "
                     "PRESETS_FOLDER]\n");
        return 2;
    }
    const std::filesystem::path shotcut = argv[2];
    if (!writeFile(argv[1], kdenliveEffect()) || !writeFile(shotcut / "meta.qml", shotcutMeta()) ||
        !writeFile(shotcut / "ui.qml", shotcutUi())) {
        std::fprintf(stderr, "vorlen: error: cannot write the editors' files\n");
        return 1;
    }
    if (argc == 5) {
        std::vector<EditorPreset> presets;
        try {
            presets = editorPresets(argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorlen: error: %s\n", e.what());
            return 1;
        }
        const std::filesystem::path folder = argv[4];
        bool written = writeFile(folder / "kdenlive" / "frei0r.vorlen.json", kdenlivePresets(presets));
        for (const EditorPreset& preset : presets)
            written = written &&
                      writeFile(folder / "shotcut" / "frei0r.vorlen" / preset.name, shotcutPreset(preset));
        if (!written) {
            std::fprintf(stderr, "vorlen: error: cannot write the editors' presets\n");
            return 1;
        }
    }
    return 0;
}
