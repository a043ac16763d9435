#include "pipeline/custom_layer_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frame_data/param_ids.h"
#include "pipeline/layer_lookup.h"

namespace vorlen {
namespace {

// The frame's simulation time less a birth time: in double on a long timeline, where a float
// frame time would round a sprite's age to the float spacing of hours.
float frameAge(const EffectParams& p, double birthTime) {
    if (p.longTimeline) return static_cast<float>(p.simSeconds - birthTime);
    return p.simTime - static_cast<float>(birthTime);
}

// The value 2 is not used: buildEffectParams moves popup entries 2 to 7 up by one to match 3 to 8.
// Values without a case in rawLayerTime behave like TimeType_Current.
enum TimeType : int32_t {
    TimeType_Current = 1,
    TimeType_BirthPlayOnce = 3,
    TimeType_BirthLoop = 4,
    TimeType_BirthStretch = 5,
    TimeType_RandomStill = 6,
    TimeType_RandomPlayOnce = 7,
    TimeType_RandomLoop = 8,
};

// Truncation toward zero that stays defined for NaN (0) and huge values (clamped far
// beyond any tick count, yet small enough that sums of two cannot overflow).
int64_t truncTicks(double v) {
    // Two values at this limit add up to 8.0e18, still below the int64_t maximum of about 9.22e18.
    constexpr double kLimit = 4.0e18;
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

A_long clampToLong(int64_t v) {
    return static_cast<A_long>(
        std::clamp<int64_t>(v, std::numeric_limits<A_long>::min(), std::numeric_limits<A_long>::max()));
}

// Remainder of truncating division wrapped into [0, d).
int64_t wrap(int64_t n, int64_t d) { return ((n % d) + d) % d; }

// The unsnapped time, or nothing when the item shows no frame.
std::optional<int64_t> rawLayerTime(const CustomLayerClock& clock, int32_t timeType, float age,
                                    float spriteRandom, float life) {
    // At least 1, because wrap divides by d and the stretch and still cases use d - 1 as the last
    // tick.
    const int64_t d = std::max<int64_t>(clock.duration, 1);
    const double ts = static_cast<double>(clock.timeScale);
    switch (timeType) {
        case TimeType_BirthPlayOnce: {
            // At 24 ticks per second, an age of 2.5 gives tick 60. A 60-tick layer ends at tick
            // 59, so the item then shows nothing.
            const int64_t n = truncTicks(ts * age);
            if (n < 0 || n >= d) return std::nullopt;
            return n;
        }
        case TimeType_BirthLoop:
            // With d = 100, tick 250 wraps to 50 and tick -30 to 70.
            return wrap(truncTicks(ts * age), d);
        case TimeType_BirthStretch: {
            // A life of 0.01 or less shows the first tick and avoids dividing by almost nothing.
            // Otherwise age 1 of life 4 in a 101-tick layer gives 0.25 * 100 = tick 25.
            float k = life > 0.01f ? age / life : 0.0f;
            // NaN is tested first because std::clamp would return it unchanged.
            k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
            return truncTicks(static_cast<double>(k) * static_cast<double>(d - 1));
        }
        case TimeType_RandomStill:
            // Age plays no part here, so the item keeps one tick for as long as its random value
            // stays the same.
            return truncTicks(static_cast<double>(d - 1) * spriteRandom);
        case TimeType_RandomPlayOnce: {
            // The random value sets the starting tick and age advances from there: d = 100, random
            // 0.75 and 25 elapsed ticks reach 100, which is past the end.
            const int64_t n = truncTicks(static_cast<double>(d) * spriteRandom) + truncTicks(ts * age);
            if (n >= d) return std::nullopt;
            // A negative sum shows the first tick, whereas TimeType_BirthPlayOnce shows nothing
            // for a negative tick.
            return std::max<int64_t>(n, 0);
        }
        case TimeType_RandomLoop:
            return wrap(truncTicks(static_cast<double>(d) * spriteRandom) + truncTicks(ts * age), d);
        default:
            return clock.currentTime;
    }
}

// Checks the custom layer out at time t and caches it; -1 when the host has no pixels for it.
int32_t checkOutFrame(const PF_InData& in, A_long t, const CustomLayerClock& clock, CustomLayerCache& cache) {
    if (!in.inter.checkout_param) return -1;
    // Room first, so that nothing can throw between a successful checkout and its being recorded.
    if (cache.checkedOut.capacity() < kMaxCustomFrames) {
        cache.checkedOut.reserve(kMaxCustomFrames);
        cache.frames.reserve(kMaxCustomFrames);
    }
    // Allocated before the checkout, so a failed allocation leaves nothing to give back. The heap
    // also keeps the definition at one address until check-in.
    auto def = std::make_unique<PF_ParamDef>();
    if (in.inter.checkout_param(in.effect_ref, ParamId_CustomLayer, t, clock.timeStep, clock.timeScale,
                                def.get()) != PF_Err_NONE)
        return -1;
    if (!def->u.ld.data) {
        // Nothing to draw, but the checkout itself must still be given back.
        if (in.inter.checkin_param) in.inter.checkin_param(in.effect_ref, def.get());
        // The miss is not cached, so another item with the same time asks the host again.
        return -1;
    }
    // frames and checkedOut grow together, so this index fits both.
    const auto index = static_cast<int32_t>(cache.frames.size());
    cache.checkedOut.push_back(std::move(def));
    cache.frames.push_back(cache.checkedOut.back()->u.ld);
    cache.frameByTime.emplace(t, index);
    return index;
}

int32_t frameForTime(const PF_InData& in, A_long t, const CustomLayerClock& clock, CustomLayerCache& cache) {
    const auto found = cache.frameByTime.find(t);
    if (found != cache.frameByTime.end()) return found->second;
    if (cache.checkedOut.size() >= kMaxCustomFrames) {
        if (cache.frameByTime.empty()) return -1;
        // The nearest cached frame at or after t, else the latest one.
        auto nearest = cache.frameByTime.lower_bound(t);
        // lower_bound gives end() when t is later than every cached time. With frames cached at 0,
        // 10 and 20, t = 12 uses 20 and so does t = 25.
        if (nearest == cache.frameByTime.end()) nearest = std::prev(nearest);
        return nearest->second;
    }
    return checkOutFrame(in, t, clock, cache);
}

}  // namespace

A_long customLayerDuration(const PF_InData& in) {
    // The effect's own total time stands unless the callback below finds a usable item duration.
    A_long duration = in.total_time;
    withChosenLayerSourceItem(in, ParamId_CustomLayer, [&](const AEGP_ItemSuite14& items, AEGP_ItemH item) {
        A_Time itemDuration{0, 1};
        if (!items.AEGP_GetItemDuration || items.AEGP_GetItemDuration(item, &itemDuration) != 0) return;
        if (itemDuration.value <= 0 || itemDuration.scale == 0) return;
        // Converts the item's rational seconds to host ticks: 150 / 30 is 5 seconds, or 120 ticks
        // at a time scale of 24.
        const double ticks = static_cast<double>(itemDuration.value) /
                             static_cast<double>(itemDuration.scale) * static_cast<double>(in.time_scale);
        duration = clampToLong(truncTicks(ticks));
    });
    return std::max<A_long>(duration, 1);
}

std::optional<A_long> customLayerTime(const CustomLayerClock& clock, int32_t timeType, float age,
                                      float spriteRandom, float life) {
    const std::optional<int64_t> raw = rawLayerTime(clock, timeType, age, spriteRandom, life);
    if (!raw) return std::nullopt;
    int64_t t = *raw;
    // Takes off the remainder, so with a step of 10 tick 37 becomes 30. Items of nearly the same
    // age then share one checkout. A step of 0 must skip this, as it would divide by zero.
    if (clock.timeStep > 0) t -= t % clock.timeStep;
    return clampToLong(t);
}

void resolveCustomFrames(const PF_InData& in, const EffectParams& p, std::vector<DrawItem>& items,
                         CustomLayerCache& cache) {
    const CustomLayerClock clock{in.current_time, in.time_step, in.time_scale, customLayerDuration(in)};
    for (DrawItem& item : items) {
        item.spriteFrame = -1;
        const std::optional<A_long> t =
            customLayerTime(clock, p.timeType, frameAge(p, item.birthTime), item.spriteRandom, p.life);
        if (t) item.spriteFrame = frameForTime(in, *t, clock, cache);
    }
}

void checkInCustomFrames(const PF_InData& in, CustomLayerCache& cache) {
    // The definitions must go back to the host before the reset below, which destroys them.
    if (in.inter.checkin_param)
        for (auto& def : cache.checkedOut) in.inter.checkin_param(in.effect_ref, def.get());
    cache = CustomLayerCache{};
}

}  // namespace vorlen
