// vorlen info and vorlen params: what the module registers and declares, as the host sees it.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "scene/param_catalog.h"
#include "scene/render_session.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

// Unpacks the fields by shift and mask. 591361 is (1 << 19) + (2 << 15) + (3 << 9) + 1 and reads
// "1.2.0 release build 1". The two-bit stage mask keeps the index within the four names.
std::string versionText(A_u_long v) {
    // PF_VERSION packing: version, subversion, bug version, stage, build.
    static const char* stages[] = {"develop", "alpha", "beta", "release"};
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu %s build %lu", (v >> 19) & 0x7UL, (v >> 15) & 0xFUL,
                  (v >> 11) & 0xFUL, stages[(v >> 9) & 0x3UL], v & 0x1FFUL);
    return text;
}

// Gives the hex value, then the known names in the order passed in. Bits without a name are
// gathered as "other bits", so a flag missing from the caller's table still shows. Flags 6 with
// only bit 2 named X reads "0x00000006 (X | other bits)", and 0 has no parentheses.
std::string flagsText(A_long flags, std::initializer_list<std::pair<A_long, const char*>> names) {
    std::string text;
    A_long rest = flags;
    for (const auto& [bit, name] : names)
        if (flags & bit) {
            text += (text.empty() ? "" : " | ") + std::string(name);
            rest &= ~bit;
        }
    char hex[32];
    // Going through uint32_t keeps a negative value at eight digits where long has 64 bits; it
    // would be sign-extended otherwise.
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(static_cast<uint32_t>(flags)));
    if (rest) text += (text.empty() ? "" : " | ") + std::string("other bits");
    return std::string(hex) + (text.empty() ? "" : " (" + text + ")");
}

// Takes one entry as paramJson builds it and picks the wording by the JSON type of its default;
// only popup and layer also depend on the parameter's type.
std::string defaultText(const nlohmann::json& j) {
    const nlohmann::json& d = j["default"];
    if (j["type"] == "popup" && d.is_number()) {
        const int i = d.get<int>();
        const auto& choices = j["choices"];
        // Popup values count from 1, so value 2 names choices[1]. A value outside the list falls
        // through and is printed as a plain number.
        if (i >= 1 && i <= static_cast<int>(choices.size()))
            return std::to_string(i) + " (" + choices[i - 1].get<std::string>() + ")";
    }
    if (d.is_null()) return j["type"] == "layer" ? "none" : "";
    if (d.is_string()) return d.get<std::string>();
    if (d.is_boolean()) return d.get<bool>() ? "on" : "off";
    char text[32];
    // What is left is read as a number; %g drops trailing zeros, so 2.0 prints as 2.
    std::snprintf(text, sizeof text, "%g", d.get<double>());
    return text;
}

}  // namespace

