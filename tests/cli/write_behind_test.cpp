// The thread a render job writes its frames on: tasks run one at a time in the order handed over,
// each beside the work that follows the hand-over, and a failure reaches the job at its next step.
#include "scene/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorlen::scene::test {
namespace {

TEST(WriteBehind, RunsTasksInOrderBesideTheCallerAndPassesOnAFailure) {
    WriteBehind writer;
    std::vector<int> done;  // touched by one task at a time, read after finish
    std::atomic<bool> release{false};
    writer.hand([&] {
        while (!release) std::this_thread::yield();  // holds until the caller has gone on
        done.push_back(1);
    });
    release = true;  // reached while the first task still runs
    writer.hand([&] { done.push_back(2); });
    writer.finish();
    EXPECT_EQ(done, (std::vector<int>{1, 2}));

    writer.hand([] { throw std::runtime_error("disk full"); });
    bool ranAfterFailure = false;
    EXPECT_THROW(writer.hand([&] { ranAfterFailure = true; }), std::runtime_error);
    EXPECT_FALSE(ranAfterFailure);
    writer.hand([] { throw std::runtime_error("again"); });
    EXPECT_THROW(writer.finish(), std::runtime_error);
    EXPECT_NO_THROW(writer.finish());  // reported once
}

}  // namespace
}  // namespace vorlen::scene::test
