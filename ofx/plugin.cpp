// Vorlen.ofx: the OpenFX plug-in. Each render loads nothing new: an instance lends one of its
// reference hosts (each with the module loaded) to the render, sets its composition from the
// host's clips and its values from the host's parameters and keys, renders the whole frame at the
// render scale and copies the render window out. The module keeps no state between renders, so
// any frame renders alone, in any order, on any thread.
#include <ofxCore.h>
#include <ofxImageEffect.h>
#include <ofxMessage.h>
#include <ofxParam.h>
#include <ofxProperty.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/module_file.h"
#include "param_map.h"
#include "pixels.h"
#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/scene.h"
#include "scene/scene_values.h"

namespace vorlen::ofx {
namespace {

using nlohmann::json;

constexpr const char* kPresetParam = "preset";
constexpr const char* kNoPreset = "(none)";
constexpr int32_t kSourceLayerId = 1;

OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxMessageSuiteV1* gMessages = nullptr;

// A failure that ends an action with the host's error status and one message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(OfxStatus status, const char* what) {
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw Failure(std::string(what) + " failed (OpenFX status " + std::to_string(status) + ")");
}

void report(void* handle, const std::string& text) {
    const std::string line = "vorlen: error: " + text;
    if (gMessages && gMessages->message)
        gMessages->message(handle, kOfxMessageError, nullptr, "%s", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// ---- The module and what is read from it once ----

// A reference host opened on the module, for describing, presets and interpolation; guarded by
// catalogMutex(), since those calls change its values.
struct Catalog {
    std::string modulePath;
    host::HostPtr host;
    std::vector<scene::ParamInfo> infos;
    std::vector<Param> params;
    std::map<std::string, const Param*> byName;
};

host::HostPtr openModuleHost(std::string* path) {
    // Beside the bundle's binary, at the top of the build tree (three folders above
    // Contents/Linux-x86-64), where the package installs it (/usr/OFX/Plugins/... to /usr/lib/vorlen),
    // or where this build installs it under another prefix.
    bool found = false;
    *path = hostkit::moduleFile({".", "../../..", "../../../../../lib/vorlen", VORLEN_INSTALLED_MODULE_DIR},
                                &found);
    if (!found) throw Failure("the effect module is missing: " + *path);
    std::string why;
    host::HostPtr h = host::openHost(*path, {}, &why);
    if (!h) throw Failure("cannot load the effect module " + *path + ": " + why);
    return h;
}

Catalog& catalog() {
    // Never destroyed: at exit the reference host's own statics may already be gone. Hosts unload
    // the plug-in first (kOfxActionUnload closes the host); a process that just exits needs nothing.
    static Catalog& c = *new Catalog;
    // Guarded by the caller's lock on catalogMutex().
    if (!c.host) {
        c.host = openModuleHost(&c.modulePath);
        c.infos = scene::paramCatalog(*c.host);
        c.params = ofxParams(*c.host);
        for (const Param& p : c.params) c.byName[p.name] = &p;
    }
    return c;
}

std::mutex& catalogMutex() {
    static std::mutex m;
    return m;
}

const scene::ParamInfo& infoOf(const Catalog& c, int32_t id) {
    for (const scene::ParamInfo& i : c.infos)
        if (i.id == id) return i;
    throw Failure("no parameter " + std::to_string(id));
}

std::vector<scene::Preset> presetList() {
    try {
        return scene::loadPresets();
    } catch (const scene::InputError& e) {
        // A broken user preset hides the user's presets, not the shipped ones.
        std::fprintf(stderr, "vorlen: warning: %s; only the shipped presets are offered\n", e.what());
        std::vector<scene::Preset> shipped;
        for (const scene::EmbeddedPreset& f : scene::shippedPresetFiles())
            shipped.push_back(scene::readPresetText(f.text, f.fileName, false));
        return shipped;
    }
}

// ---- Describing ----

OfxPropertySetHandle effectProps(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    check(gEffects->getPropertySet(effect, &props), "getPropertySet");
    return props;
}

OfxStatus describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle p = effectProps(effect);
    gProps->propSetString(p, kOfxPropLabel, 0, "Vorlen");
    gProps->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Vorlen");
    gProps->propSetString(p, kOfxPropPluginDescription, 0,
                          "A layer-driven particle system: particles born from the Source (or Emitter) "
                          "clip's pixels, rendered orthographically.");
    gProps->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextGeneral);
    gProps->propSetString(p, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextFilter);
    gProps->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    gProps->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    gProps->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
    gProps->propSetInt(p, kOfxImageEffectPluginPropSingleInstance, 0, 0);
    gProps->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    gProps->propSetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    gProps->propSetInt(p, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    // A window smaller than the frame is rendered whole and copied out.
    gProps->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 1);
    // Births sample the clips at past frames.
    gProps->propSetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, 1);
    gProps->propSetInt(p, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    gProps->propSetInt(p, kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, 0);
    // The module must load here: the parameters are the ones it declares.
    std::lock_guard lock(catalogMutex());
    catalog();
    return kOfxStatOK;
}

void defineClip(OfxImageEffectHandle effect, const char* name, bool optional, bool output) {
    OfxPropertySetHandle p = nullptr;
    check(gEffects->clipDefine(effect, name, &p), "clipDefine");
    gProps->propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    gProps->propSetInt(p, kOfxImageClipPropOptional, 0, optional ? 1 : 0);
    if (!output) {
        gProps->propSetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, 1);
        // Inputs come whole: the effect reads any pixel of a layer wherever it renders.
        gProps->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
    }
}

