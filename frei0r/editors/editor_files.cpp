// Writes the video editors' descriptions of the plug-in from its parameter table, at build
// time, so they never drift from it: Kdenlive's effect file and Shotcut's filter folder.
//   vorlen_editor_files KDENLIVE_XML SHOTCUT_FOLDER
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "param_table.h"

using namespace vorlen::frei0r;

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

std::string qmlString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Kdenlive shows `min`..`max` in the parameter's own unit and hands MLT
// (shown - offset) / factor, which is the plug-in's 0..1.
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
        const double range = p.maximum - p.minimum;
        if (p.kind == ParamKind::String) {
            out << "    <parameter type=\"keywords\" name=\"" << xml(p.name) << "\" default=\"\">\n"
                << "        <name>" << xml(p.name) << "</name>\n"
                << "        <keywords>{\"preset\": \"\"};{\"Birth Rate\": 3000};{\"Shape\": "
                   "\"Square\"}</keywords>\n"
                << "        <keywordsdisplay>Preset;Birth Rate;Shape</keywordsdisplay>\n"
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
                values += number(toFrei0rUnit(p, static_cast<double>(i + 1)));
                texts += p.choices[i];
            }
            out << "    <parameter type=\"list\" name=\"" << xml(p.name) << "\" default=\""
                << number(toFrei0rUnit(p, p.defaultValue)) << "\" paramlist=\"" << values << "\">\n"
                << "        <paramlistdisplay>" << xml(texts) << "</paramlistdisplay>\n"
                << "        <name>" << xml(p.name) << "</name>\n    </parameter>\n";
        } else {
            out << "    <parameter type=\"" << (p.animated ? "animated" : "constant") << "\" name=\""
                << xml(p.name) << "\" default=\"" << number(toFrei0rUnit(p, p.defaultValue)) << "\" min=\""
                << number(p.minimum) << "\" max=\"" << number(p.maximum) << "\" factor=\"" << number(range)
                << "\" offset=\"" << number(p.minimum) << "\" decimals=\"" << p.decimals << "\""
                << (*p.unit ? std::string(" suffix=\"") + xml(p.unit) + "\"" : "") << ">\n"
                << "        <name>" << xml(p.name) << "</name>\n"
                << "        <comment>" << xml(p.explanation) << "</comment>\n    </parameter>\n";
        }
    }
    out << "</effect>\n";
    return out.str();
}

std::string shotcutMeta() {
    std::ostringstream out;
    out << "// Generated from the plug-in's parameter table when it is built; do not edit.\n"
        << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n"
        << "    type: Metadata.Filter\n    name: qsTr('Vorlen')\n    mlt_service: 'frei0r.vorlen'\n"
        << "    qml: 'ui.qml'\n    keywords: qsTr('particles emitter sparks layer-driven')\n"
        << "    keyframes {\n        allowAnimateIn: true\n        allowAnimateOut: true\n"
        << "        simpleProperties: [";
    bool first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i)
        if (pluginParams()[i].animated) out << (first ? "" : ", ") << "'" << i << "'", first = false;
    out << "]\n        parameters: [\n";
    first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        if (!p.animated) continue;
        out << (first ? "" : ",\n") << "            Parameter {\n                name: qsTr("
            << qmlString(p.name) << ")\n                property: '" << i
            << "'\n                isSimple: true\n"
            << "                isCurve: true\n                minimum: 0\n                maximum: 1\n      "
               "      }";
        first = false;
    }
    out << "\n        ]\n    }\n}\n";
    return out.str();
}

