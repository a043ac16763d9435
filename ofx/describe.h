// The describe actions: the effect's identity, contexts, depths and threading, then per context its
// clips and parameters (the module's, grouped by topic, after the plug-in's own two).
#pragma once

#include "suites.h"

namespace vorlen::ofx {

OfxStatus describe(OfxImageEffectHandle effect);
OfxStatus describeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

}  // namespace vorlen::ofx
