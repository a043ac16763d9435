#include "describe.h"

#include <cstring>
#include <string>

#include "module_catalog.h"
#include "param_values.h"

namespace vorlen::ofx {
namespace {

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

OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name) {
    OfxPropertySetHandle p = nullptr;
    check(gParams->paramDefine(set, type, name, &p), "paramDefine");
    return p;
}

void definePreset(OfxParamSetHandle set) {
    OfxPropertySetHandle p = define(set, kOfxParamTypeChoice, kPresetParam);
    gProps->propSetString(p, kOfxPropLabel, 0, "Preset");
    gProps->propSetString(p, kOfxParamPropHint, 0, "Sets every other parameter to a shipped or user preset");
    gProps->propSetInt(p, kOfxParamPropAnimates, 0, 0);
    gProps->propSetInt(p, kOfxParamPropEvaluateOnChange, 0, 0);
    gProps->propSetString(p, kOfxParamPropChoiceOption, 0, kNoPreset);
    int option = 1;
    for (const scene::Preset& preset : presetList())
        gProps->propSetString(p, kOfxParamPropChoiceOption, option++, preset.name.c_str());
    gProps->propSetInt(p, kOfxParamPropDefault, 0, 0);
}

void defineParticlesOnly(OfxParamSetHandle set) {
    OfxPropertySetHandle p = define(set, kOfxParamTypeBoolean, kParticlesOnlyParam);
    gProps->propSetString(p, kOfxPropLabel, 0, "Particles Only");
    gProps->propSetString(p, kOfxParamPropHint, 0,
                          "The particles over transparent black instead of over the Source clip");
    gProps->propSetInt(p, kOfxParamPropDefault, 0, 0);
}

// One of the module's parameters; null for the ones that are clips.
OfxPropertySetHandle defineEffectParam(OfxParamSetHandle set, const Param& param) {
    const char* name = param.name.c_str();
    OfxPropertySetHandle p = nullptr;
    switch (param.kind) {
        case Kind::Clip:
            return nullptr;
        case Kind::Group:
            p = define(set, kOfxParamTypeGroup, name);
            gProps->propSetString(p, kOfxPropLabel, 0, param.label.c_str());
            return p;
        case Kind::Double:
        case Kind::Angle:
            p = define(set, kOfxParamTypeDouble, name);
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
            p = define(set, kOfxParamTypeChoice, name);
            for (size_t i = 0; i < param.choices.size(); ++i)
                gProps->propSetString(p, kOfxParamPropChoiceOption, static_cast<int>(i),
                                      param.choices[i].c_str());
            gProps->propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(param.defaultValue));
            break;
        case Kind::Boolean:
            p = define(set, kOfxParamTypeBoolean, name);
            gProps->propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(param.defaultValue));
            break;
        case Kind::Custom:
            p = define(set, kOfxParamTypeCustom, name);
            gProps->propSetString(p, kOfxParamPropDefault, 0, param.defaultText.c_str());
            gProps->propSetPointer(p, kOfxParamPropCustomInterpCallbackV1, 0,
                                   reinterpret_cast<void*>(&interpolateCustom));
            break;
    }
    setLabel(p, param);
    return p;
}

}  // namespace

OfxStatus describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle p = effectProps(effect);
    gProps->propSetString(p, kOfxPropLabel, 0, "Vorlen");
    gProps->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Vorlen");
    gProps->propSetString(p, kOfxPropPluginDescription, 0,
                          "A layer-driven particle system: particles born from the Source (or Emitter) "
                          "clip's pixels, rendered orthographically over the Source.");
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
    OfxPropertySetHandle page = define(set, kOfxParamTypePage, "controls");
    gProps->propSetString(page, kOfxPropLabel, 0, "Vorlen");
    int pageChildren = 0;
    auto onPage = [&](const std::string& name) {
        gProps->propSetString(page, kOfxParamPropPageChild, pageChildren++, name.c_str());
    };
    definePreset(set);
    onPage(kPresetParam);
    defineParticlesOnly(set);
    onPage(kParticlesOnlyParam);
    for (const Param& param : c.params)
        if (defineEffectParam(set, param) && param.parent.empty()) onPage(param.name);
    return kOfxStatOK;
}

}  // namespace vorlen::ofx
