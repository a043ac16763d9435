/*
 * Lists the host's parameter definitions with the topic each sits in, and maps between those
 * entries and the keys users type. paramCatalog makes one pass in declaration order, and the
 * lookups then search its result. resolveParamKey and paramKey are two directions of one rule:
 * paramKey offers a bare name only after resolveParamKey has led that name back to the same
 * parameter. paramJson reads one entry and needs no catalog.
 */
#include "scene/param_catalog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

// Case is folded byte by byte. The unsigned char parameters matter, because std::tolower is
// undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string qualified(const ParamInfo& p) { return p.group.empty() ? p.name : p.group + "/" + p.name; }

}  // namespace

std::vector<ParamInfo> paramCatalog(const host::Host& host) {
    std::vector<ParamInfo> catalog;
    std::string group;
    for (const host::ParamDefinition& d : host::paramDefinitions(host)) {
        ParamInfo info;
        info.id = d.def.uu.id;
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is still read correctly.
        info.name = std::string(d.def.name, strnlen(d.def.name, sizeof d.def.name));
        // The entry points at the definition instead of copying it, so a catalog must not outlive
        // the definitions it was built from.
        info.definition = &d;
        if (d.def.param_type == PF_Param_GROUP_START) {
            // A topic's own entry is filed under the group in force before it; its name applies
            // from the next entry on.
            info.group = group;
            group = info.name;
        } else if (d.def.param_type == PF_Param_GROUP_END) {
            // The end marker still belongs to the topic it closes, so the group is cleared only
            // after it is recorded.
            info.group = group;
            group.clear();
        } else {
            info.group = group;
        }
        catalog.push_back(std::move(info));
    }
    return catalog;
}

std::string paramTypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER:
            return "layer";
        case PF_Param_SLIDER:
            return "slider";
        case PF_Param_FIX_SLIDER:
            return "fixed slider";
        case PF_Param_ANGLE:
            return "angle";
        case PF_Param_CHECKBOX:
            return "checkbox";
        case PF_Param_COLOR:
            return "color";
        case PF_Param_POINT:
            return "point";
        case PF_Param_POPUP:
            return "popup";
        case PF_Param_FLOAT_SLIDER:
            return "float slider";
        case PF_Param_ARBITRARY_DATA:
            return "arbitrary data";
        case PF_Param_GROUP_START:
            return "group start";
        case PF_Param_GROUP_END:
            return "group end";
        default:
            return "other";
    }
}

bool isSettable(const ParamInfo& param) {
    switch (param.definition->def.param_type) {
        case PF_Param_LAYER:
        case PF_Param_ANGLE:
        case PF_Param_CHECKBOX:
        case PF_Param_POPUP:
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_ARBITRARY_DATA:
            return true;
        default:
            return false;
    }
}

const ParamInfo& resolveParamKey(const std::vector<ParamInfo>& catalog, const std::string& key) {
    int32_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // Only a key that is a number from end to end is an id: "17" is, while "3D Size" stops after
    // the 3 and is looked up as a name. A number too large for int32_t also goes on to the name
    // lookup.
    if (ec == std::errc() && end == key.data() + key.size() && !key.empty()) {
        for (const ParamInfo& p : catalog)
            if (p.id == id && isSettable(p)) return p;
        // A numeric key does not fall back to names.
        throw InputError("unknown parameter id " + key);
    }

    // Splits at the first slash. Without one, the name is sought in every topic; with one, the
    // topic must match too, and "/Size" finds only a Size outside any topic.
    const size_t slash = key.find('/');
    const std::string group = slash == std::string::npos ? std::string() : key.substr(0, slash);
    const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    std::vector<const ParamInfo*> matches;
    for (const ParamInfo& p : catalog)
        if (isSettable(p) && sameName(p.name, name) &&
            (slash == std::string::npos || sameName(p.group, group)))
            matches.push_back(&p);
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw InputError("unknown parameter '" + key + "' (vorlen params lists them)");

    std::string choices;
    for (size_t i = 0; i < matches.size(); ++i) {
        // Two matches read "'A/Size' or 'B/Size'"; with three, the first two are separated by a
        // comma.
        if (i > 0) choices.append(i + 1 == matches.size() ? " or " : ", ");
        choices.append("'").append(qualified(*matches[i])).append("'");
    }
    throw InputError("parameter name '" + key + "' is ambiguous: use " + choices);
}

std::string paramKey(const std::vector<ParamInfo>& catalog, const ParamInfo& param) {
    try {
        // An ambiguous name throws and falls through to the long form. Comparing ids guards
        // against a name made of digits, which would be taken for another parameter's id.
        if (resolveParamKey(catalog, param.name).id == param.id) return param.name;
    } catch (const InputError&) {
    }
    return param.group + "/" + param.name;
}

namespace {

// A float parameter value as the shortest decimal that reads back to the same float (0.1, not
// the 0.10000000149011612 its widening to double would print).
nlohmann::json shortestFloat(float value) {
    // JSON has no infinity or NaN, so such a value is listed as null.
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the text is copied into a string before strtod reads
    // it.
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

}  // namespace

nlohmann::json paramJson(const ParamInfo& p) {
    const PF_ParamDef& def = p.definition->def;
    // Every key is present for every type; the switch fills in what a type has, and the rest stay
    // null, false or an empty list.
    nlohmann::json j = {{"id", p.id},           {"name", p.name},
                        {"group", p.group},     {"type", paramTypeName(def.param_type)},
                        {"default", nullptr},   {"min", nullptr},
                        {"max", nullptr},       {"sliderMin", nullptr},
                        {"sliderMax", nullptr}, {"precision", nullptr},
                        {"percent", false},     {"choices", nlohmann::json::array()}};
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const PF_FloatSliderDef& fs = def.u.fs_d;
            j["default"] = shortestFloat(fs.dephault);
            j["min"] = shortestFloat(fs.valid_min);
            j["max"] = shortestFloat(fs.valid_max);
            j["sliderMin"] = shortestFloat(fs.slider_min);
            j["sliderMax"] = shortestFloat(fs.slider_max);
            j["precision"] = fs.precision;
            j["percent"] = (fs.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            break;
        }
        case PF_Param_ANGLE:
            // Angles are 16.16 fixed point: 5898240 / 65536 is 90 degrees.
            j["default"] = def.u.ad.dephault / 65536.0;
            break;
        case PF_Param_POPUP:
            j["default"] = def.u.pd.dephault;
            j["choices"] = p.definition->choiceList;
            break;
        case PF_Param_CHECKBOX:
            j["default"] = def.u.bd.dephault != 0;
            break;
        case PF_Param_LAYER:
            // Only the "self" default is told apart; another layer default is listed as null.
            j["default"] = def.u.ld.dephault == PF_LayerDefault_MYSELF ? nlohmann::json("self")
                                                                       : nlohmann::json(nullptr);
            break;
        default:
            break;
    }
    return j;
}

}  // namespace vorlen::scene
