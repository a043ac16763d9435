#include "pipeline/layer_sampling.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_host.h"
#include "frame_data/param_ids.h"
#include "renderlist/appearance.h"
#include "sim/emission.h"
#include "sim/simulation.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::FakeHost;
using test::Layer8;
using test::quietParams;

// Birth samples for a frame, as the render sizes them.
BirthSamples sampled(const FakeHost& host, const EffectParams& p,
                     const BirthSamplingShortcuts& shortcuts = {}) {
    // The arrays are sized from the parameters, one entry per particle index. The host's log is
    // not cleared here, so a second call on the same host adds to its counts.
    BirthSamples s = makeBirthSamples(static_cast<size_t>(particleCapacity(p)));
    sampleBirths(host.in, p, PF_PixelFormat_ARGB32, s, shortcuts);
    return s;
}

// A frame at `frame` of a 30 fps composition whose clock has run from 0 without scaling.
EffectParams paramsAtFrame(A_long frame, float prerun = 0.0f) {
    EffectParams p = quietParams();
    p.prerun = prerun;
    // Prerun births come before composition time 0: frame 15 with a prerun of 2 s gives a clock of
    // 2.5 s.
    p.simTime = prerun + static_cast<float>(frame) / 30.0f;
    return p;
}

// The slice whose birth window [a, b) holds a birth time.
int32_t sliceOf(float tb, float prerun, float sliceLength) {
    // Slice 0 also takes the whole prerun, and a birth exactly on a border belongs to the later
    // slice. With no prerun and slices of 1/30 s, 0.05 fails against 0.033 and passes against
    // 0.067, so it lies in slice 1. The birth time must be finite, since NaN would never end the
    // loop.
    int32_t i = 0;
    while (!(tb < prerun + static_cast<float>(i + 1) * sliceLength)) ++i;
    return i;
}

// Layers whose pixels change with time, so a sample taken from the wrong slice shows.
struct ChangingLayers {
    // A map keeps references to its elements valid while others are inserted, so a layer handed
    // out earlier stays in place as new times are added.
    std::map<A_long, Layer8> frames;
    Layer8& at(A_long time) {
        auto it = frames.find(time);
        if (it == frames.end()) {
            Layer8 l(40, 30);
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 40; ++x) {
                    // Each channel takes a different multiple of h, so swapped channels show as
                    // well as wrong times. The product with time is still signed: with a 32-bit
                    // A_long, times have to stay below about 271000.
                    const uint32_t h = static_cast<uint32_t>(time * 7919 + y * 131 + x * 31);
                    l.at(x, y) = {static_cast<A_u_char>(h * 37 % 256), static_cast<A_u_char>(h * 11 % 256),
                                  static_cast<A_u_char>(h * 23 % 256), static_cast<A_u_char>(h * 5 % 256)};
                }
            it = frames.emplace(time, std::move(l)).first;
        }
        return it->second;
    }
};

TEST(LayerSampling, ModifierMapping) {
    struct Case {
        float threshold, softness, measure, value;
    };
    // The mapping is (measure - threshold) / softness, held to 0..1: (0.45 - 0.2) / 0.5 = 0.5.
    // Threshold 0 with softness 1 bypasses it, which is why 1.4 passes unclamped. Softness 0 makes
    // a hard step that the threshold itself does not pass.
    const Case cases[] = {
        {0.0f, 1.0f, 0.37f, 0.37f},  // mapping off: raw measure
        {0.0f, 1.0f, 1.4f, 1.4f},   {0.2f, 0.5f, 0.1f, 0.0f},   {0.2f, 0.5f, 0.2f, 0.0f},
        {0.2f, 0.5f, 0.45f, 0.5f},  {0.2f, 0.5f, 0.69f, 0.98f}, {0.2f, 0.5f, 0.7f, 1.0f},
        {0.2f, 0.5f, 0.95f, 1.0f},  // held at 1
        {0.5f, 0.0f, 0.51f, 1.0f},  {0.5f, 0.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.softness << " " << c.measure);
        EffectParams p = quietParams();
        p.modThreshold = c.threshold;
        p.modSoftness = c.softness;
        EXPECT_NEAR(mapModifierValue(c.measure, p), c.value, 1e-5f);
    }
}