void setLabel(OfxPropertySetHandle p, const Param& param) {
    gProps->propSetString(p, kOfxPropLabel, 0, param.label.c_str());
    if (!param.parent.empty()) gProps->propSetString(p, kOfxParamPropParent, 0, param.parent.c_str());
    gProps->propSetInt(p, kOfxParamPropAnimates, 0, param.animates ? 1 : 0);
}

OfxStatus interpolateCustom(OfxParamSetHandle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

OfxStatus describeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    char* context = nullptr;
    gProps->propGetString(inArgs, kOfxImageEffectPropContext, 0, &context);
    const bool general = context && std::strcmp(context, kOfxImageEffectContextGeneral) == 0;
    defineClip(effect, kSourceClip, false, false);
    defineClip(effect, kOutputClip, false, true);
    std::lock_guard lock(catalogMutex());
    Catalog& c = catalog();
    // The layer clips exist in the general context only (a filter has one input).
    if (general)
        for (const Param& p : c.params)
            if (p.kind == Kind::Clip) defineClip(effect, p.clip.c_str(), true, false);

    OfxParamSetHandle set = nullptr;
    check(gEffects->getParamSet(effect, &set), "getParamSet");
    OfxPropertySetHandle page = nullptr;
    check(gParams->paramDefine(set, kOfxParamTypePage, "controls", &page), "paramDefine");
    gProps->propSetString(page, kOfxPropLabel, 0, "Vorlen");
    int pageChildren = 0;
    auto onPage = [&](const std::string& name) {
        gProps->propSetString(page, kOfxParamPropPageChild, pageChildren++, name.c_str());
    };

    OfxPropertySetHandle p = nullptr;
    check(gParams->paramDefine(set, kOfxParamTypeChoice, kPresetParam, &p), "paramDefine");
    gProps->propSetString(p, kOfxPropLabel, 0, "Preset");
    gProps->propSetString(p, kOfxParamPropHint, 0, "Sets every other parameter to a shipped or user preset");
    gProps->propSetInt(p, kOfxParamPropAnimates, 0, 0);
    gProps->propSetInt(p, kOfxParamPropEvaluateOnChange, 0, 0);
    gProps->propSetString(p, kOfxParamPropChoiceOption, 0, kNoPreset);
    int option = 1;
    for (const scene::Preset& preset : presetList())
        gProps->propSetString(p, kOfxParamPropChoiceOption, option++, preset.name.c_str());
    gProps->propSetInt(p, kOfxParamPropDefault, 0, 0);
    onPage(kPresetParam);

    for (const Param& param : c.params) {
        const char* name = param.name.c_str();
        switch (param.kind) {
            case Kind::Clip:
                continue;
            case Kind::Group:
                check(gParams->paramDefine(set, kOfxParamTypeGroup, name, &p), "paramDefine");
                gProps->propSetString(p, kOfxPropLabel, 0, param.label.c_str());
                onPage(param.name);
                continue;
            case Kind::Double:
            case Kind::Angle:
                check(gParams->paramDefine(set, kOfxParamTypeDouble, name, &p), "paramDefine");
                gProps->propSetDouble(p, kOfxParamPropDefault, 0, param.defaultValue);
                if (param.kind == Kind::Angle) {
                    gProps->propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeAngle);
                } else {
                    gProps->propSetDouble(p, kOfxParamPropMin, 0, param.minimum);
                    gProps->propSetDouble(p, kOfxParamPropMax, 0, param.maximum);
                    gProps->propSetDouble(p, kOfxParamPropDisplayMin, 0, param.displayMinimum);
                    gProps->propSetDouble(p, kOfxParamPropDisplayMax, 0, param.displayMaximum);
                    gProps->propSetInt(p, kOfxParamPropDigits, 0, param.digits);
                    if (param.percent) gProps->propSetString(p, kOfxParamPropHint, 0, "percent");
                }
                break;
            case Kind::Choice:
                check(gParams->paramDefine(set, kOfxParamTypeChoice, name, &p), "paramDefine");
                for (size_t i = 0; i < param.choices.size(); ++i)
                    gProps->propSetString(p, kOfxParamPropChoiceOption, static_cast<int>(i),
                                          param.choices[i].c_str());
                gProps->propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(param.defaultValue));
                break;
            case Kind::Boolean:
                check(gParams->paramDefine(set, kOfxParamTypeBoolean, name, &p), "paramDefine");
                gProps->propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(param.defaultValue));
                break;
            case Kind::Custom:
                check(gParams->paramDefine(set, kOfxParamTypeCustom, name, &p), "paramDefine");
                gProps->propSetString(p, kOfxParamPropDefault, 0, param.defaultText.c_str());
                gProps->propSetPointer(p, kOfxParamPropCustomInterpCallbackV1, 0,
                                       reinterpret_cast<void*>(&interpolateCustom));
                break;
        }
        setLabel(p, param);
        if (param.parent.empty()) onPage(param.name);
    }
    return kOfxStatOK;
}

