#include "param_values.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "scene/input_error.h"
#include "scene/scene_values.h"

namespace vorlen::ofx {
namespace {

using nlohmann::json;

OfxParamHandle handleOf(OfxParamSetHandle set, const std::string& name) {
    OfxParamHandle h = nullptr;
    check(gParams->paramGetHandle(set, name.c_str(), &h, nullptr), ("paramGetHandle " + name).c_str());
    return h;
}

// A text parameter's value at a time, copied. Hosts may hand back one buffer per parameter that the
// next read overwrites (the host-support library does), so renders on other threads of this
// instance must not read it in between.
std::string customTextAt(OfxParamHandle h, double time) {
    static std::mutex textReads;
    std::lock_guard lock(textReads);
    char* text = nullptr;
    check(gParams->paramGetValueAtTime(h, time, &text), "paramGetValueAtTime");
    return text ? text : "";
}

// A parameter's value at a time, as the scene format writes a constant.
json valueAt(OfxParamHandle h, const Param& param, double time) {
    switch (param.kind) {
        case Kind::Double:
        case Kind::Angle: {
            double v = 0;
            check(gParams->paramGetValueAtTime(h, time, &v), "paramGetValueAtTime");
            return v;
        }
        case Kind::Choice: {
            int v = 0;
            check(gParams->paramGetValueAtTime(h, time, &v), "paramGetValueAtTime");
            return v + 1;  // the module numbers choices from 1
        }
        case Kind::Boolean: {
            int v = 0;
            check(gParams->paramGetValueAtTime(h, time, &v), "paramGetValueAtTime");
            return v != 0;
        }
        case Kind::Custom: {
            const std::string text = customTextAt(h, time);
            try {
                return json::parse(text);
            } catch (const json::exception&) {
                throw scene::InputError("'" + param.label + "' holds no gradient or curve: " + text);
            }
        }
        default:
            return nullptr;
    }
}

// The value as the scene format writes it: a constant, or the host's keys. Numbers between two
// keys that the host does not interpolate linearly (eased or Bezier curves) get a key at every
// frame between them, so the effect reads the host's curve at each frame.
json settingValue(OfxParamHandle h, const Param& param) {
    unsigned int count = 0;
    if (!param.animates || gParams->paramGetNumKeys(h, &count) != kOfxStatOK || count == 0)
        return valueAt(h, param, 0);
    std::vector<double> times;
    for (unsigned int k = 0; k < count; ++k) {
        OfxTime t = 0;
        check(gParams->paramGetKeyTime(h, k, &t), "paramGetKeyTime");
        times.push_back(t);
    }
    json keys = json::array();
    const bool numeric = param.kind == Kind::Double || param.kind == Kind::Angle;
    for (size_t k = 0; k < times.size(); ++k) {
        const json v = valueAt(h, param, times[k]);
        keys.push_back(json::array({times[k], v}));
        if (!numeric || k + 1 == times.size()) continue;
        const double a = v.get<double>();
        const double b = valueAt(h, param, times[k + 1]).get<double>();
        // A quarter and three quarters of the way: eased curves meet the line halfway.
        auto onLine = [&](double share) {
            const double v = valueAt(h, param, times[k] + (times[k + 1] - times[k]) * share).get<double>();
            return std::abs(v - (a + (b - a) * share)) <= 1e-9 * (1 + std::abs(v));
        };
        if (onLine(0.25) && onLine(0.75)) continue;
        for (double f = std::floor(times[k]) + 1; f < times[k + 1]; ++f)
            keys.push_back(json::array({f, valueAt(h, param, f)}));
    }
    json out = {{"keys", keys}};
    if (param.kind == Kind::Choice || param.kind == Kind::Boolean) out["interpolation"] = "hold";
    return out;
}

void setPresetValue(OfxParamHandle h, const Param& param, host::Host& preset, const Catalog& c) {
    switch (param.kind) {
        case Kind::Double:
        case Kind::Angle:
            gParams->paramSetValue(h, host::valueAt(preset, param.id, 0));
            break;
        case Kind::Choice:
            gParams->paramSetValue(h, static_cast<int>(host::valueAt(preset, param.id, 0)) - 1);
            break;
        case Kind::Boolean:
            gParams->paramSetValue(h, host::valueAt(preset, param.id, 0) >= 0.5 ? 1 : 0);
            break;
        case Kind::Custom: {
            const std::string text = customText(infoOf(c, param.id), host::arbBytesAt(preset, param.id, 0));
            gParams->paramSetValue(h, text.c_str());
            break;
        }
        default:
            break;
    }
}

// The preset's values (on the defaults) set on every parameter; the preset choice goes back to none.
void applyPreset(const ParamHandles& handles) {
    int choice = 0;
    check(gParams->paramGetValue(handles.preset, &choice), "paramGetValue preset");
    if (choice <= 0) return;
    const std::vector<scene::Preset> presets = presetList();
    if (static_cast<size_t>(choice) > presets.size())
        throw Failure("no preset number " + std::to_string(choice));
    const scene::Preset& preset = presets[static_cast<size_t>(choice) - 1];

    std::lock_guard lock(catalogMutex());
    const Catalog& c = catalog();
    std::string path;
    host::HostPtr scratch = openModuleHost(&path);
    const std::vector<scene::ParamInfo> infos = scene::paramCatalog(*scratch);
    for (const scene::ParamSetting& setting : preset.params) try {
            scene::applyParamSetting(*scratch, infos, {}, setting);
        } catch (const scene::InputError& e) {
            throw Failure(e.what());
        }
    for (size_t i = 0; i < c.params.size(); ++i) {
        const OfxParamHandle h = handles.effect[i];
        if (!h) continue;
        if (c.params[i].animates) gParams->paramDeleteAllKeys(h);
        setPresetValue(h, c.params[i], *scratch, c);
    }
    gParams->paramSetValue(handles.preset, 0);
}

// The value a parameter has before the user touches it, as the scene format writes it.
json defaultSetting(const Param& param) {
    switch (param.kind) {
        case Kind::Choice:
            return static_cast<int>(param.defaultValue) + 1;
        case Kind::Boolean:
            return param.defaultValue != 0;
        case Kind::Custom:
            return json::parse(param.defaultText);
        default:
            return param.defaultValue;
    }
}

bool is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

}  // namespace

ParamHandles lookUpParams(OfxImageEffectHandle effect, const Catalog& c) {
    OfxParamSetHandle set = nullptr;
    check(gEffects->getParamSet(effect, &set), "getParamSet");
    ParamHandles handles;
    handles.preset = handleOf(set, kPresetParam);
    handles.particlesOnly = handleOf(set, kParticlesOnlyParam);
    for (const Param& p : c.params)
        handles.effect.push_back(p.kind == Kind::Clip || p.kind == Kind::Group ? nullptr
                                                                               : handleOf(set, p.name));
    return handles;
}

std::vector<std::string> setEffectValues(host::Host& h, const Catalog& c, const ParamHandles& handles) {
    constexpr const char* kOrigin = "parameter";
    std::vector<std::string> problems;
    for (size_t i = 0; i < c.params.size(); ++i) {
        if (!handles.effect[i]) continue;
        const Param& param = c.params[i];
        // Messages name the parameter as the other front ends do.
        const std::string& key = param.key;
        try {
            const json value = settingValue(handles.effect[i], param);
            // Keys replace a constant; a custom parameter's old keys go with the constant set first.
            if (value.is_object() && value.contains("keys"))
                scene::applyParamSetting(h, c.infos, {}, {key, value["keys"][0][1], kOrigin});
            scene::applyParamSetting(h, c.infos, {}, {key, value, kOrigin});
        } catch (const scene::InputError& e) {
            std::string message = e.what();
            if (message.rfind(std::string(kOrigin) + ": ", 0) == 0)
                message.erase(0, std::strlen(kOrigin) + 2);
            problems.push_back(message);
            // The host is lent from render to render: the default, not the last render's value.
            scene::applyParamSetting(h, c.infos, {}, {key, defaultSetting(param), kOrigin});
        }
    }
    return problems;
}

bool particlesOnlyAt(const ParamHandles& handles, double time) {
    int on = 0;
    check(gParams->paramGetValueAtTime(handles.particlesOnly, time, &on),
          "paramGetValueAtTime particlesOnly");
    return on != 0;
}

namespace {

// The module's record between the two keys, on the catalog's host.
OfxStatus interpolate(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    char* name = nullptr;
    char* from = nullptr;
    char* to = nullptr;
    double amount = 0;
    check(gProps->propGetString(inArgs, kOfxPropName, 0, &name), "propGetString");
    check(gProps->propGetString(inArgs, kOfxParamPropCustomValue, 0, &from), "propGetString");
    check(gProps->propGetString(inArgs, kOfxParamPropCustomValue, 1, &to), "propGetString");
    check(gProps->propGetDouble(inArgs, kOfxParamPropInterpolationAmount, 0, &amount), "propGetDouble");
    std::lock_guard lock(catalogMutex());
    Catalog& c = catalog();
    const auto found = c.byName.find(name ? name : "");
    if (found == c.byName.end() || found->second->kind != Kind::Custom) return kOfxStatErrUnknown;
    const Param& param = *found->second;
    // Keys at frames 0 and 1 of the catalog's host, read between them, then its default back.
    const scene::ParamSetting keyed{
        std::to_string(param.id),
        json{{"keys", json::array({json::array({0, json::parse(from)}), json::array({1, json::parse(to)})})}},
        param.label};
    scene::applyParamSetting(*c.host, c.infos, {}, keyed);
    const std::vector<uint8_t> bytes = host::arbBytesAt(*c.host, param.id, amount);
    const std::string text = customText(infoOf(c, param.id), bytes);
    scene::applyParamSetting(*c.host, c.infos, {},
                             {std::to_string(param.id), json::parse(param.defaultText), param.label});
    gProps->propSetString(outArgs, kOfxParamPropCustomValue, 0, text.c_str());
    return kOfxStatOK;
}

}  // namespace

OfxStatus interpolateCustom(OfxParamSetHandle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    OfxStatus status = kOfxStatFailed;
    hostkit::guarded(messagesOn(nullptr), "interpolating a custom parameter",
                     [&] { status = interpolate(inArgs, outArgs); });
    return status;
}

OfxStatus instanceChanged(OfxPropertySetHandle inArgs, const ParamHandles& handles,
                          hostkit::Reports& reports) {
    char* type = nullptr;
    char* name = nullptr;
    char* reason = nullptr;
    gProps->propGetString(inArgs, kOfxPropType, 0, &type);
    gProps->propGetString(inArgs, kOfxPropName, 0, &name);
    gProps->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
    if (!is(type, kOfxTypeParameter)) return kOfxStatReplyDefault;
    hostkit::valuesChanged(reports);
    if (!is(name, kPresetParam) || !is(reason, kOfxChangeUserEdited)) return kOfxStatReplyDefault;
    applyPreset(handles);
    return kOfxStatOK;
}

}  // namespace vorlen::ofx