TEST(LayerSampling, FrameZeroReadsTwoSlicesAtTimeZero) {
    FakeHost host(0, 1, 30);
    Layer8 layer(4, 4, {255, 0, 0, 0});  // black: nothing emits
    host.layer = [&](PF_ParamIndex, A_long) -> std::optional<PF_LayerDef> { return layer.def(); };
    EffectParams p = paramsAtFrame(0);
    p.birthRate = 0.0f;
    const BirthSamples s = sampled(host, p);
    ASSERT_EQ(s.size(), 1u);
    // Zero proves that the black layer was read, because an unread sample would keep the fallback
    // weight of 1.
    EXPECT_EQ(s.weight[0], 0.0f);
    // Slice 1 holds no index at this rate, so only slice 0 is read, and at time 0.
    ASSERT_EQ(host.checkoutsOf(ParamId_EmitterLayer), 1);
    for (const test::Checkout& c : host.checkouts) EXPECT_EQ(c.time, 0);

    FakeHost plain(0, 1, 30);
    plain.layer = host.layer;
    // Clearing the second shortcut brings back the read of the empty slice 1, whose time is held
    // at the frame's own time 0.
    sampled(plain, p, {true, false});
    EXPECT_EQ(plain.checkoutsOf(ParamId_EmitterLayer), 2);
    for (const test::Checkout& c : plain.checkouts) EXPECT_EQ(c.time, 0);
    EXPECT_EQ(plain.checkins, static_cast<int>(plain.checkouts.size()));
}

TEST(LayerSampling, UseEmitterLayerNeverChecksOutTheModLayer) {
    FakeHost host(10, 1, 30);
    Layer8 layer(8, 8, {255, 255, 255, 255});
    host.layer = [&](PF_ParamIndex, A_long) -> std::optional<PF_LayerDef> { return layer.def(); };
    EffectParams p = paramsAtFrame(10);
    p.useEmitterLayer = true;
    const BirthSamples s = sampled(host, p);
    EXPECT_EQ(host.checkoutsOf(ParamId_ModLayer), 0);
    EXPECT_GT(host.checkoutsOf(ParamId_EmitterLayer), 0);
    EXPECT_FLOAT_EQ(s.modifier[5], 1.0f);  // the white emitter serves as modifier
    p.useEmitterLayer = false;
    sampled(host, p);
    // The log now covers both runs: the emitter was read in each, the modifier layer only in the
    // second, hence the half.
    EXPECT_EQ(host.checkoutsOf(ParamId_ModLayer), host.checkoutsOf(ParamId_EmitterLayer) / 2);
}

TEST(LayerSampling, FailedCheckoutsKeepTheFallbacks) {
    FakeHost host(6, 1, 30);
    Layer8 red(8, 8, {255, 255, 0, 0});
    // Emitter missing at odd times; modifier always missing.
    host.layer = [&](PF_ParamIndex index, A_long t) -> std::optional<PF_LayerDef> {
        if (index == ParamId_ModLayer || t % 2) return std::nullopt;
        return red.def();
    };
    EffectParams p = paramsAtFrame(6);
    p.modThreshold = 0.2f;
    p.modSoftness = 0.5f;
    const BirthSamples s = sampled(host, p);
    const float rate = effectiveBirthRate(p);
    for (int32_t j = 0; j < static_cast<int32_t>(s.size()); ++j) {
        const int32_t slice = sliceOf(birthTimeOf(j, rate), 0.0f, 1.0f / 30.0f);
        SCOPED_TRACE(j);
        // A missing emitter leaves the whole slice at its fallbacks, including a raw modifier of
        // 0.5. With an emitter present, only the modifier falls back, and it still goes through
        // the mapping: (0.5 - 0.2) / 0.5 = 0.6.
        if (slice % 2) {
            EXPECT_EQ(s.weight[j], 1.0f);
            EXPECT_EQ(s.colorG[j], 1.0f);
            EXPECT_EQ(s.modifier[j], 0.5f);
        } else {
            EXPECT_FLOAT_EQ(s.weight[j], 0.299f);
            EXPECT_EQ(s.colorG[j], 0.0f);
            EXPECT_FLOAT_EQ(s.modifier[j], 0.6f);  // the missing modifier's 0.5, mapped
        }
    }
    EXPECT_EQ(host.checkins, static_cast<int>(host.checkouts.size()));
}