// ---- Custom parameters: the module's own interpolation between two keys ----

OfxStatus interpolateCustom(OfxParamSetHandle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    try {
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
        const scene::ParamSetting keyed{std::to_string(param.id),
                                        json{{"keys", json::array({json::array({0, json::parse(from)}),
                                                                   json::array({1, json::parse(to)})})}},
                                        param.label};
        scene::applyParamSetting(*c.host, c.infos, {}, keyed);
        const std::vector<uint8_t> bytes = host::arbBytesAt(*c.host, param.id, amount);
        const std::string text = customText(infoOf(c, param.id), bytes);
        scene::applyParamSetting(*c.host, c.infos, {},
                                 {std::to_string(param.id), json::parse(param.defaultText), param.label});
        gProps->propSetString(outArgs, kOfxParamPropCustomValue, 0, text.c_str());
        return kOfxStatOK;
    } catch (const std::exception& e) {
        report(nullptr, std::string("interpolating a custom parameter: ") + e.what());
        return kOfxStatFailed;
    }
}

// ---- Instances ----

// The reference hosts an instance lends its renders: one per render running at once.
struct Instance {
    std::mutex mutex;
    std::vector<host::HostPtr> idle;
};

Instance* instanceOf(OfxImageEffectHandle effect) {
    void* data = nullptr;
    gProps->propGetPointer(effectProps(effect), kOfxPropInstanceData, 0, &data);
    if (!data) throw Failure("the instance has no data");
    return static_cast<Instance*>(data);
}

