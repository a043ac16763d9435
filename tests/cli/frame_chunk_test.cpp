#include "frame_chunk.h"

#include <gtest/gtest.h>

#include <numeric>

#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

// Consecutive ascending frames: framesFrom(4, 3) is 4, 5, 6. The count must not be negative, since
// the cast to size_t would turn it into a huge size.
std::vector<int> framesFrom(int first, int count) {
    std::vector<int> frames(static_cast<size_t>(count));
    std::iota(frames.begin(), frames.end(), first);
    return frames;
}

TEST(FrameChunk, ParsesIndexAndCount) {
    const FrameChunk chunk = parseFrameChunk("3/8");
    EXPECT_EQ(chunk.index, 3);
    EXPECT_EQ(chunk.count, 8);
    // The index counts from 0, so 0/1 is the whole list as a single chunk.
    EXPECT_EQ(parseFrameChunk("0/1").count, 1);
}

// Digits too long for a 32-bit int must still get the range message, not the one for malformed
// text.
TEST(FrameChunk, RejectsBadValuesWithTheReason) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"4/4", "must be below COUNT"},
        {"9/4", "must be below COUNT"},
        {"99999999999/4", "must be below COUNT"},
        {"0/0", "COUNT must be at least 1"},
        {"0/99999999999", "COUNT must be at most"},
        {"", "expected INDEX/COUNT"},
        {"3", "expected INDEX/COUNT"},
        {"/4", "expected INDEX/COUNT"},
        {"1/", "expected INDEX/COUNT"},
        {"a/b", "expected INDEX/COUNT"},
        {"-1/4", "expected INDEX/COUNT"},
        {"1/-4", "expected INDEX/COUNT"},
        {"+1/4", "expected INDEX/COUNT"},
        {"1.5/4", "expected INDEX/COUNT"},
        {" 1/4", "expected INDEX/COUNT"},
        {"1/4/2", "expected INDEX/COUNT"},
        {"1of4", "expected INDEX/COUNT"},
    };
    for (const auto& c : cases) {
        try {
            parseFrameChunk(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const InputError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message begins with the quoted input.
            EXPECT_EQ(message.rfind("bad --chunk '" + std::string(c.text) + "'", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
        }
    }
}

// The remainder goes to the first chunks, one frame each: 10 frames in 3 leave 1 over, giving
// sizes 4, 3, 3.
TEST(FrameChunk, SplitsIntoContiguousNearlyEqualRuns) {
    const struct {
        std::vector<int> frames;
        int count;
        std::vector<std::vector<int>> chunks;
    } cases[] = {
        {framesFrom(0, 20), 4, {framesFrom(0, 5), framesFrom(5, 5), framesFrom(10, 5), framesFrom(15, 5)}},
        {framesFrom(0, 10), 3, {framesFrom(0, 4), framesFrom(4, 3), framesFrom(7, 3)}},  // longer first
        {framesFrom(10, 5), 1, {framesFrom(10, 5)}},
        {{8, 2, 6, 4}, 2, {{8, 2}, {6, 4}}},          // list order, not frame order
        {{0, 10, 20}, 5, {{0}, {10}, {20}, {}, {}}},  // more tasks than frames: the last are empty
        {{7}, 3, {{7}, {}, {}}},
    };
    for (const auto& c : cases) {
        // Fatal, because the loop below indexes chunks up to count.
        ASSERT_EQ(c.chunks.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(framesOfChunk(c.frames, {i, c.count}), c.chunks[static_cast<size_t>(i)])
                << "chunk " << i << "/" << c.count << " of " << c.frames.size() << " frames";
    }
}

TEST(FrameChunk, ChunksTogetherHoldEveryFrameOnceForAnyCount) {
    for (const int size : {1, 7, 30, 101})
        for (const int count : {1, 2, 3, 7, 8, 64, 200}) {
            std::vector<int> joined;
            size_t smallest = SIZE_MAX, largest = 0;
            for (int i = 0; i < count; ++i) {
                const std::vector<int> chunk = framesOfChunk(framesFrom(0, size), {i, count});
                joined.insert(joined.end(), chunk.begin(), chunk.end());
                smallest = std::min(smallest, chunk.size());
                largest = std::max(largest, chunk.size());
            }
            // Comparing the joined chunks in order catches a lost, repeated or moved frame at
            // once.
            EXPECT_EQ(joined, framesFrom(0, size)) << size << " frames in " << count;
            // 30 frames in 8 make six chunks of 4 and two of 3; with more chunks than frames the
            // sizes are 1 and 0.
            EXPECT_LE(largest - smallest, 1u) << size << " frames in " << count;
        }
}

}  // namespace
}  // namespace vorlen::cli
