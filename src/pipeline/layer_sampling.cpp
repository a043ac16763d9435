#include "pipeline/layer_sampling.h"

#include <algorithm>
#include <cmath>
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
    float length;          // seconds of one slice
    double lengthSeconds;  // the same before rounding, for a long timeline
    int64_t current;       // the frame's slice number
    int64_t step;          // host ticks per slice
    A_u_long scale;        // host ticks per second
    A_long frameTime;
};

SliceClock sliceClock(const PF_InData& in, const EffectParams& p) {
    const float rate = p.frameRate > 1.0f ? p.frameRate : 1.0f;
    SliceClock c{1.0f / rate, 1.0 / rate, 0, in.time_step, in.time_scale, in.current_time};
    if (in.time_step > 0 && in.time_scale > 0) {
        c.lengthSeconds = static_cast<double>(in.time_step) / static_cast<double>(in.time_scale);
        c.length = static_cast<float>(c.lengthSeconds);
        c.current = in.current_time / in.time_step;
    } else if (p.longTimeline) {
        c.current = static_cast<int64_t>(std::floor(p.simSeconds * rate));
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

// Slice i holds the births in [sliceStart, sliceEnd); slice 0 also holds the prerun's. Times are
// compared as birthSecondsOf gives them: float sums where float time is exact, doubles beyond.
double sliceStart(int64_t i, float prerun, const SliceClock& c, const EffectParams& p) {
    if (i == 0) return 0.0;
    if (p.longTimeline) return prerun + static_cast<double>(i) * c.lengthSeconds;
    return prerun + static_cast<float>(i) * c.length;
}
double sliceEnd(int64_t i, float prerun, const SliceClock& c, const EffectParams& p) {
    if (p.longTimeline) return prerun + static_cast<double>(i + 1) * c.lengthSeconds;
    return prerun + static_cast<float>(i + 1) * c.length;
}

// The first slice in [0, last] that ends after `birthTime`: no earlier slice holds a birth at or after
// it. Slice ends grow with i, so bisection finds it without walking the timeline.
int64_t firstSliceAfter(double birthTime, float prerun, const SliceClock& c, int64_t last,
                        const EffectParams& p) {
    int64_t lo = 0, hi = last;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (sliceEnd(mid, prerun, c, p) > birthTime)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Index range [first, end) trunc-bounded by the window, before the exact birth-time test.
int64_t indexBound(double seconds, const EffectParams& p) {
    const float rate = effectiveBirthRate(p);
    if (p.longTimeline)
        return static_cast<int64_t>(std::clamp(static_cast<double>(rate) * seconds, 0.0, 0x1p62));
    return truncateToInt(static_cast<double>(rate * static_cast<float>(seconds)));
}

// The indices whose birth time lies in [a, b), within the samples' indices [lowest, end).
struct SliceIndices {
    int64_t first = 0, end = 0;  // every sampled index lies in [first, end)
    bool empty() const { return first >= end; }
};

SliceIndices sliceIndices(double a, double b, const EffectParams& p, int64_t lowest, int64_t end) {
    int64_t j = std::max(indexBound(a, p), lowest);
    const int64_t bound = std::min(indexBound(b, p) + 1, end);
    const auto inWindow = [&](int64_t k) {
        const double tb = birthSecondsOf(k, p);
        return a <= tb && tb < b;
    };
    SliceIndices s;
    while (j < bound && !inWindow(j)) ++j;
    s.first = j;
    int64_t last = bound - 1;
    while (last >= j && !inWindow(last)) --last;
    s.end = last + 1;
    // On a long timeline a rounded product can put either bound an index inside the slice.
    if (p.longTimeline && !s.empty()) {
        while (s.first > lowest && inWindow(s.first - 1)) --s.first;
        while (s.end < end && inWindow(s.end)) ++s.end;
    }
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

BirthPoint birthPoint(const EffectParams& p, int64_t index) {
    const uint32_t g = particleHash(p.seed, index);
    return {unitTimes(streamRaw(g, kStreamPositionX), static_cast<float>(p.emitterLayerWidth)),
            unitTimes(streamRaw(g, kStreamPositionY), static_cast<float>(p.emitterLayerHeight))};
}

// A birthplace in a layer's pixel units.
SamplePoint layerPoint(int32_t width, int32_t height, const BirthPoint& b, const EffectParams& p) {
    const float W = static_cast<float>(p.emitterLayerWidth), H = static_cast<float>(p.emitterLayerHeight);
    return {static_cast<float>(width) * b.x / W, static_cast<float>(height) * b.y / H};
}

template <typename PixelSource>
LayerSample sampleAt(const PixelSource& image, const BirthPoint& b, const EffectParams& p) {
    const SamplePoint at = layerPoint(image.width, image.height, b, p);
    return sampleBilinear(image, at.x, at.y);
}

void storeSample(const LayerSample& e, const LayerSample* modifier, size_t i, const EffectParams& p,
                 BirthSamples& samples) {
    samples.weight[i] = channelMeasure(e, p.emitBy);
    samples.colorR[i] = e.red;
    samples.colorG[i] = e.green;
    samples.colorB[i] = e.blue;
    const float measure = modifier ? channelMeasure(*modifier, p.modSource) : 0.5f;
    samples.modifier[i] = mapModifierValue(measure, p);
}

// The plain reading: one birth at a time, from whole converted images.
void sampleSlice(const SampleImage& emitter, const SampleImage* modifier, const SliceIndices& indices,
                 double a, double b, const EffectParams& p, BirthSamples& samples) {
    for (int64_t j = indices.first; j < indices.end; ++j) {
        const double tb = birthSecondsOf(j, p);
        if (!(a <= tb && tb < b)) continue;
        const BirthPoint point = birthPoint(p, j);
        const LayerSample e = sampleAt(emitter, point, p);
        const LayerSample m = modifier ? sampleAt(*modifier, point, p) : LayerSample{};
        storeSample(e, modifier ? &m : nullptr, samples.slot(j), p, samples);
    }
}

bool samePixels(const LayerPixels& a, const LayerPixels& b) {
    return a.data == b.data && a.rowBytes == b.rowBytes && a.width == b.width && a.height == b.height &&
           a.format == b.format;
}

// The same samples from the host's buffers, the births of a group read together. A modifier that
// is the emitter's own buffer is not read twice.
void sampleSlice(const LayerPixels& emitter, const LayerPixels* modifier, const SliceIndices& indices,
                 double a, double b, const EffectParams& p, BirthSamples& samples) {
    constexpr size_t kGroup = 64;
    size_t slots[kGroup] = {};
    SamplePoint emitterAt[kGroup] = {}, modifierAt[kGroup] = {};
    LayerSample e[kGroup], m[kGroup];
    const bool modifierIsEmitter = modifier && samePixels(*modifier, emitter);
    size_t n = 0;
    const auto sampleGroup = [&] {
        sampleBilinearAt(emitter, emitterAt, n, e);
        if (modifier && !modifierIsEmitter) sampleBilinearAt(*modifier, modifierAt, n, m);
        const LayerSample* mod = modifierIsEmitter ? e : m;
        for (size_t k = 0; k < n; ++k) storeSample(e[k], modifier ? &mod[k] : nullptr, slots[k], p, samples);
        n = 0;
    };
    for (int64_t j = indices.first; j < indices.end; ++j) {
        const double tb = birthSecondsOf(j, p);
        if (!(a <= tb && tb < b)) continue;
        const BirthPoint point = birthPoint(p, j);
        emitterAt[n] = layerPoint(emitter.width, emitter.height, point, p);
        if (modifier) modifierAt[n] = layerPoint(modifier->width, modifier->height, point, p);
        slots[n] = samples.slot(j);
        if (++n == kGroup) sampleGroup();
    }
    sampleGroup();
}

// One checked-out slice, sampled later on any thread.
struct SliceWork {
    SliceIndices indices;
    double a, b;
    LayerPixels emitter, modifier;  // modifier empty: none
};

// At most this many slices, or layers of this many bytes, are checked out at once (one slice at a
// time when the render has one thread, as a plain slice-by-slice reading does). A buffer the host
// lends to several slices (a still, a solid) counts once: it is one buffer however often it is
// lent. Each batch costs the threads a meeting, so a frame's live slices (a few seconds' worth)
// fit in one when the host shares its buffers.
constexpr size_t kSlicesPerBatch = 128;
constexpr size_t kBatchBytes = size_t{64} << 20;

size_t layerBytes(const LayerPixels& l) { return l.empty() ? 0 : l.rowBytes * static_cast<size_t>(l.height); }

// The bytes a batch's layers hold, each distinct buffer once.
struct BatchBuffers {
    std::vector<const unsigned char*> held;
    size_t bytes = 0;

    void add(const LayerPixels& l) {
        if (l.empty() || std::find(held.begin(), held.end(), l.data) != held.end()) return;
        held.push_back(l.data);
        bytes += layerBytes(l);
    }
    void clear() {
        held.clear();
        bytes = 0;
    }
};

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
    const int64_t lowest = samples.first;
    const int64_t end = std::min(lowest + static_cast<int64_t>(samples.size()), bornIndexBound(p, INT64_MAX));
    if (end <= lowest) return;
    const float prerun = p.prerun > 0.0f ? p.prerun : 0.0f;
    const SliceClock clock = sliceClock(in, p);
    // Slice 0 is always read: a frame before time 0 still takes its prerun births from the layer.
    const int64_t last = std::max<int64_t>(clock.current + 1, 0);
    const int64_t first = shortcuts.skipSlicesWithoutLiveIndices
                              ? firstSliceAfter(birthSecondsOf(lowest, p), prerun, clock, last, p)
                              : 0;

    // Checkouts happen here, on the render thread, in slice order; a batch of checked-out slices is
    // then sampled on the host's threads (each slice writes only its own indices) and checked in.
    // The batch is bounded in slices and in the bytes its layers may hold.
    std::deque<ParamCheckout> checkouts;
    std::vector<SliceWork> batch;
    BatchBuffers buffers;
    const auto sampleBatch = [&] {
        forEachIndex(threads, static_cast<int32_t>(batch.size()), [&](int32_t, int32_t k) {
            const SliceWork& w = batch[static_cast<size_t>(k)];
            const LayerPixels* mod = w.modifier.empty() ? nullptr : &w.modifier;
            if (shortcuts.convertOnlyReadPixels) {
                sampleSlice(w.emitter, mod, w.indices, w.a, w.b, p, samples);
            } else {
                const SampleImage emitterImage = makeSampleImage(w.emitter);
                const SampleImage modifierImage = mod ? makeSampleImage(*mod) : SampleImage{};
                sampleSlice(emitterImage, mod ? &modifierImage : nullptr, w.indices, w.a, w.b, p, samples);
            }
        });
        batch.clear();
        checkouts.clear();
        buffers.clear();
    };

    for (int64_t i = first; i <= last; ++i) {
        const double a = sliceStart(i, prerun, clock, p);
        const double b = sliceEnd(i, prerun, clock, p);
        const SliceIndices indices = sliceIndices(a, b, p, lowest, end);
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
            buffers.add(modifier);
        }
        buffers.add(emitter);
        batch.push_back({indices, a, b, emitter, modifier});
        if (threads.count <= 1 || batch.size() >= kSlicesPerBatch || buffers.bytes >= kBatchBytes)
            sampleBatch();
    }
    sampleBatch();
}

}  // namespace vorlen