struct Lease {
    Instance& instance;
    host::HostPtr host;
    explicit Lease(Instance& i) : instance(i) {
        {
            std::lock_guard lock(i.mutex);
            if (!i.idle.empty()) {
                host = std::move(i.idle.back());
                i.idle.pop_back();
                return;
            }
        }
        std::string path;
        host = openModuleHost(&path);
    }
    ~Lease() {
        std::lock_guard lock(instance.mutex);
        instance.idle.push_back(std::move(host));
    }
};

OfxParamHandle paramHandle(OfxImageEffectHandle effect, const std::string& name) {
    OfxParamSetHandle set = nullptr;
    check(gEffects->getParamSet(effect, &set), "getParamSet");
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
                throw Failure("'" + param.label + "' holds no gradient or curve: " + text);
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

struct ClipInfo {
    OfxImageClipHandle handle = nullptr;
    bool connected = false;
    OfxRectD rod{};
    double first = 0, last = 0;  // its frame range
    double fps = 0;
};

ClipInfo clipInfo(OfxImageEffectHandle effect, const char* name, double time) {
    ClipInfo c;
    OfxPropertySetHandle props = nullptr;
    if (gEffects->clipGetHandle(effect, name, &c.handle, &props) != kOfxStatOK) return c;
    int connected = 0;
    gProps->propGetInt(props, kOfxImageClipPropConnected, 0, &connected);
    c.connected = connected != 0;
    if (!c.connected) return c;
    check(gEffects->clipGetRegionOfDefinition(c.handle, time, &c.rod), "clipGetRegionOfDefinition");
    double range[2] = {0, 0};
    gProps->propGetDoubleN(props, kOfxImageEffectPropFrameRange, 2, range);
    c.first = range[0], c.last = std::max(range[0], range[1]);
    gProps->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &c.fps);
    return c;
}

int32_t pixelsOf(double extent) { return static_cast<int32_t>(std::lround(std::max(extent, 1.0))); }

int depthOf(const char* name) {
    if (!name) return 0;
    if (std::strcmp(name, kOfxBitDepthByte) == 0) return 8;
    if (std::strcmp(name, kOfxBitDepthShort) == 0) return 16;
    if (std::strcmp(name, kOfxBitDepthFloat) == 0) return 32;
    return 0;
}

ImageView viewOf(OfxPropertySetHandle image) {
    ImageView v;
    char* depth = nullptr;
    char* components = nullptr;
    gProps->propGetPointer(image, kOfxImagePropData, 0, &v.data);
    gProps->propGetIntN(image, kOfxImagePropBounds, 4, &v.x1);
    gProps->propGetInt(image, kOfxImagePropRowBytes, 0, &v.rowBytes);
    gProps->propGetString(image, kOfxImageEffectPropPixelDepth, 0, &depth);
    gProps->propGetString(image, kOfxImageEffectPropComponents, 0, &components);
    v.depth = depthOf(depth);
    if (!components || std::strcmp(components, kOfxImageComponentRGBA) != 0) v.depth = 0;
    return v;
}

// An image the host lends, given back on every path.
struct HeldImage {
    OfxPropertySetHandle handle = nullptr;
    HeldImage(OfxImageClipHandle clip, double time) {
        if (gEffects->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK) handle = nullptr;
    }
    ~HeldImage() {
        if (handle) gEffects->clipReleaseImage(handle);
    }
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
};

PF_RationalScale rationalScale(double scale) {
    if (!(scale > 0) || scale >= 1) return {1, 1};
    // Render scales are 1/n in practice; others keep six digits.
    const double inverse = 1 / scale;
    if (std::abs(inverse - std::round(inverse)) < 1e-6)
        return {1, static_cast<A_u_long>(std::lround(inverse))};
    const long num = std::lround(scale * 1000000), den = 1000000;
    const long g = std::gcd(num, den);
    return {static_cast<A_long>(num / g), static_cast<A_u_long>(den / g)};
}