TEST(LayerSampling, PrerunBirthsReadTheLayerAtTimeZero) {
    FakeHost host(15, 1, 30);
    Layer8 white(8, 8, {255, 255, 255, 255}), black(8, 8, {255, 0, 0, 0});
    host.layer = [&](PF_ParamIndex, A_long t) -> std::optional<PF_LayerDef> {
        return t == 0 ? white.def() : black.def();
    };
    EffectParams p = paramsAtFrame(15, 2.0f);
    // A life longer than the 2.5 s clock keeps every birth young enough to be sampled, so the loop
    // below can check all indices.
    p.life = 10.0f;
    const BirthSamples s = sampled(host, p);
    const float rate = effectiveBirthRate(p);
    for (int32_t j = 0; j < static_cast<int32_t>(s.size()); ++j) {
        const bool fromTimeZero = birthTimeOf(j, rate) < 2.0f + 1.0f / 30.0f;
        ASSERT_EQ(s.weight[j], fromTimeZero ? 1.0f : 0.0f) << j;
    }
}

TEST(LayerSampling, FrameBeforeTimeZeroStillReadsItsPrerunBirths) {
    FakeHost host(-5, 1, 30);
    Layer8 black(8, 8, {255, 0, 0, 0});
    host.layer = [&](PF_ParamIndex, A_long) -> std::optional<PF_LayerDef> { return black.def(); };
    EffectParams p = quietParams();
    p.prerun = 1.0f;
    // The clock is set by hand because paramsAtFrame(-5, 1) would give 0.83 s. All births up to 1
    // s fall into slice 0, so one checkout serves them.
    p.simTime = 1.0f;
    const BirthSamples s = sampled(host, p);
    EXPECT_EQ(s.weight[0], 0.0f);
    EXPECT_EQ(s.weight.back(), 0.0f);
    ASSERT_EQ(host.checkoutsOf(ParamId_EmitterLayer), 1);
    EXPECT_EQ(host.checkouts[0].time, -5);  // never later than the frame
}

TEST(LayerSampling, ParticlesStartWhereTheirPixelAllowedThem) {
    // Left half bright red, right half black; a 40 x 30 layer on a 160 x 120 plane.
    FakeHost host(30, 1, 30);
    Layer8 layer(40, 30, {255, 0, 0, 0});
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 20; ++x) layer.at(x, y) = {255, 255, 0, 0};
    host.layer = [&](PF_ParamIndex, A_long) -> std::optional<PF_LayerDef> { return layer.def(); };
    EffectParams p = paramsAtFrame(30);
    p.emitBy = 4;  // red
    p.threshold = 0.5f;
    const BirthSamples s = sampled(host, p);
    const std::vector<SimParticle> particles = simulateParticles(p, s, styleParticle);
    // Without a minimum count the loop below could pass on an empty result.
    ASSERT_GT(particles.size(), 30u);
    for (const SimParticle& q : particles) {
        // Bilinear weights reach 0.5 half a layer pixel (two plane pixels) past the edge.
        EXPECT_LT(q.x, 80.0f + 2.0f) << q.index;
        EXPECT_EQ(s.colorG[static_cast<size_t>(q.index)], 0.0f);
    }
}

TEST(LayerSampling, ShortcutsChangeNoSampleThatEmissionReads) {
    for (bool useEmitter : {true, false}) {
        SCOPED_TRACE(useEmitter);
        ChangingLayers layers;
        auto answer = [&](PF_ParamIndex index, A_long t) -> std::optional<PF_LayerDef> {
            // The offset gives the modifier layer its own pixels and map keys, so reading one
            // layer in place of the other changes the values.
            return layers.at(index == ParamId_ModLayer ? t + 100000 : t).def();
        };
        const A_long frame = 240;
        FakeHost fast(frame, 1, 30), plain(frame, 1, 30);
        fast.layer = plain.layer = answer;
        EffectParams p = paramsAtFrame(frame, 0.5f);
        p.birthRate = 400.0f;  // many births per slice, so a slice straddles the oldest readable index
        p.life = 0.5f;
        p.modLife = 0.5f;
        p.useEmitterLayer = useEmitter;
        p.modThreshold = 0.1f;
        p.modSoftness = 0.6f;
        p.emitterLayerWidth = 50;  // plane and layer sizes differ
        const BirthSamples a = sampled(fast, p);
        const BirthSamples b = sampled(plain, p, {false, false});
        int read = 0;
        for (int32_t j = 0; j < static_cast<int32_t>(a.size()); ++j) {
            // Indices too old to be alive are skipped: the shortcuts may leave them unread, so
            // their values can differ without any effect on emission.
            if (outlivesLongestLife(j, p)) continue;
            ++read;
            const size_t i = static_cast<size_t>(j);
            ASSERT_EQ(a.weight[i], b.weight[i]) << j;
            ASSERT_EQ(a.modifier[i], b.modifier[i]) << j;
            ASSERT_EQ(a.colorR[i], b.colorR[i]) << j;
            ASSERT_EQ(a.colorG[i], b.colorG[i]) << j;
            ASSERT_EQ(a.colorB[i], b.colorB[i]) << j;
        }
        EXPECT_GT(read, 20);
        // The simulation cannot tell the two apart.
        const std::vector<SimParticle> pa = simulateParticles(p, a, styleParticle),
                                       pb = simulateParticles(p, b, styleParticle);
        ASSERT_EQ(pa.size(), pb.size());
        for (size_t k = 0; k < pa.size(); ++k) EXPECT_EQ(pa[k].index, pb[k].index);

        // Only slices whose births can still be alive (the last 0.75 s, plus the frame's own) are read.
        const int perLayer = useEmitter ? 1 : 2;
        // Without shortcuts, slices 0 to frame + 1 are all read: 242 per layer. With them, 0.75 s
        // at 30 slices per second leaves about 23.
        EXPECT_EQ(plain.checkouts.size(), static_cast<size_t>((frame + 2) * perLayer));
        EXPECT_LE(fast.checkoutsOf(ParamId_EmitterLayer), 25);
        EXPECT_GE(fast.checkoutsOf(ParamId_EmitterLayer), 20);
        EXPECT_EQ(fast.checkins, static_cast<int>(fast.checkouts.size()));
    }
}