// Sliders in their own units (the property holds the plug-in's 0..1), popups by text, the
// Settings text for a preset and any further parameter.
std::string shotcutUi() {
    std::ostringstream out;
    out << "// Generated from the plug-in's parameter table when it is built; do not edit.\n"
        << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
        << "import Shotcut.Controls 1.0 as Shotcut\n\nShotcut.KeyframableFilter {\n"
        << "    keyframableParameters: [";
    bool first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i)
        if (pluginParams()[i].animated) out << (first ? "" : ", ") << "'" << i << "'", first = false;
    out << "]\n    startValues: []\n    middleValues: []\n    endValues: []\n"
        << "    width: 400\n    height: " << 40 * pluginParams().size() << "\n\n"
        << "    Component.onCompleted: {\n        if (filter.isNew) {\n";
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        if (p.kind == ParamKind::String) continue;
        out << "            filter.set('" << i << "', " << number(toFrei0rUnit(p, p.defaultValue)) << ")\n";
    }
    out << "            filter.savePreset(preset.parameters)\n        }\n        setControls()\n    }\n\n"
        << "    function setControls() {\n";
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        if (p.kind == ParamKind::String)
            out << "        settingsField.text = filter.get('" << i << "')\n";
        else if (p.kind == ParamKind::Bool)
            out << "        control" << i << ".checked = filter.getDouble('" << i << "') >= 0.5\n";
        else if (!p.choices.empty())
            out << "        control" << i << ".currentIndex = Math.round(filter.getDouble('" << i << "') * "
                << p.choices.size() - 1 << ")\n";
        else
            out << "        control" << i << ".value = " << number(p.minimum) << " + filter.getDouble('" << i
                << "') * " << number(p.maximum - p.minimum) << "\n";
    }
    out << "    }\n\n    GridLayout {\n        columns: 2\n        anchors.fill: parent\n        "
           "anchors.margins: 8\n\n"
        << "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n "
           "       }\n"
        << "        Shotcut.Preset {\n            id: preset\n            parameters: [";
    first = true;
    for (size_t i = 0; i < pluginParams().size(); ++i)
        out << (first ? "" : ", ") << "'" << i << "'", first = false;
    out << "]\n            onPresetSelected: setControls()\n        }\n";
    for (size_t i = 0; i < pluginParams().size(); ++i) {
        const PluginParam& p = pluginParams()[i];
        out << "\n        Label {\n            text: qsTr(" << qmlString(p.name)
            << ")\n            Layout.alignment: Qt.AlignRight\n        }\n";
        if (p.kind == ParamKind::String) {
            out << "        TextField {\n            id: settingsField\n            Layout.fillWidth: true\n"
                << "            placeholderText: '{\"preset\": \"embers\", \"Birth Rate\": 3000}'\n"
                << "            onEditingFinished: filter.set('" << i << "', text)\n        }\n";
        } else if (p.kind == ParamKind::Bool) {
            out << "        CheckBox {\n            id: control" << i
                << "\n            onClicked: filter.set('" << i << "', checked ? 1 : 0)\n        }\n";
        } else if (!p.choices.empty()) {
            out << "        ComboBox {\n            id: control" << i << "\n            model: [";
            for (size_t c = 0; c < p.choices.size(); ++c) out << (c ? ", " : "") << qmlString(p.choices[c]);
            out << "]\n            onActivated: filter.set('" << i << "', currentIndex / "
                << p.choices.size() - 1 << ")\n        }\n";
        } else {
            out << "        Shotcut.SliderSpinner {\n            id: control" << i
                << "\n            minimumValue: " << number(p.minimum)
                << "\n            maximumValue: " << number(p.maximum)
                << "\n            decimals: " << p.decimals
                << "\n            suffix: " << qmlString(*p.unit ? std::string(" ") + p.unit : "")
                << "\n            Layout.fillWidth: true\n            onValueChanged: filter.set('" << i
                << "', (value - " << number(p.minimum) << ") / " << number(p.maximum - p.minimum)
                << ")\n        }\n";
        }
    }
    out << "    }\n}\n";
    return out.str();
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
    if (argc != 3) {
        std::fprintf(stderr, "vorlen: error: usage: vorlen_editor_files KDENLIVE_XML SHOTCUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path shotcut = argv[2];
    if (!writeFile(argv[1], kdenliveEffect()) || !writeFile(shotcut / "meta.qml", shotcutMeta()) ||
        !writeFile(shotcut / "ui.qml", shotcutUi())) {
        std::fprintf(stderr, "vorlen: error: cannot write the editors' files\n");
        return 1;
    }
    return 0;
}