// A layer showing a clip's frames, fetched from the host at the render's scale when the effect
// checks a frame out (the frame nearest the time within the clip's range).
host::Layer clipLayer(int32_t id, const char* name, const ClipInfo& clip, const host::Composition& comp,
                      PF_RationalScale dsx, PF_RationalScale dsy) {
    const int32_t width = pixelsOf(clip.rod.x2 - clip.rod.x1);
    const int32_t height = pixelsOf(clip.rod.y2 - clip.rod.y1);
    const double ticksPerFrame = static_cast<double>(comp.timeStep);
    const double ticksPerSecond = static_cast<double>(comp.timeScale);
    const double first = clip.first, last = clip.last;
    host::FrameSource source;
    source.frameAt = [=](A_long time, A_u_long scale) -> int64_t {
        const double ticks = scale > 0 ? static_cast<double>(time) * ticksPerSecond / scale : 0.0;
        // A small epsilon keeps a frame boundary from rounding down to the previous frame.
        const double frame = std::floor(ticks / ticksPerFrame + 1e-9);
        return static_cast<int64_t>(std::clamp(frame, first, last));
    };
    const OfxImageClipHandle handle = clip.handle;
    const std::string clipName = name;
    source.decode = [=](int64_t frame) {
        HeldImage image(handle, static_cast<double>(frame));
        if (!image.handle)
            throw Failure("the host gave no image of clip " + clipName + " at frame " +
                          std::to_string(frame));
        const ImageView view = viewOf(image.handle);
        if (!view.data || view.depth == 0)
            throw Failure("clip " + clipName + " gave an image that is not RGBA at 8, 16 or 32 bits");
        return layerPixels(view, width, height, dsx, dsy);
    };
    const auto frames = static_cast<A_long>(last - first + 1);
    return host::sourceLayer(id, name, width, height, {frames * comp.timeStep, comp.timeScale},
                             std::move(source));
}

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    double time = 0;
    double scale[2] = {1, 1};
    int32_t window[4] = {0, 0, 0, 0};
    check(gProps->propGetDouble(inArgs, kOfxPropTime, 0, &time), "kOfxPropTime");
    check(gProps->propGetDoubleN(inArgs, kOfxImageEffectPropRenderScale, 2, scale), "render scale");
    check(gProps->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, window), "render window");

    OfxImageClipHandle outputClip = nullptr;
    check(gEffects->clipGetHandle(effect, kOutputClip, &outputClip, nullptr), "clipGetHandle Output");
    HeldImage output(outputClip, time);
    if (!output.handle) throw Failure("the host gave no output image at frame " + std::to_string(time));
    const ImageView out = viewOf(output.handle);
    if (!out.data || out.depth == 0) throw Failure("the output is not RGBA at 8, 16 or 32 bits");

    const ClipInfo source = clipInfo(effect, kSourceClip, time);
    if (!source.connected) throw Failure("the Source clip is not connected");
    double fps = source.fps;
    if (!(fps > 0)) gProps->propGetDouble(effectProps(effect), kOfxImageEffectPropFrameRate, 0, &fps);
    if (!(fps > 0)) fps = 25;

    Instance& instance = *instanceOf(effect);
    Lease lease(instance);
    host::Host& h = *lease.host;
    scene::Scene timeBase;
    scene::setFrameRate(timeBase, fps);
    host::Composition& comp = host::composition(h);
    comp.width = pixelsOf(source.rod.x2 - source.rod.x1);
    comp.height = pixelsOf(source.rod.y2 - source.rod.y1);
    comp.timeScale = timeBase.timeScale;
    comp.timeStep = timeBase.timeStep;
    comp.durationFrames = static_cast<A_long>(source.last) + 1;
    comp.camera.reset();
    const PF_RationalScale dsx = rationalScale(scale[0]), dsy = rationalScale(scale[1]);
    comp.layers = {clipLayer(kSourceLayerId, kSourceClip, source, comp, dsx, dsy)};
    comp.effectLayerId = kSourceLayerId;

    std::unique_lock lock(catalogMutex());
    const Catalog& c = catalog();
    lock.unlock();
    int32_t nextLayer = kSourceLayerId + 1;
    for (const Param& param : c.params) {
        if (param.kind == Kind::Clip) {
            // Unconnected: the emitter is the Source layer itself, the others are none.
            const ClipInfo clip = clipInfo(effect, param.clip.c_str(), time);
            int32_t layer = param.clip == kEmitterClip ? kSourceLayerId : 0;
            if (clip.connected) {
                comp.layers.push_back(clipLayer(nextLayer, param.clip.c_str(), clip, comp, dsx, dsy));
                layer = nextLayer++;
            }
            host::setValue(h, param.id, layer);
            continue;
        }
        if (param.kind == Kind::Group) continue;
        const OfxParamHandle handle = paramHandle(effect, param.name);
        const json value = settingValue(handle, param);
        const std::string key = std::to_string(param.id);
        try {
            // Keys replace a constant; a custom parameter's old keys go with the constant set first.
            if (value.is_object() && value.contains("keys"))
                scene::applyParamSetting(h, c.infos, {}, {key, value["keys"][0][1], param.label});
            scene::applyParamSetting(h, c.infos, {}, {key, value, param.label});
        } catch (const scene::InputError& e) {
            throw Failure(e.what());
        }
    }

    host::RenderRequest request;
    request.frame = time;
    request.depth = out.depth;
    request.downsampleX = dsx;
    request.downsampleY = dsy;
    request.readBack = false;
    request.clearOutput = false;
    host::RenderResult result = host::render(h, request);
    if (result.err != PF_Err_NONE)
        throw Failure("the effect failed frame " + std::to_string(time) + " (error " +
                      std::to_string(result.err) + ")");
    writeWindow(result, out, window[0], window[1], window[2], window[3]);
    host::recycleOutput(h, result);
    return kOfxStatOK;
}

