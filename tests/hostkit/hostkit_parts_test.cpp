// The shared front-end library's parts: the frame clock, the kept frames, and the parameter
// table against the definitions the module declares.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "host/reference_host.h"
#include "hostkit/effect.h"
#include "hostkit/frame_clock.h"
#include "hostkit/frame_history.h"
#include "hostkit/param_table.h"
#include "hostkit/settings_text.h"
#include "support/module_path.h"

namespace vorlen::hostkit {
namespace {

struct ClockCase {
    const char* what;
    double setRate;
    std::vector<double> times;
    std::vector<int64_t> frames;
    double fps;
};

TEST(FrameClock, NumbersFramesFromUpdateTimes) {
    const ClockCase cases[] = {
        {"seconds at 25 fps, inferred", 0, {0, 0.04, 0.08, 0.2}, {0, 1, 2, 5}, 25},
        {"milliseconds at 25 fps, inferred", 0, {0, 40, 80, 200}, {0, 1, 2, 5}, 25},
        {"milliseconds with the rate set", 25, {0, 40, 120}, {0, 1, 3}, 25},
        {"NTSC seconds round to the nearest frame",
         0,
         {0, 1001 / 30000.0, 10 * 1001 / 30000.0 + 0.004},
         {0, 1, 10},
         29.97},
        {"30 fps until two distinct times are seen", 0, {0.5, 0.5}, {15, 15}, 30},
        {"a set rate wins over the step", 24, {0, 0.04, 1.0}, {0, 1, 24}, 24},
        {"no usable time counts on", 0, {-3.7e20, NAN, INFINITY, -1}, {0, 1, 2, 3}, 30},
        {"a time past the last frame is the last frame", 25, {0, 0.04, 5e8}, {0, 1, kLastFrame}, 25},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        FrameClock clock;
        clock.setRate = c.setRate;
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(frameForUpdate(clock, c.times[i]), c.frames[i]) << i;
        EXPECT_DOUBLE_EQ(framesPerSecond(clock), c.fps);
    }
}

FramePtr frameOfSize(size_t bytes, uint8_t tag) {
    Rgba8Frame frame;
    frame.form = host::StillPixels::Form::Levels8;
    frame.width = frame.height = 1;
    frame.levels.assign(bytes, tag);
    return std::make_shared<const Rgba8Frame>(std::move(frame));
}

TEST(FrameHistory, ServesTheNearestHeldFrame) {
    FrameHistory history;
    EXPECT_EQ(nearestFrame(history, 3), nullptr);
    for (int64_t f : {2, 5, 9}) keepFrame(history, f, frameOfSize(4, static_cast<uint8_t>(f)));
    const std::pair<int64_t, uint8_t> wanted[] = {{0, 2}, {2, 2}, {3, 2}, {4, 5}, {7, 5}, {8, 9}, {40, 9}};
    for (const auto& [frame, tag] : wanted) EXPECT_EQ(nearestFrame(history, frame)->levels[0], tag) << frame;
}

TEST(FrameHistory, TrimsBeforeTheOldestNeededAndToTheCap) {
    FrameHistory history;
    for (int64_t f = 0; f < 10; ++f) keepFrame(history, f, frameOfSize(100, static_cast<uint8_t>(f)));
    keepFrame(history, 9, frameOfSize(100, 9));  // a frame given again replaces the old one
    EXPECT_EQ(history.bytesHeld, 2000u);         // each frame's levels and the host's conversion of them

    trimHistory(history, 4, 1 << 20, 9);
    EXPECT_EQ(history.frames.begin()->first, 4);
    EXPECT_EQ(history.bytesHeld, 1200u);

    trimHistory(history, 0, 500, 9);  // the cap drops the oldest, never the frame rendered
    ASSERT_EQ(history.frames.size(), 2u);
    EXPECT_EQ(history.frames.begin()->first, 8);

    trimHistory(history, 100, 0, 9);
    ASSERT_EQ(history.frames.size(), 1u);
    EXPECT_EQ(history.frames.begin()->first, 9);
}

// An unchanged source is kept as one frame at every time: its pixels count once, so the cap drops
// nothing for it, and they stop counting only when no time holds them.
TEST(FrameHistory, AFrameKeptAtManyTimesCountsOnce) {
    FrameHistory history;
    const FramePtr still = frameOfSize(100, 7);
    for (int64_t f = 0; f < 10; ++f) keepFrame(history, f, still);
    EXPECT_EQ(history.bytesHeld, 200u);
    EXPECT_EQ(trimHistory(history, 0, 200, 9), 0u);
    EXPECT_EQ(history.frames.size(), 10u);

    keepFrame(history, 9, frameOfSize(100, 9));  // the still stays at 0 to 8
    EXPECT_EQ(history.bytesHeld, 400u);
    trimHistory(history, 5, 1 << 20, 9);
    EXPECT_EQ(history.bytesHeld, 400u);
    rekeyFrames(history, 0.5);  // 5 to 8 meet at 3 and 4, 9 becomes 5
    ASSERT_EQ(history.frames.size(), 3u);
    EXPECT_EQ(history.bytesHeld, 400u);
    trimHistory(history, 5, 1 << 20, 5);
    EXPECT_EQ(history.bytesHeld, 200u);
    clearHistory(history);
    EXPECT_EQ(history.bytesHeld, 0u);
}

// The table maps each slider's range and each popup's choices as the module declares them,
// and its defaults are the module's, so a plug-in left alone renders the effect's defaults.
TEST(PluginParams, AgreeWithTheModulesDefinitions) {
    std::string error;
    host::HostPtr h = host::openHost(test::modulePath(), {}, &error);
    ASSERT_TRUE(h) << error;
    for (const PluginParam& p : pluginParams()) {
        if (p.role != ParamRole::Effect) continue;
        SCOPED_TRACE(p.name);
        const host::ParamDefinition* d = host::paramDefinition(*h, p.effectId);
        ASSERT_NE(d, nullptr);
        switch (d->def.param_type) {
            case PF_Param_FLOAT_SLIDER:
                EXPECT_FLOAT_EQ(static_cast<float>(p.minimum), d->def.u.fs_d.slider_min);
                EXPECT_FLOAT_EQ(static_cast<float>(p.maximum), d->def.u.fs_d.slider_max);
                EXPECT_EQ(p.decimals, d->def.u.fs_d.precision);
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(p.maximum, static_cast<double>(d->choiceList.size()));
                break;
            case PF_Param_ANGLE:
                EXPECT_EQ(p.minimum, 0);
                EXPECT_EQ(p.maximum, 360);
                break;
            default:
                ADD_FAILURE() << "type " << d->def.param_type;
        }
        EXPECT_DOUBLE_EQ(p.defaultValue, host::valueAt(*h, p.effectId, 0));
        // A host that writes back what it read keeps the value exactly.
        EXPECT_EQ(toOwnUnit(p, toFrei0rUnit(p, p.defaultValue)), p.defaultValue);
    }
}

// An editor shows x times a factor and has no offset (Kdenlive 22.12), so a number is x times
// its maximum: what the panel shows is what the effect gets. Popups spread over [0, 1].
TEST(PluginParams, NumbersAreXTimesTheirMaximum) {
    struct Case {
        const char* name;
        double x;
        double value;
    };
    const Case cases[] = {
        {"Birth Rate", 3000.0 / 9999, 3000},
        {"Birth Rate", 0, 1},  // below its minimum: the minimum
        {"Life", 0.03, 3},
        {"Size", 0.04, 4},
        {"Wind X", -0.4, -200},
        {"Wind Y", 2, 500},
        {"Threshold", 0.3, 30},
        {"Frame Rate", 0.025, 25},
        {"Shape", 0.125, 2},
        {"Transfer Mode", 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x));
        const PluginParam& p = pluginParams().at(pluginParamIndex(c.name));
        EXPECT_DOUBLE_EQ(toOwnUnit(p, c.x), c.value);
        if (c.x >= -1 && c.x <= 1 && toOwnUnit(p, c.x) != p.minimum) {
            EXPECT_NEAR(toFrei0rUnit(p, c.value), c.x, 1e-12);
        }
    }
}

// The error policy's "once" rules, as every front end meets them: a bad value once while it
// stands, a failed render once until a frame renders or the values change, approximate frames
// once until the values change, a clock fact once for good; every line cleaned.
TEST(Reports, SayEachThingOnceAsThePolicyDefines) {
    std::vector<std::string> lines;
    Reports reports;
    reports.sink = [&](const std::string& line) { lines.push_back(line); };
    auto said = [&] { return std::exchange(lines, {}); };
    using Lines = std::vector<std::string>;

    reportValueProblems(reports, {"a", "b", "a"});
    EXPECT_EQ(said(), (Lines{"a (ignored)", "b (ignored)"}));
    reportValueProblems(reports, {"b", "c"});  // b still stands; a went
    EXPECT_EQ(said(), (Lines{"c (ignored)"}));
    reportValueProblems(reports, {"a"});  // back after it went: said again
    EXPECT_EQ(said(), (Lines{"a (ignored)"}));

    reportRenderFailure(reports, failedFrameText(12, -3), "passes");
    reportRenderFailure(reports, failedFrameText(13, -3), "passes");
    EXPECT_EQ(said(), (Lines{"the effect failed frame 12 (error -3); passes"}));
    renderSucceeded(reports);
    reportRenderFailure(reports, failedFrameText(14.5, "out of memory"), "passes");
    EXPECT_EQ(said(), (Lines{"the effect failed frame 14.5: out of memory; passes"}));
    valuesChanged(reports);
    reportRenderFailure(reports, failedFrameText(15, -3), "passes");
    EXPECT_EQ(said().size(), 1u);

    reportApproximate(reports, "why");
    reportApproximate(reports, "why");
    EXPECT_EQ(said(), (Lines{"why: the next frames are approximate"}));
    renderSucceeded(reports);
    reportApproximate(reports, "why");
    EXPECT_TRUE(said().empty());
    valuesChanged(reports);
    reportApproximate(reports, "why");
    EXPECT_EQ(said().size(), 1u);

    reportOnce(reports, "jumped");
    valuesChanged(reports);
    reportOnce(reports, "jumped");
    EXPECT_EQ(said(), (Lines{"jumped"}));

    reportLine(reports.sink, "\x1b[2Jname\nnext\xff");
    EXPECT_EQ(said(), (Lines{"\\x1B[2Jname next\\xFF"}));
    EXPECT_TRUE(guarded(reports.sink, "call", [] {}));
    EXPECT_FALSE(guarded(reports.sink, "call", [] { throw std::runtime_error("bad"); }));
    EXPECT_EQ(said(), (Lines{"call: bad"}));
}

TEST(EffectTime, FramesFromTicksAndNumbersAsMessagesWriteThem) {
    host::Composition comp;
    setTimeBase(comp, 29.97);
    const TimeBase base = timeBaseOf(comp);
    EXPECT_EQ(frameFromTicks(0, base.ticksPerSecond, base), 0);
    EXPECT_EQ(frameFromTicks(base.ticksPerFrame * 7, base.ticksPerSecond, base), 7);
    EXPECT_EQ(frameFromTicks(base.ticksPerFrame * 7 - 1, base.ticksPerSecond, base), 6);
    EXPECT_EQ(frameFromTicks(10, 0, base), 0);
    setTimeBase(comp, 25);
    EXPECT_EQ(frameFromTicks(2, 1, timeBaseOf(comp)), 50);  // two seconds

    EXPECT_EQ(numberText(25), "25");
    EXPECT_EQ(numberText(29.97), "29.97");
    EXPECT_EQ(numberText(1e7), "1e+07");
}

// Frames dropped as no longer needed, needed again when the life grows: said, as cap drops are.
TEST(FrameHistory, TrimmingSaysWhenNeededFramesAreGone) {
    FrameHistory history;
    KeptPast past;
    for (int64_t f = 0; f < 10; ++f) keepFrame(history, f, frameOfSize(100, 1));
    EXPECT_FALSE(trimKeptFrames(history, past, -20, 1 << 20, 9));  // nothing needed is gone
    EXPECT_FALSE(trimKeptFrames(history, past, 5, 1 << 20, 9));    // 0 to 4 dropped, none needed
    EXPECT_FALSE(trimKeptFrames(history, past, 6, 1 << 20, 9));
    EXPECT_TRUE(trimKeptFrames(history, past, 2, 1 << 20, 9));  // a longer life needs 2 to 5 again
    EXPECT_TRUE(trimKeptFrames(history, past, 6, 200, 9));      // the cap drops needed frames
}

// Items split at ';' outside a JSON value; a bracket or quote in a plain value (a file name) is text.
TEST(SettingsText, SplitsItemsOutsideJsonValuesOnly) {
    struct Case {
        const char* text;
        std::optional<std::string> sprite;
        size_t settings;  // the parameter items read
    };
    const Case cases[] = {
        {"Sprite=/a/shot[1.png;Birth Rate=20", "/a/shot[1.png", 1},
        {"Sprite=/a/{x.png;Birth Rate=20", "/a/{x.png", 1},
        {"Sprite=/a/it\"s.png;Birth Rate=20", "/a/it\"s.png", 1},
        {"Color Gradient={\"stops\": [[0,1,0,0]]};Birth Rate=20", std::nullopt, 2},
        {"Birth Rate= [[0, 10], [30, 20]] ;Shape=Square", std::nullopt, 2},
        {"Shape=\"A;B\";Birth Rate=2", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        const SettingsText text = readSettingsText(c.text);
        EXPECT_EQ(text.sprite, c.sprite) << c.text;
        EXPECT_EQ(text.settings.size(), c.settings) << c.text;
        EXPECT_TRUE(text.errors.empty()) << c.text << ": " << (text.errors.empty() ? "" : text.errors[0]);
    }
}

}  // namespace
}  // namespace vorlen::hostkit
