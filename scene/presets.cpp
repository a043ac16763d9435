#include "scene/presets.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "scene/input_error.h"
#include "scene/json_reader.h"

namespace vorlen::scene {
namespace {

using nlohmann::json;

// Applied twice: to bound the read of a user's file, and in readPresetText for texts that arrive
// some other way.
constexpr size_t kMaxPresetBytes = 1 << 20;

// Brings typed text into the form of preset names: "Solar_Flare 2" becomes "solar-flare-2". The
// cast to unsigned char matters because tolower is undefined for negative char values.
std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '_' || c == ' ') c = '-';
    }
    return text;
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the distance between the
// first i characters of a and the first j of b. "ember" to "embers" gives 1.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's value at j - 1, which row[j - 1] no longer has once it is
        // overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Reads a required one-line text; where is the message prefix and already ends in ": ".
std::string readText(const std::string& key, const json& root, const std::string& where) {
    if (!root.contains(key)) throw InputError(where + "needs \"" + key + "\"");
    const json& value = root[key];
    if (!value.is_string() || value.get<std::string>().empty())
        throw InputError(where + "\"" + key + "\" must be a non-empty text");
    const std::string text = value.get<std::string>();
    if (text.find_first_of("\n\r") != std::string::npos)
        throw InputError(where + "\"" + key + "\" must be one line");
    // Listed on terminals: no escape sequences, bells or broken UTF-8.
    if (printableText(text) != text)
        throw InputError(where + "\"" + key + "\" must be printable UTF-8 text, without control characters");
    return text;
}

// A category missing from the list ranks after all listed ones, since find then returns end. The
// match is exact, including case.
int categoryRank(const std::string& category) {
    const auto& order = categoryOrder();
    const auto it = std::find(order.begin(), order.end(), category);
    return static_cast<int>(it - order.begin());
}

// A path as our UTF-8 text (the system's own narrow form on Windows is its code page).
std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<Preset> userPresets() {
    const std::filesystem::path folder = userPresetFolder();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    if (ec) throw InputError("cannot list the user presets in " + pathText(folder) + ": " + ec.message());
    std::sort(files.begin(), files.end());
    std::vector<Preset> presets;
    for (const std::filesystem::path& file : files) {
        const std::string source = pathText(file);
        presets.push_back(
            readPresetText(readBoundedFile(source, kMaxPresetBytes, "a preset file"), source, true));
    }
    return presets;
}

}  // namespace

const std::vector<std::string>& categoryOrder() {
    static const std::vector<std::string> order = {
        "Fire and sparks",     "Weather", "Atmosphere", "Magic", "Space", "Graphic", "Dissolve and reveal",
        "Liquids and bubbles", "Trails"};
    return order;
}

// Tests explicit ASCII ranges, so the locale has no say. The empty test must come before name[0]
// is looked at.
bool isValidPresetName(const std::string& name) {
    if (name.empty() || name.size() > 40 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Preset readPresetText(const std::string& text, const std::string& source, bool user) {
    if (text.size() > kMaxPresetBytes) throw InputError(source + ": a preset file is at most 1 MiB");
    const json root = readJson(text, source);
    const std::string where = source + ": ";
    if (!root.is_object()) throw InputError(where + "a preset must be a JSON object");
    // "comment" is accepted but not stored, so presetJson does not write it back.
    for (const auto& [key, value] : root.items())
        if (key != "name" && key != "category" && key != "description" && key != "params" && key != "comment")
            throw InputError(where + "unknown key '" + key +
                             "' (a preset holds name, category, description, params)");
    Preset preset;
    preset.name = readText("name", root, where);
    if (!isValidPresetName(preset.name))
        throw InputError(where + "the name '" + preset.name +
                         "' must be 1 to 40 of a-z, 0-9 and '-', starting with a letter");
    // "presets/embers.json" must hold the name "embers". As a folder cannot hold one file name
    // twice, this also keeps names unique within it. A source without the .json extension skips
    // the test.
    const std::string stem = std::filesystem::path(source).stem().string();
    if (std::filesystem::path(source).extension() == ".json" && stem != preset.name)
        throw InputError(where + "the file of preset '" + preset.name + "' must be named " + preset.name +
                         ".json");
    preset.category = readText("category", root, where);
    preset.description = readText("description", root, where);
    if (!root.contains("params") || !root["params"].is_object() || root["params"].empty())
        throw InputError(where + "\"params\" must be an object of parameter values");
    // Values stay raw JSON here. All keys of a preset share one origin, so two keys for the same
    // parameter inside it count as a clash in checkEachParamNamedOnce.
    for (const auto& [key, value] : root["params"].items())
        preset.params.push_back({key, value, "preset " + preset.name + (user ? " (" + source + ")" : "")});
    preset.source = source;
    preset.user = user;
    return preset;
}

std::vector<Preset> loadPresets() {
    std::vector<Preset> presets;
    for (const EmbeddedPreset& file : shippedPresetFiles())
        presets.push_back(readPresetText(file.text, std::string("presets/") + file.fileName, false));
    std::stable_sort(presets.begin(), presets.end(), [](const Preset& a, const Preset& b) {
        const int ra = categoryRank(a.category), rb = categoryRank(b.category);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    // These pointers refer to elements of presets and hold only until the insert below, which may
    // reallocate the vector.
    std::map<std::string, const Preset*> shipped;
    for (const Preset& preset : presets) shipped[preset.name] = &preset;
    std::vector<Preset> own = userPresets();
    for (const Preset& preset : own)
        if (shipped.count(preset.name))
            throw InputError(preset.source + ": the user preset '" + preset.name +
                             "' has the name of a shipped preset; rename it (file and \"name\")");
    presets.insert(presets.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    return presets;
}

// The result refers into presets, so the caller must keep that vector alive and unchanged while
// using it.
const Preset& findPreset(const std::vector<Preset>& presets, const std::string& name) {
    // Trimming comes before lowered, which would turn outer spaces into '-': " Embers " has to
    // match "embers".
    const size_t first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
    const std::string wanted =
        first == std::string::npos ? std::string() : lowered(name.substr(first, last - first + 1));
    for (const Preset& preset : presets)
        if (preset.name == wanted) return preset;
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const Preset& preset : presets) {
        // A name that contains the text (or is contained by it) is as near as one edit.
        const bool contains = !wanted.empty() && (preset.name.find(wanted) != std::string::npos ||
                                                  wanted.find(preset.name) != std::string::npos);
        // Without this, "ember" would be 6 edits from "embers-glow" and lose to unrelated short
        // names. Equal distances fall back to name order in the sort.
        ranked.emplace_back(contains ? 1 : editDistance(wanted, preset.name), preset.name);
    }
    std::sort(ranked.begin(), ranked.end());
    std::string nearest;
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) nearest += (i ? ", " : "") + ranked[i].second;
    throw InputError("unknown preset '" + name + "'" +
                     (nearest.empty() ? std::string() : "; nearest: " + nearest) +
                     " (vorlen presets lists them)");
}

json presetJson(const Preset& preset) {
    json params = json::object();
    for (const ParamSetting& setting : preset.params) params[setting.key] = setting.value;
    return json{{"name", preset.name},
                {"category", preset.category},
                {"description", preset.description},
                {"params", params}};
}

}  // namespace vorlen::scene