// The preset's values (on the defaults) set on every parameter; the preset choice goes back to none.
void applyPreset(OfxImageEffectHandle effect) {
    const OfxParamHandle presetHandle = paramHandle(effect, kPresetParam);
    int choice = 0;
    check(gParams->paramGetValue(presetHandle, &choice), "paramGetValue preset");
    if (choice <= 0) return;
    const std::vector<scene::Preset> presets = presetList();
    if (static_cast<size_t>(choice) > presets.size())
        throw Failure("no preset number " + std::to_string(choice));
    const scene::Preset& preset = presets[static_cast<size_t>(choice) - 1];

    std::lock_guard lock(catalogMutex());
    Catalog& c = catalog();
    std::string path;
    host::HostPtr scratch = openModuleHost(&path);
    const std::vector<scene::ParamInfo> infos = scene::paramCatalog(*scratch);
    for (const scene::ParamSetting& setting : preset.params) try {
            scene::applyParamSetting(*scratch, infos, {}, setting);
        } catch (const scene::InputError& e) {
            throw Failure(e.what());
        }
    for (const Param& param : c.params) {
        if (param.kind == Kind::Clip || param.kind == Kind::Group) continue;
        const OfxParamHandle h = paramHandle(effect, param.name);
        if (param.animates) gParams->paramDeleteAllKeys(h);
        switch (param.kind) {
            case Kind::Double:
            case Kind::Angle:
                gParams->paramSetValue(h, host::valueAt(*scratch, param.id, 0));
                break;
            case Kind::Choice:
                gParams->paramSetValue(h, static_cast<int>(host::valueAt(*scratch, param.id, 0)) - 1);
                break;
            case Kind::Boolean:
                gParams->paramSetValue(h, host::valueAt(*scratch, param.id, 0) >= 0.5 ? 1 : 0);
                break;
            case Kind::Custom: {
                const std::string text =
                    customText(infoOf(c, param.id), host::arbBytesAt(*scratch, param.id, 0));
                gParams->paramSetValue(h, text.c_str());
                break;
            }
            default:
                break;
        }
    }
    gParams->paramSetValue(presetHandle, 0);
}

OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    char* type = nullptr;
    char* name = nullptr;
    char* reason = nullptr;
    gProps->propGetString(inArgs, kOfxPropType, 0, &type);
    gProps->propGetString(inArgs, kOfxPropName, 0, &name);
    gProps->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
    if (!type || std::strcmp(type, kOfxTypeParameter) != 0 || !name || std::strcmp(name, kPresetParam) != 0 ||
        !reason || std::strcmp(reason, kOfxChangeUserEdited) != 0)
        return kOfxStatReplyDefault;
    applyPreset(effect);
    return kOfxStatOK;
}

