// Frames of "Custom Layer" for the Layer shape, checked out once per distinct time.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "aesdk/aesdk.h"
#include "pipeline/effect_params.h"
#include "renderlist/draw_item.h"

namespace vorlen {

struct CustomLayerCache {
    std::map<A_long, int32_t> frameByTime;                 // layer time (ticks) -> frame index
    std::vector<std::unique_ptr<PF_ParamDef>> checkedOut;  // in checkout order, for check-in
    std::vector<PF_EffectWorld> frames;                    // entry n: layer buffer of checkout n
};

// Render stage 10: sets every item's spriteFrame, checking frames out as needed.
void resolveCustomFrames(const PF_InData& in, const EffectParams& p, std::vector<DrawItem>& items,
                         CustomLayerCache& cache);

// Render stage 12: checks every cached frame in, in checkout order, and empties the cache.
void checkInCustomFrames(const PF_InData& in, CustomLayerCache& cache);

}  // namespace vorlen
