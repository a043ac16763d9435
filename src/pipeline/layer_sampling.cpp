#include "pipeline/layer_sampling.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "frame_data/param_ids.h"
#include "host_calls/host_guards.h"
#include "pipeline/effect_snapshot.h"
#include "pipeline/layer_lookup.h"
#include "pipeline/sample_image.h"
#include "sim/emission.h"
#include "sim/random_streams.h"

namespace vorlen {
namespace {

// How the frame's host time maps to birth slices.
struct SliceClock {
    float length;     // seconds of one slice
    int64_t current;  // the frame's slice number
    int64_t step;     // host ticks per slice
    A_u_long scale;   // host ticks per second
    A_long frameTime;
};

SliceClock sliceClock(const PF_InData& in, const EffectParams& p) {
    const float rate = p.frameRate > 1.0f ? p.frameRate : 1.0f;
    SliceClock c{1.0f / rate, 0, in.time_step, in.time_scale, in.current_time};
    if (in.time_step > 0 && in.time_scale > 0) {
        c.length = static_cast<float>(static_cast<double>(in.time_step) / static_cast<double>(in.time_scale));
        c.current = in.current_time / in.time_step;
    } else {
        c.current = truncateToInt(static_cast<double>(p.simTime * rate));
    }
    return c;
}

// Layer time of slice i: never later than the frame being rendered.
A_long sliceLayerTime(const SliceClock& c, int64_t i) {
    const int64_t t = std::min(i * c.step, static_cast<int64_t>(c.frameTime));
    return static_cast<A_long>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

// Slice i holds the births in [sliceStart, sliceEnd); slice 0 also holds the prerun's.
float sliceStart(int64_t i, float prerun, float length) {
    return i == 0 ? 0.0f : prerun + static_cast<float>(i) * length;
}
float sliceEnd(int64_t i, float prerun, float length) { return prerun + static_cast<float>(i + 1) * length; }

// The first slice in [0, last] that ends after `birthTime`: no earlier slice holds a birth at or after
// it. Slice ends grow with i, so bisection finds it without walking the timeline.
int64_t firstSliceAfter(float birthTime, float prerun, float length, int64_t last) {
    int64_t lo = 0, hi = last;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (sliceEnd(mid, prerun, length) > birthTime)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Index range [first, end) trunc-bounded by the window, before the exact birth-time test.
int32_t indexBound(float rate, float seconds) { return truncateToInt(static_cast<double>(rate * seconds)); }

// The indices whose birth time lies in [a, b), within the samples' indices [lowest, end).
struct SliceIndices {
    int32_t first = 0, end = 0;  // every sampled index lies in [first, end)
    bool empty() const { return first >= end; }
};

SliceIndices sliceIndices(float a, float b, float rate, int32_t lowest, int32_t end) {
    int32_t j = std::max(indexBound(rate, a), lowest);
    const int64_t bound = std::min<int64_t>(static_cast<int64_t>(indexBound(rate, b)) + 1, end);
    const auto inWindow = [&](int32_t k) {
        const float tb = birthTimeOf(k, rate);
        return a <= tb && tb < b;
    };
    SliceIndices s;
    while (j < bound && !inWindow(j)) ++j;
    s.first = j;
    int32_t last = static_cast<int32_t>(bound) - 1;
    while (last >= j && !inWindow(last)) --last;
    s.end = last + 1;
    return s;
}

// Emission skips an index older than the longest possible life before reading its sample, and
// ages fall with the index, so a slice whose youngest index is that old is never read.
bool noIndexCanBePresent(const SliceIndices& s, const EffectParams& p) {
    return s.empty() || outlivesLongestLife(s.end - 1, p);
}

struct BirthPoint {
    float x, y;  // on a layer of the emitter plane's size, before scaling to the image
};

BirthPoint birthPoint(const EffectParams& p, int32_t index) {
    const uint32_t g = particleHash(p.seed, index);
    return {unitTimes(streamRaw(g, kStreamPositionX), static_cast<float>(p.emitterLayerWidth)),
            unitTimes(streamRaw(g, kStreamPositionY), static_cast<float>(p.emitterLayerHeight))};
}

template <typename PixelSource>
LayerSample sampleAt(const PixelSource& image, const BirthPoint& b, const EffectParams& p) {
    const float W = static_cast<float>(p.emitterLayerWidth), H = static_cast<float>(p.emitterLayerHeight);
    return sampleBilinear(image, static_cast<float>(image.width) * b.x / W,
                          static_cast<float>(image.height) * b.y / H);
}

template <typename EmitterSource, typename ModifierSource>
void sampleSlice(const EmitterSource& emitter, const ModifierSource* modifier, const SliceIndices& indices,
                 float a, float b, float rate, const EffectParams& p, BirthSamples& samples) {
    for (int32_t j = indices.first; j < indices.end; ++j) {
        const float tb = birthTimeOf(j, rate);
        if (!(a <= tb && tb < b)) continue;
        const BirthPoint point = birthPoint(p, j);
        const LayerSample e = sampleAt(emitter, point, p);
        const size_t i = samples.slot(j);
        samples.weight[i] = channelMeasure(e, p.emitBy);
        samples.colorR[i] = e.red;
        samples.colorG[i] = e.green;
        samples.colorB[i] = e.blue;
        const float measure = modifier ? channelMeasure(sampleAt(*modifier, point, p), p.modSource) : 0.5f;
        samples.modifier[i] = mapModifierValue(measure, p);
    }
}

// One checked-out slice, sampled later on any thread.
struct SliceWork {
    SliceIndices indices;
    float a, b;
    LayerPixels emitter, modifier;  // modifier empty: none
};

// At most this many slices, or layers of this many bytes, are checked out at once (one slice at a
// time when the render has one thread, as a plain slice-by-slice reading does).
constexpr size_t kSlicesPerBatch = 64;
constexpr size_t kBatchBytes = size_t{64} << 20;

size_t layerBytes(const LayerPixels& l) { return l.empty() ? 0 : l.rowBytes * static_cast<size_t>(l.height); }

}  // namespace

float mapModifierValue(float v, const EffectParams& p) {
    const float threshold = p.modThreshold, softness = p.modSoftness;
    if (!(threshold > 0.0f || softness < 1.0f)) return v;
    if (!(v > threshold)) return 0.0f;
    if (v < threshold + softness) return (v - threshold) / std::max(softness, 0.001f);
    return 1.0f;  // above the band: continuous with the top of the ramp
}

void findEmitterPlaneSize(const PF_InData& in, EffectParams& p) {
    p.emitterLayerWidth = p.fullWidth;
    p.emitterLayerHeight = p.fullHeight;
    withChosenLayerSourceItem(in, ParamId_EmitterLayer, [&](const AEGP_ItemSuite14& items, AEGP_ItemH item) {
        A_long w = 0, h = 0;
        if (!items.AEGP_GetItemDimensions || items.AEGP_GetItemDimensions(item, &w, &h) != 0) return;
        if (w >= 1 && h >= 1) {
            p.emitterLayerWidth = w;
            p.emitterLayerHeight = h;
        }
    });
}

void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples) {
    sampleBirths(in, p, format, samples, BirthSamplingShortcuts{}, FrameThreads{});
}

void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples,
                  const BirthSamplingShortcuts& shortcuts) {
    sampleBirths(in, p, format, samples, shortcuts, FrameThreads{});
}

void sampleBirths(const PF_InData& in, const EffectParams& p, PF_PixelFormat format, BirthSamples& samples,
                  const BirthSamplingShortcuts& shortcuts, const FrameThreads& threads) {
    // The indices sampled: those the samples hold, born by the frame's time.
    const int32_t lowest = samples.first;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(
        int64_t{lowest} + static_cast<int64_t>(samples.size()), bornIndexBound(p, INT32_MAX)));
    if (end <= lowest) return;
    const float rate = effectiveBirthRate(p);
    const float prerun = p.prerun > 0.0f ? p.prerun : 0.0f;
    const SliceClock clock = sliceClock(in, p);
    // Slice 0 is always read: a frame before time 0 still takes its prerun births from the layer.
    const int64_t last = std::max<int64_t>(clock.current + 1, 0);
    const int64_t first = shortcuts.skipSlicesWithoutLiveIndices
                              ? firstSliceAfter(birthTimeOf(lowest, rate), prerun, clock.length, last)
                              : 0;

