#include "param_map.h"

#include <cctype>
#include <map>

#include "scene/scene_values.h"
#include "src/frame_data/param_ids.h"

namespace vorlen::ofx {
namespace {

struct LayerClip {
    int32_t id;
    const char* clip;
};
constexpr LayerClip kLayerClips[] = {{ParamId_EmitterLayer, kEmitterClip},
                                     {ParamId_ModLayer, kModifierClip},
                                     {ParamId_CustomLayer, kSpriteClip}};

// Drops everything but letters and digits and capitalises what follows a gap: "Emitter Layer"
// becomes "emitterLayer", or "EmitterLayer" with upperFirst. Signs before the first letter do not
// capitalise it unless upperFirst is set.
std::string camel(const std::string& text, bool upperFirst) {
    std::string out;
    bool up = upperFirst;
    for (const unsigned char c : text) {
        if (!std::isalnum(c)) {
            up = !out.empty() || upperFirst;
            continue;
        }
        out += static_cast<char>(up ? std::toupper(c) : (out.empty() ? std::tolower(c) : c));
        up = false;
    }
    return out;
}

}  // namespace

std::string customText(const scene::ParamInfo& param, const std::vector<uint8_t>& bytes) {
    return scene::arbValueJson(param, bytes).dump();
}

std::vector<Param> ofxParams(host::Host& host) {
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(host);
    std::map<std::string, int> labels;
    for (const scene::ParamInfo& p : catalog) ++labels[p.name];
    std::vector<Param> out;
    std::string group;  // the OpenFX name of the open group
    for (const scene::ParamInfo& p : catalog) {
        const PF_ParamDef& def = p.definition->def;
        Param o;
        o.id = p.id;
        o.label = p.name;
        o.key = scene::paramKey(catalog, p);
        o.name = labels[p.name] > 1 && !p.group.empty() ? camel(p.group, false) + camel(p.name, true)
                                                        : camel(p.name, false);
        o.parent = group;
        o.animates = (def.flags & PF_ParamFlag_CANNOT_TIME_VARY) == 0;
        switch (def.param_type) {
            case PF_Param_GROUP_START:
                o.kind = Kind::Group;
                o.name = camel(p.name, false) + "Group";
                o.animates = false;
                group = o.name;
                break;
            case PF_Param_GROUP_END:
                group.clear();
                continue;
            case PF_Param_FLOAT_SLIDER: {
                const PF_FloatSliderDef& fs = def.u.fs_d;
                o.kind = Kind::Double;
                o.defaultValue = fs.dephault;
                o.minimum = fs.valid_min;
                o.maximum = fs.valid_max;
                o.displayMinimum = fs.slider_min;
                o.displayMaximum = fs.slider_max;
                o.digits = fs.precision;
                o.percent = (fs.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
                break;
            }
            case PF_Param_ANGLE:
                o.kind = Kind::Angle;
                o.defaultValue = def.u.ad.dephault / 65536.0;
                break;
            case PF_Param_POPUP:
                o.kind = Kind::Choice;
                o.defaultValue = def.u.pd.dephault - 1;
                o.choices = p.definition->choiceList;
                break;
            case PF_Param_CHECKBOX:
                o.kind = Kind::Boolean;
                o.defaultValue = def.u.bd.dephault != 0 ? 1 : 0;
                break;
            case PF_Param_ARBITRARY_DATA:
                o.kind = Kind::Custom;
                o.defaultText = customText(p, host::arbBytesAt(host, p.id, 0));
                break;
            case PF_Param_LAYER:
                o.kind = Kind::Clip;
                o.animates = false;
                for (const LayerClip& l : kLayerClips)
                    if (l.id == p.id) o.clip = l.clip;
                if (o.clip.empty()) continue;
                break;
            default:
                continue;
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace vorlen::ofx
