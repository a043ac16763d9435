// Where float seconds stay exact: the boundary by birth rate and frame rate.
#include "sim/sim_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim_params.h"

namespace vorlen {
namespace {

TEST(SimTime, FloatTimeIsExactBelowTheBoundaryOfItsRates) {
    struct Case {
        float simTime, birthRate, frameRate;
        bool exact;
    };
    const float below8192 = std::nextafter(8192.0f, 0.0f), below4096 = std::nextafter(4096.0f, 0.0f),
                below1024 = std::nextafter(1024.0f, 0.0f);
    const Case cases[] = {
        // 24 to 30 fps, up to 2047 births a second: 8192 s.
        {below8192, 2000, 30, true},
        {8192, 2000, 30, false},
        {below8192, 2047, 24, true},
        {8192, 1, 24, false},
        // 2048 a second: the floats below 8192 s are as far apart as the births.
        {below8192, 2048, 30, false},
        {below4096, 2048, 30, true},
        // 50 and 60 fps: 4096 s.
        {below4096, 500, 60, true},
        {4096, 500, 60, false},
        {4096, 500, 50, false},
        // 9999 a second: 1024 s.
        {below1024, 9999, 30, true},
        {1024, 9999, 30, false},
        // The start, a time before it, and values no clock gives.
        {0, 9999, 1000, true},
        {-5, 9999, 30, true},
        {std::numeric_limits<float>::quiet_NaN(), 500, 30, true},
        {std::numeric_limits<float>::infinity(), 500, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.simTime << " s, " << c.birthRate << " a second, " << c.frameRate << " fps");
        EXPECT_EQ(floatTimeIsExact(c.simTime, c.birthRate, c.frameRate), c.exact);
    }
}

TEST(SimTime, TheSnapshotKeepsTheSecondsAndTheirForm) {
    EffectParams p = test::quietParams();
    p.birthRate = 2000;
    setSimulationTime(p, 8191.9);
    EXPECT_EQ(p.simTime, 8191.9f);
    EXPECT_FALSE(p.longTimeline);
    setSimulationTime(p, 333333.0 + 1.0 / 3.0);
    EXPECT_EQ(p.simSeconds, 333333.0 + 1.0 / 3.0);
    EXPECT_EQ(p.simTime, 333333.34375f);  // the float the clock rounds to, 1/32 s apart
    EXPECT_TRUE(p.longTimeline);
}

}  // namespace
}  // namespace vorlen
