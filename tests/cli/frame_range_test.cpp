#include "frame_range.h"

#include <gtest/gtest.h>

#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

struct ListCase {
    const char* text;
    std::vector<int> frames;
};

// A stepped range starts at its first frame and stops before passing its end: 0-10x4 gives 0, 4,
// 8, as 12 is beyond 10. A repeated frame keeps its first place.
TEST(FrameList, ParsesSinglesRangesStepsAndLists) {
    const ListCase cases[] = {
        {"7", {7}},
        {"0", {0}},
        {"2-5", {2, 3, 4, 5}},
        {"3-3", {3}},
        {"0-10x4", {0, 4, 8}},
        {"1-2x5", {1}},
        {"5,1,3", {5, 1, 3}},             // order as written
        {"0-3,2-5", {0, 1, 2, 3, 4, 5}},  // overlaps rendered once
        {" 1 , 4-5 ", {1, 4, 5}},
    };
    for (const ListCase& c : cases) EXPECT_EQ(parseFrameList(c.text), c.frames) << c.text;
}

struct BadCase {
    const char* text;
    const char* message;
};

TEST(FrameList, RejectsMalformedListsWithTheReason) {
    const BadCase cases[] = {
        {"", "empty entry"},
        {"1,,2", "empty entry"},
        {"5-2", "end comes before start"},
        {"0-10x0", "step must be at least 1"},
        {"-3", "frames start at 0"},
        {"a", "'a' is not a frame number"},
        {"1-", "expected a frame number"},
        {"1.5", "not a frame number"},
        {"0-4x", "expected a frame number"},
        {"99999999999", "too large"},
    };
    for (const BadCase& c : cases) {
        try {
            parseFrameList(c.text);
            // Reached only if nothing was thrown; the failure is non-fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("bad frame range", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace vorlen::cli
