#include "pipeline/custom_layer_frames.h"

namespace vorlen {

// Placeholders until custom-layer frames land: no frames.
void resolveCustomFrames(const PF_InData&, const EffectParams&, std::vector<DrawItem>& items, CustomLayerCache&) {
    for (DrawItem& item : items) item.spriteFrame = -1;
}

void checkInCustomFrames(const PF_InData& in, CustomLayerCache& cache) {
    for (auto& def : cache.checkedOut)
        if (in.inter.checkin_param) in.inter.checkin_param(in.effect_ref, def.get());
    cache = CustomLayerCache{};
}

}  // namespace vorlen