// Every clip is needed whole (the effect reads any pixel of a layer) ...
OfxStatus regionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
    double time = 0;
    gProps->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    for (const char* name : {kSourceClip, kEmitterClip, kModifierClip, kSpriteClip}) {
        const ClipInfo clip = clipInfo(effect, name, time);
        if (!clip.connected) continue;
        const std::string property = std::string("OfxImageClipPropRoI_") + name;
        gProps->propSetDoubleN(outArgs, property.c_str(), 4, &clip.rod.x1);
    }
    return kOfxStatOK;
}

// ... at any frame up to the one rendered: births sample the layers at past frames.
OfxStatus framesNeeded(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
    double time = 0;
    gProps->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    for (const char* name : {kSourceClip, kEmitterClip, kModifierClip, kSpriteClip}) {
        const ClipInfo clip = clipInfo(effect, name, time);
        if (!clip.connected) continue;
        // The sprite plays at any time of its own; the others are read up to the frame rendered.
        const double range[2] = {clip.first, std::string(name) == kSpriteClip ? clip.last : time};
        const std::string property = std::string("OfxImageClipPropFrameRange_") + name;
        gProps->propSetDoubleN(outArgs, property.c_str(), 2, range);
    }
    return kOfxStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action ? action : "";
    try {
        if (a == kOfxActionLoad) {
            if (!gHost) return kOfxStatErrMissingHostFeature;
            gProps =
                static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
            gParams = static_cast<const OfxParameterSuiteV1*>(
                gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
            gEffects = static_cast<const OfxImageEffectSuiteV1*>(
                gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
            gMessages =
                static_cast<const OfxMessageSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 1));
            return gProps && gParams && gEffects ? kOfxStatOK : kOfxStatErrMissingHostFeature;
        }
        if (a == kOfxActionUnload) {
            std::lock_guard lock(catalogMutex());
            catalog().host.reset();
            return kOfxStatOK;
        }
        if (a == kOfxActionDescribe) return describe(effect);
        if (a == kOfxImageEffectActionDescribeInContext) return describeInContext(effect, inArgs);
        if (a == kOfxActionCreateInstance) {
            gProps->propSetPointer(effectProps(effect), kOfxPropInstanceData, 0, new Instance);
            return kOfxStatOK;
        }
        if (a == kOfxActionDestroyInstance) {
            delete instanceOf(effect);
            gProps->propSetPointer(effectProps(effect), kOfxPropInstanceData, 0, nullptr);
            return kOfxStatOK;
        }
        if (a == kOfxImageEffectActionRender) return render(effect, inArgs);
        if (a == kOfxActionInstanceChanged) return instanceChanged(effect, inArgs);
        if (a == kOfxImageEffectActionGetRegionsOfInterest) return regionsOfInterest(effect, inArgs, outArgs);
        if (a == kOfxImageEffectActionGetFramesNeeded) return framesNeeded(effect, inArgs, outArgs);
        if (a == kOfxImageEffectActionIsIdentity) return kOfxStatReplyDefault;
        return kOfxStatReplyDefault;
    } catch (const std::exception& e) {
        report(a == kOfxActionDescribe || a == kOfxImageEffectActionDescribeInContext || a == kOfxActionLoad
                   ? nullptr
                   : const_cast<void*>(handle),
               e.what());
        return kOfxStatFailed;
    } catch (...) {
        report(nullptr, "an unknown failure in " + a);
        return kOfxStatFailed;
    }
}

void setHost(OfxHost* host) { gHost = host; }

OfxPlugin gPlugin = {kOfxImageEffectPluginApi,
                     1,
                     "org.vorlen.Vorlen",
                     VORLEN_VERSION_MAJOR,
                     VORLEN_VERSION_MINOR,
                     setHost,
                     mainEntry};

}  // namespace
}  // namespace vorlen::ofx

extern "C" {
__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) { return 1; }
__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    return nth == 0 ? &vorlen::ofx::gPlugin : nullptr;
}
}