TEST(LayerSampling, SlicesBeyondTheCapacityAreNotRead) {
    // 1000 particles per second fill all 30000 indices within 30 s; a frame at 40 s reads none.
    FakeHost host(1200, 1, 30);
    Layer8 layer(4, 4);
    host.layer = [&](PF_ParamIndex, A_long) -> std::optional<PF_LayerDef> { return layer.def(); };
    EffectParams p = paramsAtFrame(1200);
    p.birthRate = 1000.0f;
    // The long life keeps old births alive, so only the capacity can limit the slices read: 30 s
    // of births at 30 slices per second makes 900.
    p.life = 100.0f;
    const BirthSamples s = sampled(host, p);
    EXPECT_EQ(s.size(), 30000u);
    EXPECT_EQ(host.checkoutsOf(ParamId_EmitterLayer), 30 * 30);
}

// Lends threads that run the indices in order on the caller: the batching of a threaded render.
A_Err oneThreadNumbers(A_long* n) { return *n = 4, PF_Err_NONE; }
A_Err inOrder(A_long count, void* refcon, A_Err (*fn)(void*, A_long, A_long, A_long)) {
    for (A_long i = 0; i < count; ++i)
        if (const A_Err err = fn(refcon, i % 4, i, count)) return err;
    return PF_Err_NONE;
}

TEST(LayerSampling, ThreadedBatchesBoundTheBytesHeldNotTheBuffersLent) {
    // A 1080p 8-bit layer is 7.9 MiB: the buffer that takes a batch to 64 MiB closes it, but one the host
    // lends to every slice (a still) counts once, so the frame's slices are read in one batch.
    const int32_t w = 1920, h = 1080;
    std::vector<PF_Pixel8> pixels(static_cast<size_t>(w) * h + 1024, PF_Pixel8{255, 255, 255, 255});
    const AEGP_IterateSuite1 suite{oneThreadNumbers, inOrder};
    const FrameThreads threads{&suite, 4};
    struct Case {
        const char* name;
        bool distinct;
        int mostHeld;
    };
    for (const Case& c :
         {Case{"one buffer lent to every slice", false, 89}, Case{"a buffer per slice", true, 9}}) {
        SCOPED_TRACE(c.name);
        FakeHost host(89, 1, 30);
        host.layer = [&](PF_ParamIndex, A_long t) -> std::optional<PF_LayerDef> {
            PF_LayerDef d{};
            d.data = pixels.data() + (c.distinct ? t : 0);
            d.width = w;
            d.height = h;
            d.rowbytes = w * 4;
            return d;
        };
        EffectParams p = paramsAtFrame(89);
        p.birthRate = 300.0f;
        p.life = 4.0f;
        p.emitterLayerWidth = w;
        p.emitterLayerHeight = h;
        p.useEmitterLayer = true;
        BirthSamples s = makeBirthSamples(static_cast<size_t>(particleCapacity(p)));
        sampleBirths(host.in, p, PF_PixelFormat_ARGB32, s, {}, threads);
        EXPECT_EQ(host.checkoutsOf(ParamId_EmitterLayer), 89);  // the slices with births still alive
        EXPECT_EQ(host.mostHeld, c.mostHeld);
        EXPECT_EQ(host.checkins, static_cast<int>(host.checkouts.size()));
    }
}

}  // namespace
}  // namespace vorlen
