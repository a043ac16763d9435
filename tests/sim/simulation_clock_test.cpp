/*
 * Checks that computeSimulationTime turns the host's current time into simulation time by adding
 * up "Sim Scale" over the past frames and putting the prerun on top. FakeHost stands in for the
 * host: its slider callback supplies the value at each time, and it records the checkouts and
 * checkins made. The tests look at the resulting time as well as at that record, because a read at
 * the wrong tick or an unbalanced checkout can go along with a correct sum.
 */
#include "sim/simulation_clock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_host.h"
#include "frame_data/param_ids.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::FakeHost;
using test::quietParams;

struct ClockCase {
    const char* name;
    A_long frame;
    float prerun;
    double (*simScaleAt)(A_long frame);  // "Sim Scale" keyframed per frame
    // The prerun plus the sum of scale times frame length. At half speed, 60 frames of 1/30 s add
    // 1 s to a prerun of 2 s, giving 3.
    float expected;
};

double full(A_long) { return 1.0; }
double halfSpeed(A_long) { return 0.5; }
// Frames 0 to 29 run at full speed and add exactly 1 s; from frame 30 on nothing is added, so
// frames 30 and 95 share one time.
double holdAfterOneSecond(A_long f) { return f < 30 ? 1.0 : 0.0; }
// A scale below 0 counts as 0, which leaves the prerun alone.
double negative(A_long) { return -2.0; }
// A scale above 1 counts as 1; without that limit one such key would swamp the sum.
double overshoot(A_long) { return 1e30; }

TEST(SimulationClock, IntegratesSimScaleOverPastFrames) {
    const ClockCase cases[] = {
        {"full speed", 60, 2.0f, full, 4.0f},
        {"half speed", 60, 2.0f, halfSpeed, 3.0f},
        {"frozen at frame 30", 30, 2.0f, holdAfterOneSecond, 3.0f},
        {"still frozen later", 95, 2.0f, holdAfterOneSecond, 3.0f},
        {"scale never runs backwards", 40, 1.0f, negative, 1.0f},
        {"an overshooting key runs at full speed", 60, 2.0f, overshoot, 4.0f},
        {"frame 0 is the prerun", 0, 1.5f, full, 1.5f},
        {"before time 0 is the prerun", -12, 1.5f, full, 1.5f},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With a step of 1 and a scale of 30, host ticks and frame numbers are the same.
        FakeHost host(c.frame, 1, 30);
        host.slider = [&](PF_ParamIndex, A_long t) -> std::optional<double> { return c.simScaleAt(t); };
        EffectParams p = quietParams();
        p.prerun = c.prerun;
        p.simScale = static_cast<float>(c.simScaleAt(c.frame));
        // The comparison is exact, so rounding error built up by adding 1/30 sixty times must not
        // reach the result.
        EXPECT_EQ(computeSimulationTime(host.in, p), c.expected);
        EXPECT_EQ(host.checkins, static_cast<int>(host.checkouts.size()));
        // Frame 60 reads frames 0 to 59 and not itself. Frame 0 and times before it read nothing,
        // hence the lower limit of 0.
        EXPECT_EQ(host.checkoutsOf(ParamId_SimScale), std::max<A_long>(c.frame, 0));
    }
}

TEST(SimulationClock, ChecksOutSimScaleAtTheStartOfEveryFrame) {
    FakeHost host(5 * 100, 100, 2400);  // 24 fps in ticks of 1/2400 s
    host.slider = [](PF_ParamIndex, A_long) -> std::optional<double> { return 1.0; };
    computeSimulationTime(host.in, quietParams());
    ASSERT_EQ(host.checkouts.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(host.checkouts[k].index, ParamId_SimScale);
        // Times are in host ticks, not frame numbers: 0, 100, 200, 300 and 400 for the five frames
        // before tick 500.
        EXPECT_EQ(host.checkouts[k].time, static_cast<A_long>(k) * 100);
        EXPECT_EQ(host.checkouts[k].step, 100);
        EXPECT_EQ(host.checkouts[k].scale, 2400u);
    }
}

TEST(SimulationClock, RemainderRunsAtTheCurrentScale) {
    // Half-way into frame 3 at 10 ticks per frame: 3 full frames plus 0.5 frame at the frame's scale.
    FakeHost host(35, 10, 300);
    host.slider = [](PF_ParamIndex, A_long) -> std::optional<double> { return 1.0; };
    EffectParams p = quietParams();
    // It differs from the keyed value of 1, so the result shows which scale was used for the
    // remainder: 0.1 s for three whole frames plus 0.5 * 5 / 300, about 0.1083 s.
    p.simScale = 0.5f;
    EXPECT_FLOAT_EQ(computeSimulationTime(host.in, p), 0.1f + 0.5f * (5.0f / 300.0f));
}

TEST(SimulationClock, FailedOrUnusableReadsCountAsFullSpeed) {
    FakeHost host(30, 1, 30);
    host.slider = [](PF_ParamIndex, A_long t) -> std::optional<double> {
        // Odd frames fail to read and even frames deliver NaN. Both count as scale 1, so 30 frames
        // still add up to 1 s.
        if (t % 2) return std::nullopt;
        return NAN;
    };
    EXPECT_FLOAT_EQ(computeSimulationTime(host.in, quietParams()), 1.0f);
    // The 15 even frames were checked out successfully and must be given back even though their
    // value is unusable.
    EXPECT_EQ(host.checkins, 15);  // only successful checkouts are checked in
}

TEST(SimulationClock, EveryPastFrameCountsHowEverLate) {
    // A host that cannot say whether "Sim Scale" varies is asked at every frame, past 30,000 too.
    FakeHost host(40000, 1, 30);
    host.slider = [](PF_ParamIndex, A_long t) -> std::optional<double> { return t < 35000 ? 1.0 : 0.5; };
    EffectParams p = quietParams();
    // No part of a frame is left over at tick 40000, so this value must not enter the sum, which
    // is 1250 s.
    p.simScale = 0.25f;
    EXPECT_FLOAT_EQ(computeSimulationTime(host.in, p), 35000.0f / 30.0f + 0.5f * 5000.0f / 30.0f);
    EXPECT_EQ(host.checkouts.size(), 40000u);
}

TEST(SimulationClock, WithoutATimeBaseTheSnapshotTimeStands) {
    // A step of 0, a scale of 0 and a negative step each leave no frame length to count with. The
    // snapshot's simTime is then returned as it is, without the prerun, and the host is not asked
    // for anything.
    for (auto [step, scale] : {std::pair<A_long, A_u_long>{0, 30}, {1, 0}, {-1, 30}}) {
        FakeHost host(60, step, scale);
        EffectParams p = quietParams();
        p.simTime = 1.25f;
        p.prerun = 3.0f;
        EXPECT_EQ(computeSimulationTime(host.in, p), 1.25f);
        EXPECT_TRUE(host.checkouts.empty());
    }
}

}  // namespace
}  // namespace vorlen
