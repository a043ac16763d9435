// The parameter snapshot, fed with the values the reference host puts in a
// render's parameter array.
#include "pipeline/effect_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame_data/records.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

// A data handle as the host keeps it: a pointer to bytes of a known size.
struct FakeHandle {
    void* data;
    size_t size;
};

void* lockFake(PF_Handle h) { return reinterpret_cast<FakeHandle*>(h)->data; }
void unlockFake(PF_Handle) {}
A_u_longlong sizeOfFake(PF_Handle h) { return reinterpret_cast<FakeHandle*>(h)->size; }

struct Snapshot : ::testing::Test {
    void SetUp() override {
        std::string error;
        host = openHost(test::modulePath(), {}, &error);
        ASSERT_TRUE(host) << error;
        utils.host_lock_handle = lockFake;
        utils.host_unlock_handle = unlockFake;
        utils.host_get_handle_size = sizeOfFake;
        in.utils = &utils;
        in.time_scale = 30;
        in.time_step = 1;
        in.current_time = 45;
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        output.width = 160;
        output.height = 120;
    }

    EffectParams take() {
        defs.assign(kParams, PF_ParamDef{});
        pointers.assign(kParams, nullptr);
        for (int32_t id = 1; id < kParams; ++id) {
            defs[static_cast<size_t>(id)] = paramAt(*host, id, 0);
            pointers[static_cast<size_t>(id)] = &defs[static_cast<size_t>(id)];
        }
        for (auto& [id, handle] : dataHandles) defs[static_cast<size_t>(id)].u.arb_d.value = handle;
        pointers[0] = &defs[0];
        return buildEffectParams(in, pointers.data(), output);
    }

    static constexpr int32_t kParams = 90;
    HostPtr host;
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_EffectWorld output{};
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> pointers;
    std::vector<std::pair<int32_t, PF_Handle>> dataHandles;
};

TEST_F(Snapshot, ConvertsHostValuesIntoSimulationUnits) {
    setValue(*host, 4, 45.0);      // Threshold, percent
    setValue(*host, 19, 12.9);     // Seed, truncated
    setValue(*host, 81, 7.99);     // Turbulence seed
    setValue(*host, 27, -1000.0);  // Modifier rate
    setValue(*host, 41, 1);        // Shape: Circle
    setValue(*host, 46, 2);        // Time Type: Start at Birth - Play Once
    setValue(*host, 80, 90.0);     // Evolution, degrees
    setValue(*host, 55, 30.0);     // Rotation X, degrees
    setValue(*host, 87, 0.25);     // Sim Scale, as is
    const EffectParams p = take();
    EXPECT_EQ(p.threshold, static_cast<float>(45.0 * 0.01));
    EXPECT_EQ(p.seed, 12);
    EXPECT_EQ(p.turbSeed, 7);
    EXPECT_EQ(p.modRate, -10.0f);
    EXPECT_EQ(p.shape, ShapeCode_Circle);
    EXPECT_EQ(p.timeType, 3);
    EXPECT_EQ(p.turbEvolution, static_cast<float>(90 * 65536) * 2.66316135e-7f);
    EXPECT_EQ(p.rotationX, 30.0f);
    EXPECT_EQ(p.simScale, 0.25f);
    // Defaults that need a conversion.
    EXPECT_EQ(p.gravityDirection, static_cast<float>(180 * 65536) * 2.66316135e-7f);
    EXPECT_EQ(p.opacity, static_cast<float>(80.0 * 0.01));
    EXPECT_EQ(p.emitterScale, 1.0f);
    EXPECT_TRUE(p.useEmitterLayer);
    EXPECT_TRUE(p.roundCap);
    EXPECT_FALSE(p.motionBlur);
    EXPECT_EQ(p.transferMode, 1);
}

TEST_F(Snapshot, ShapeAndTimeTypeCodes) {
    struct Case {
        int32_t param;
        double popup;
        int32_t EffectParams::*field;
        int32_t expected;
    };
    const Case cases[] = {
        {41, 1, &EffectParams::shape, 2},    {41, 9, &EffectParams::shape, 10},
        {46, 1, &EffectParams::timeType, 1}, {46, 2, &EffectParams::timeType, 3},
        {46, 7, &EffectParams::timeType, 8},
    };
    for (const Case& c : cases) {
        setValue(*host, c.param, c.popup);
        EXPECT_EQ(take().*c.field, c.expected) << "parameter " << c.param << " popup " << c.popup;
    }
}

