// The AEGP chain from one of the effect's layer parameters to the source item
// of the layer it names: effect reference, the parameter's stream value (a
// layer id), the effect layer's composition, the layer, its source item.
// Everything taken is disposed of on every path.
#pragma once

#include <functional>

#include "aesdk/aesdk.h"

namespace vorlen {

// Calls useItem with the source item of the layer chosen in parameter `paramIndex`
// at the comp time of the frame, and the Item Suite to ask it with. Returns false
// (without calling) when the host is Premiere, there is no plug-in id, no layer is
// chosen or any step fails.
bool withChosenLayerSourceItem(const PF_InData& in, PF_ParamIndex paramIndex,
                               const std::function<void(const AEGP_ItemSuite14&, AEGP_ItemH)>& useItem);

}  // namespace vorlen