// The exit code reports the PiPL check: 0 only when a PiPL is present and nothing disagrees, 1
// otherwise. The listing is printed before that verdict, so it appears in the failing cases too.
int runInfo(const std::string& modulePath) {
    host::HostPtr h = openModule(modulePath);
    const host::Registration& reg = host::registration(*h);
    const host::GlobalSetupResult& setup = host::globalSetupResult(*h);
    const host::PiplInfo& pipl = host::piplInfo(*h);
    std::printf("module      %s\n", modulePath.c_str());
    std::printf("name        %s\n", reg.name.c_str());
    std::printf("match name  %s\n", reg.matchName.c_str());
    std::printf("category    %s\n", reg.category.c_str());
    std::printf("version     %s\n", versionText(setup.version).c_str());
    std::printf("out flags   %s\n",
                flagsText(setup.outFlags, {{PF_OutFlag_NON_PARAM_VARY, "NON_PARAM_VARY"},
                                           {PF_OutFlag_CUSTOM_UI, "CUSTOM_UI"},
                                           {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"},
                                           {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "SEND_UPDATE_PARAMS_UI"}})
                    .c_str());
    std::printf("out flags 2 %s\n",
                flagsText(setup.outFlags2,
                          {{PF_OutFlag2_I_USE_3D_CAMERA, "I_USE_3D_CAMERA"},
                           {PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS, "DEPENDS_ON_UNREFERENCED_MASKS"},
                           {PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "SUPPORTS_THREADED_RENDERING"}})
                    .c_str());
    std::printf("parameters  %ld\n", static_cast<long>(host::declaredParamCount(*h)));
    if (!pipl.present) {
        std::printf("PiPL        missing\n");
        return 1;
    }
    if (pipl.disagreements.empty()) {
        std::printf("PiPL        agrees with registration and global setup\n");
        return 0;
    }
    std::printf("PiPL        DISAGREES:\n");
    for (const std::string& d : pipl.disagreements) std::printf("  %s\n", d.c_str());
    return 1;
}

// The table is built from the same JSON objects that the JSON form prints, so a field renamed in
// paramJson has to be renamed here and in defaultText as well.
int runParams(const std::string& modulePath, bool asJson) {
    host::HostPtr h = openModule(modulePath);
    nlohmann::json all = nlohmann::json::array();
    for (const ParamInfo& p : paramCatalog(*h)) all.push_back(paramJson(p));
    if (asJson) {
        std::printf("%s\n", all.dump(2).c_str());
        // Returns before the table and the notes, so that the array is followed by no text that
        // would break a JSON parser.
        return 0;
    }
    // Names that repeat are shown as scene files and --set take them: "Topic/Name".
    std::map<std::string, int> uses;
    // Counts every entry, group starts and ends included, so a parameter that shares its name with
    // a group is also shown with its group in front.
    for (const nlohmann::json& j : all) ++uses[j["name"].get<std::string>()];
    std::printf("%3s    %-30s %-15s %-22s %s\n", "id", "name", "type", "default", "values");
    for (const nlohmann::json& j : all) {
        const std::string type = j["type"];
        // Group ends have no row in the table, though they stay in the JSON output and in the
        // counts above.
        if (type == "group end") continue;
        std::string name = j["name"];
        if (type != "group start" && uses[name] > 1) name = j["group"].get<std::string>() + "/" + name;
        if (type == "group start") {
            std::printf("%3d  [%s]\n", j["id"].get<int>(), name.c_str());
            continue;
        }
        // Stays empty for a type not handled below, which leaves the last column blank.
        std::string range;
        if (type == "float slider") {
            char text[64];
            std::snprintf(text, sizeof text, "%g to %g%s", j["min"].get<double>(), j["max"].get<double>(),
                          j["percent"].get<bool>() ? " %" : "");
            range = text;
        } else if (type == "popup") {
            // Numbered from 1 to match the popup's stored value and the number defaultText shows:
            // "1 First, 2 Second".
            for (size_t i = 0; i < j["choices"].size(); ++i)
                range += (i ? ", " : "") + std::to_string(i + 1) + " " + j["choices"][i].get<std::string>();
        } else if (type == "angle") {
            range = "degrees";
        } else if (type == "layer") {
            range = "layer name or null";
        } else if (type == "checkbox") {
            range = "true or false";
        } else if (type == "arbitrary data") {
            // The value's shape is chosen by the parameter's name: "Color Gradient" takes stops,
            // and other arbitrary data is shown as points. Renaming that parameter means changing
            // this test too.
            range = name == "Color Gradient" ? "{\"stops\": [[position, r, g, b], ...]}"
                                             : "{\"points\": [[x, y], ...]}";
        }
        std::printf("%3d    %-30s %-15s %-22s %s\n", j["id"].get<int>(), name.c_str(), type.c_str(),
                    defaultText(j).c_str(), range.c_str());
    }
    // What users trip over, said where they look up the parameters.
    std::printf(
        "\nNotes:\n"
        "  Births go on for as long as the timeline runs; one frame draws at most the 30,000 newest\n"
        "  particles that can still be alive (more only when \"Birth Rate\" times the longest life exceeds "
        "it).\n"
        "  \"Scale over Life\" defaults to a constant 2.0, so particles are drawn at twice \"Size\".\n"
        "  \"Emitter Layer\" defaults to self, the layer the effect is applied to; --set \"Emitter "
        "Layer=self\"\n"
        "  chooses it again.\n");
    return 0;
}

}  // namespace vorlen::cli
