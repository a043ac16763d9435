#include "scene/progress.h"

#include <gtest/gtest.h>

#include "scene_names.h"

namespace vorlen::cli {
namespace {

TEST(Progress, LineShowsFramesRateAndTimeLeftWithinItsWidth) {
    struct Case {
        int done, total;
        double seconds;
        const char* stats;  // the line's end
    };
    const Case cases[] = {
        {0, 90, 0.0, "] 0/90"},  // no rate before the first frame
        {30, 90, 10.0, "] 30/90 3.0 fps, 20s left"},
        {1, 200, 2.0, "] 1/200 0.5 fps, 6m38s left"},
        {1, 3000, 5.0, "] 1/3000 0.2 fps, 4h09m left"},
        {90, 90, 45.0, "] 90/90 2.0 fps, 0s left"},
    };
    for (const Case& c : cases) {
        const std::string line = progressLine(c.done, c.total, c.seconds, 60);
        EXPECT_EQ(line.substr(line.size() - std::string(c.stats).size()), c.stats) << line;
        EXPECT_EQ(line.size(), 60u) << line;
        EXPECT_EQ(line[0], '[');
    }
    const std::string half = progressLine(45, 90, 10.0, 60);  // the bar's head sits half-way
    EXPECT_EQ(half.find('>'), (half.find(']') - 1) / 2) << half;
    EXPECT_EQ(progressLine(3, 9, 1.0, 20), "3/9 3.0 fps, 2s left");  // too narrow for a bar
}

TEST(Progress, StaysSilentWhenAskedOrNotOnATerminal) {
    // Tests run with stderr redirected or captured: no terminal, so no bar either way.
    Progress quiet = startProgress(10, true);
    EXPECT_FALSE(quiet.shown);
    advanceProgress(quiet);
    EXPECT_EQ(quiet.done, 1);
    finishProgress(quiet);
}

}  // namespace
}  // namespace vorlen::cli