    // Checkouts happen here, on the render thread, in slice order; a batch of checked-out slices is
    // then sampled on the host's threads (each slice writes only its own indices) and checked in.
    // The batch is bounded in slices and in the bytes its layers may hold.
    std::deque<ParamCheckout> checkouts;
    std::vector<SliceWork> batch;
    size_t batchBytes = 0;
    const auto sampleBatch = [&] {
        forEachIndex(threads, static_cast<int32_t>(batch.size()), [&](int32_t, int32_t k) {
            const SliceWork& w = batch[static_cast<size_t>(k)];
            const LayerPixels* mod = w.modifier.empty() ? nullptr : &w.modifier;
            if (shortcuts.convertOnlyReadPixels) {
                sampleSlice(w.emitter, mod, w.indices, w.a, w.b, rate, p, samples);
            } else {
                const SampleImage emitterImage = makeSampleImage(w.emitter);
                const SampleImage modifierImage = mod ? makeSampleImage(*mod) : SampleImage{};
                sampleSlice(emitterImage, mod ? &modifierImage : nullptr, w.indices, w.a, w.b, rate, p,
                            samples);
            }
        });
        batch.clear();
        checkouts.clear();
        batchBytes = 0;
    };

    for (int64_t i = first; i <= last; ++i) {
        const float a = sliceStart(i, prerun, clock.length);
        const float b = sliceEnd(i, prerun, clock.length);
        const SliceIndices indices = sliceIndices(a, b, rate, lowest, end);
        if (shortcuts.skipSlicesWithoutLiveIndices && noIndexCanBePresent(indices, p)) continue;

        const A_long time = sliceLayerTime(clock, i);
        const A_long step = static_cast<A_long>(std::clamp<int64_t>(clock.step, INT32_MIN, INT32_MAX));
        ParamCheckout& emitterLayer =
            checkouts.emplace_back(in, ParamId_EmitterLayer, time, step, clock.scale);
        if (!emitterLayer.ok()) {
            checkouts.pop_back();
            continue;
        }
        const LayerPixels emitter = viewLayerPixels(emitterLayer.def().u.ld, format);
        if (emitter.empty()) {
            checkouts.pop_back();
            continue;
        }

        LayerPixels modifier = emitter;
        if (!p.useEmitterLayer) {  // "Mod Layer" is never checked out when the emitter serves
            ParamCheckout& modLayer = checkouts.emplace_back(in, ParamId_ModLayer, time, step, clock.scale);
            modifier = modLayer.ok() ? viewLayerPixels(modLayer.def().u.ld, format) : LayerPixels{};
            batchBytes += layerBytes(modifier);
        }
        batchBytes += layerBytes(emitter);
        batch.push_back({indices, a, b, emitter, modifier});
        if (threads.count <= 1 || batch.size() >= kSlicesPerBatch || batchBytes >= kBatchBytes) sampleBatch();
    }
    sampleBatch();
}

}  // namespace vorlen
