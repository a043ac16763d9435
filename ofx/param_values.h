// Parameter values: the handles an instance looks up once, the values and keys a render passes to
// the effect, the custom parameters' interpolation, and the preset choice.
#pragma once

#include <string>
#include <vector>

#include "host/reference_host.h"
#include "hostkit/effect.h"
#include "module_catalog.h"
#include "suites.h"

namespace vorlen::ofx {

struct ParamHandles {
    OfxParamHandle preset = nullptr;
    OfxParamHandle particlesOnly = nullptr;
    std::vector<OfxParamHandle> effect;  // one per catalog parameter; null for clips and groups
};

ParamHandles lookUpParams(OfxImageEffectHandle effect, const Catalog& c);

// Every module parameter's value or keys (not the layer clips) set in `h` as a scene file's would be.
// A value the effect refuses leaves that parameter at its default and is one line of the result.
std::vector<std::string> setEffectValues(host::Host& h, const Catalog& c, const ParamHandles& handles);

bool particlesOnlyAt(const ParamHandles& handles, double time);

// The host's interpolation of a custom parameter between two keys: the module's own.
OfxStatus interpolateCustom(OfxParamSetHandle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// A parameter changed: the values changed for `reports`; a user's choice of a preset sets every
// other parameter to it.
OfxStatus instanceChanged(OfxPropertySetHandle inArgs, const ParamHandles& handles,
                          hostkit::Reports& reports);

}  // namespace vorlen::ofx
