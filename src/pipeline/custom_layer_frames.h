// Frames of "Custom Layer" for the Layer shape, checked out once per distinct time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "aesdk/aesdk.h"
#include "frame_data/draw_item.h"
#include "frame_data/effect_params.h"

namespace vorlen {

// At most this many custom-layer frames are checked out per render; later times reuse a nearby one.
constexpr size_t kMaxCustomFrames = 200;

struct CustomLayerCache {
    std::map<A_long, int32_t> frameByTime;                 // layer time (ticks) -> frame index
    std::vector<std::unique_ptr<PF_ParamDef>> checkedOut;  // in checkout order, for check-in
    std::vector<PF_EffectWorld> frames;                    // entry n: layer buffer of checkout n
};

// The frame's time base and the custom layer's duration, all in host ticks.
struct CustomLayerClock {
    A_long currentTime;
    A_long timeStep;
    A_u_long timeScale;
    A_long duration;  // at least 1
};

// The custom layer's duration in ticks: its source item's duration where the host
// can tell it, else the effect layer's; at least 1.
A_long customLayerDuration(const PF_InData& in);

// The custom-layer time an item of this age shows under a time type (Current Time = 1,
// Start at Birth Play Once/Loop/Stretch = 3/4/5, Random Still/Play Once/Loop = 6/7/8),
// snapped down to a frame boundary; nothing when a play-once item has run past the end.
std::optional<A_long> customLayerTime(const CustomLayerClock& clock, int32_t timeType, float age,
                                      float spriteRandom, float life);

// Render stage 10: sets every item's spriteFrame, checking frames out as needed.
void resolveCustomFrames(const PF_InData& in, const EffectParams& p, std::vector<DrawItem>& items,
                         CustomLayerCache& cache);

// Render stage 12: checks every cached frame in, in checkout order, and empties the cache.
void checkInCustomFrames(const PF_InData& in, CustomLayerCache& cache);

}  // namespace vorlen
