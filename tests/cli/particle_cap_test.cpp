#include "particle_cap.h"

#include <gtest/gtest.h>

#include "support/module_path.h"

namespace vorlen::cli {
namespace {

host::HostPtr openAt30Fps() {
    std::string error;
    host::HostPtr h = host::openHost(vorlen::test::modulePath(), {}, &error);
    EXPECT_TRUE(h) << error;
    if (h) {
        host::composition(*h).timeScale = 30;
        host::composition(*h).timeStep = 1;
    }
    return h;
}

TEST(ParticleCap, TheClockSumsSimScaleFromThePrerun) {
    host::HostPtr h = openAt30Fps();
    ASSERT_TRUE(h);
    host::setValue(*h, 88, 2);  // "Prerun (sec)"
    EXPECT_DOUBLE_EQ(simulationSeconds(*h, 60), 4.0);
    EXPECT_DOUBLE_EQ(simulationSeconds(*h, -5), 2.0);  // before time 0: the prerun
    host::setValue(*h, 87, 0.5);                       // "Sim Scale"
    EXPECT_DOUBLE_EQ(simulationSeconds(*h, 60), 3.0);
    // Sim Scale 1 to frame 29, then 0: the clock stops at prerun + 1 s.
    host::setKey(*h, 87, 0, 1, host::Interp::Hold);
    host::setKey(*h, 87, 30, 0, host::Interp::Hold);
    EXPECT_DOUBLE_EQ(simulationSeconds(*h, 90), 3.0);
}

TEST(ParticleCap, PastThirtyThousandFramesTheClockRunsAtTheFramesSimScale) {
    // The module sums "Sim Scale" over at most 30,000 frames and runs the rest at the frame's own value.
    host::HostPtr h = openAt30Fps();
    ASSERT_TRUE(h);
    const struct {
        int frame;
        double simScale, seconds;
    } cases[] = {{30000, 1, 1000},
                 {30001, 1, 1000 + 1.0 / 30},
                 {10'000'000, 1, 10'000'000 / 30.0},
                 {10'000'000, 0.5, 10'000'000 / 60.0},
                 {60000, 0, 0}};
    for (const auto& c : cases) {
        host::setValue(*h, 87, c.simScale);
        EXPECT_NEAR(simulationSeconds(*h, c.frame), c.seconds, 1e-6) << c.frame << " " << c.simScale;
    }
    host::setValue(*h, 87, 1);
    const auto past = firstFramePastIndexCap(*h, {10'000'000});
    ASSERT_TRUE(past);
    EXPECT_NEAR(past->simSeconds, 333333.333, 1e-3);
}

TEST(ParticleCap, FindsTheFirstRenderedFramePastThirtyThousandBirths) {
    host::HostPtr h = openAt30Fps();
    ASSERT_TRUE(h);
    host::setValue(*h, 17, 1000);  // "Birth Rate": the cap falls at 30 s, frame 900
    EXPECT_FALSE(firstFramePastIndexCap(*h, {0, 450, 900}));
    const auto past = firstFramePastIndexCap(*h, {2000, 5, 901, 1200});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->frame, 901);
    EXPECT_DOUBLE_EQ(past->capSeconds, 30.0);
    EXPECT_NEAR(past->simSeconds, 30.0333, 1e-3);
    host::setValue(*h, 88, 10);  // a prerun brings it forward
    EXPECT_EQ(firstFramePastIndexCap(*h, {700, 601})->frame, 601);
}

}  // namespace
}  // namespace vorlen::cli