TEST_F(Snapshot, TimeBase) {
    struct Case {
        A_long time, step;
        A_u_long scale;
        float simTime, frameRate;
    };
    const Case cases[] = {
        {45, 1, 30, 1.5f, 30.0f},  // frame 45 at 30 fps
        {45, 1, 0, 0.0f, 30.0f},   // no time scale
        {45, 0, 30, 1.5f, 30.0f},  // no time step
        {100, 4, 100, 1.0f, 25.0f}, {-30, 1, 30, -1.0f, 30.0f},
    };
    for (const Case& c : cases) {
        in.current_time = c.time;
        in.time_step = c.step;
        in.time_scale = c.scale;
        const EffectParams p = take();
        EXPECT_FLOAT_EQ(p.simTime, c.simTime) << c.time << "/" << c.scale;
        EXPECT_FLOAT_EQ(p.frameRate, c.frameRate) << c.time << "/" << c.scale;
    }
}

TEST_F(Snapshot, OutputGeometry) {
    struct Case {
        A_long width;
        PF_RationalScale ds;
        int32_t full;
        float factor;
    };
    const Case cases[] = {
        {640, {1, 3}, 1920, 1.0f / 3.0f},
        {961, {1, 2}, 1922, 0.5f},
        {160, {1, 0}, 160, 1.0f},  // a zero denominator counts as full resolution
        {160, {0, 1}, 160, 0.0f},  // a zero factor keeps the output size
    };
    for (const Case& c : cases) {
        output.width = c.width;
        in.downsample_x = c.ds;
        const EffectParams p = take();
        EXPECT_EQ(p.outputWidth, c.width);
        EXPECT_EQ(p.fullWidth, c.full) << c.width << " at " << c.ds.num << "/" << c.ds.den;
        EXPECT_FLOAT_EQ(p.downsampleX, c.factor);
        EXPECT_EQ(p.fullHeight, 120);
    }
}

TEST_F(Snapshot, RecordsAreCopiedOrFallBackToDefaults) {
    // No value handles at all: the three built-in defaults.
    EffectParams p = take();
    const GradientRecord defaultGradient = defaultGradientRecord();
    EXPECT_EQ(std::memcmp(&p.colorGradient, &defaultGradient, sizeof defaultGradient), 0);
    EXPECT_EQ(p.scaleOverLife.valueRange, 2.0f);
    EXPECT_EQ(p.opacityOverLife.valueRange, 1.0f);

    // A gradient handle is copied byte for byte.
    GradientRecord g = defaultGradientRecord();
    g.stopCount = 1;
    g.stops[0] = {0.25f, 0.1f, 0.2f, 0.3f};
    FakeHandle gradientHandle{&g, sizeof g};
    // A 140-byte record under a curve parameter (only possible through stored data)
    // must not be read past its end: the parameter's default is used.
    GradientRecord shortRecord = defaultGradientRecord();
    FakeHandle shortHandle{&shortRecord, sizeof shortRecord};
    LifeCurveRecord curve = defaultLifeCurveRecord(1.0f);
    curve.pointY[0] = 0.5f;
    FakeHandle curveHandle{&curve, sizeof curve};
    dataHandles = {{48, reinterpret_cast<PF_Handle>(&gradientHandle)},
                   {40, reinterpret_cast<PF_Handle>(&shortHandle)},
                   {52, reinterpret_cast<PF_Handle>(&curveHandle)}};
    p = take();
    EXPECT_EQ(std::memcmp(&p.colorGradient, &g, sizeof g), 0);
    const LifeCurveRecord defaultScale = defaultLifeCurveRecord(2.0f);
    EXPECT_EQ(std::memcmp(&p.scaleOverLife, &defaultScale, sizeof defaultScale), 0);
    EXPECT_EQ(p.opacityOverLife.pointY[0], 0.5f);
}

TEST(SnapshotConversions, TruncationStaysDefinedForAnyDouble) {
    EXPECT_EQ(truncateToInt(12.9), 12);
    EXPECT_EQ(truncateToInt(-12.9), -12);
    EXPECT_EQ(truncateToInt(NAN), 0);
    EXPECT_EQ(truncateToInt(INFINITY), 2147483647);
    EXPECT_EQ(truncateToInt(-1e300), -2147483647 - 1);
}

}  // namespace
}  // namespace vorlen
