/*
 * Checks how a particle's age and random value become a time in a custom layer, and how those
 * times become sprite frame indices. The first tests call customLayerTime() directly with
 * hand-made clocks. The rest run resolveCustomFrames() against stub host callbacks that record
 * checkouts and check-ins, then release the frames through checkInCustomFrames(). The cache links
 * the two calls: it holds what is checked out, so the same cache has to be passed to both, even
 * after a failure.
 */
#include "pipeline/custom_layer_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <set>

namespace vorlen {
namespace {

enum : int32_t {
    kCurrent = 1,
    kBirthPlayOnce = 3,
    kBirthLoop = 4,
    kBirthStretch = 5,
    kRandomStill = 6,
    kRandomPlayOnce = 7,
    kRandomLoop = 8,
};

// A 2-second custom layer in a time base of 30 ticks per second, one tick per frame.
constexpr CustomLayerClock kClock{45, 1, 30, 60};

TEST(CustomLayerTime, EveryTimeType) {
    struct TimeCase {
        int32_t timeType;
        float age, random, life;
        // An empty value means the particle shows no frame at all, which differs from showing tick
        // 0.
        std::optional<A_long> expected;
    };
    // Ages are multiplied by 30 ticks per second. Looping at 2.5 s gives 75 mod 60 = 15, and -0.5
    // s wraps from -15 up to 45. Random stills scale by the last tick, so 0.5 x 59 is cut to 29,
    // whereas random play starts at 0.5 x 60 = 30: after 0.5 s it is at 45, and after 1 s it has
    // reached the end, where play once stops and the loop returns to 0.
    const TimeCase cases[] = {
        {kCurrent, 0.3f, 0.5f, 1, 45},
        {0, 0.3f, 0.5f, 1, 45},  // unknown types show the current time
        {2, 0.3f, 0.5f, 1, 45},
        {kBirthPlayOnce, 1.0f, 0, 1, 30},
        {kBirthPlayOnce, 0, 0, 1, 0},
        {kBirthPlayOnce, 1.99f, 0, 1, 59},
        {kBirthPlayOnce, 2.0f, 0, 1, std::nullopt},
        {kBirthPlayOnce, 2.5f, 0, 1, std::nullopt},
        {kBirthPlayOnce, -0.5f, 0, 1, std::nullopt},
        {kBirthLoop, 2.5f, 0, 1, 15},
        {kBirthLoop, -0.5f, 0, 1, 45},
        {kBirthStretch, 1.0f, 0, 2, 29},  // half the life: trunc(0.5 x 59)
        {kBirthStretch, 5.0f, 0, 2, 59},
        {kBirthStretch, -1.0f, 0, 2, 0},
        {kBirthStretch, 1.0f, 0, 0.005f, 0},  // no life to stretch over
        {kRandomStill, 9.0f, 0.5f, 1, 29},
        {kRandomStill, 9.0f, 1.0f, 1, 59},
        {kRandomPlayOnce, 0.5f, 0.5f, 1, 45},
        {kRandomPlayOnce, 1.0f, 0.5f, 1, std::nullopt},
        {kRandomLoop, 1.0f, 0.5f, 1, 0},
        {kRandomLoop, 1.5f, 0.5f, 1, 15},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(customLayerTime(kClock, c.timeType, c.age, c.random, c.life), c.expected)
            << "type " << c.timeType << " age " << c.age << " random " << c.random;
}

TEST(CustomLayerTime, SnapsDownToFrameBoundaries) {
    // Ticks are cut to whole numbers first and then lowered to a multiple of the step 10, so 107
    // becomes 100 and 0.099 x 300 = 29.7 becomes 29, then 20.
    const CustomLayerClock clock{107, 10, 300, 600};
    EXPECT_EQ(customLayerTime(clock, kCurrent, 0, 0, 1), 100);
    EXPECT_EQ(customLayerTime(clock, kBirthPlayOnce, 0.099f, 0, 1), 20);  // 29 ticks
    EXPECT_EQ(customLayerTime(clock, kRandomStill, 0, 0.999f, 1), 590);   // 598 ticks
    // A step of 0 must switch snapping off rather than divide by zero.
    const CustomLayerClock noStep{107, 0, 300, 600};
    EXPECT_EQ(customLayerTime(noStep, kCurrent, 0, 0, 1), 107);
}

TEST(CustomLayerTime, LoopsStayInsideTheDurationWhateverTheInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ages[] = {-1e9f, -7.3f, -0.01f, 0, 0.01f, 1.7f, 2, 59.99f, 1e9f, inf, -inf, nan};
    const float randoms[] = {0, 0.25f, 0.999999f, 1, nan};
    // The shortest duration has tick 0 as its sole valid time. The longest is close to the 32-bit
    // limit, where float cannot hold 1,999,999,999 and rounds it to 2,000,000,000, so a random
    // value of 1 computed in float would land on the excluded end.
    for (A_long duration : {1, 7, 60, 2'000'000'000}) {
        const CustomLayerClock clock{0, 0, 30, duration};
        for (int32_t type :
             {kBirthLoop, kRandomLoop, kBirthPlayOnce, kRandomPlayOnce, kBirthStretch, kRandomStill})
            for (float age : ages)
                for (float r : randoms) {
                    const std::optional<A_long> t = customLayerTime(clock, type, age, r, 3);
                    if (type == kBirthLoop || type == kRandomLoop) {
                        // A loop has no end to run past, so it must give a time even for NaN and
                        // infinite ages. The other types may answer with no frame.
                        ASSERT_TRUE(t.has_value());
                    }
                    if (t) {
                        ASSERT_GE(*t, 0) << "type " << type << " age " << age << " r " << r;
                        ASSERT_LT(*t, duration) << "type " << type << " age " << age << " r " << r;
                    }
                }
    }
}

// ---- Frame resolution against a stub host ----

struct StubHost {
    // Counts attempts, including those that fail or throw.
    int checkouts = 0;
    int checkins = 0;
    std::set<A_long> failAt;   // checkout reports an error at these times
    std::set<A_long> emptyAt;  // checkout succeeds but has no pixels at these times
    std::vector<A_long> checkedOutTimes;
    std::vector<A_long> open;  // times checked out and not yet checked in
    std::vector<A_long> checkinOrder;
    // Counting starts at 1 and the counter rises before the comparison, so the default 0 never
    // throws.
    int throwOnCheckout = 0;  // the n-th checkout throws, as a failed allocation inside the host would
    float pixel[4] = {1, 1, 1, 1};
};

// The host callbacks are plain function pointers without a user argument, so they reach the
// current test's StubHost through this global. The fixture sets it before each test and clears it
// afterwards.
StubHost* stub = nullptr;

PF_Err stubCheckout(PF_ProgPtr, PF_ParamIndex index, A_long time, A_long, A_u_long, PF_ParamDef* def) {
    EXPECT_EQ(index, 45);
    ++stub->checkouts;
    if (stub->checkouts == stub->throwOnCheckout) throw std::bad_alloc();
    // A failed checkout leaves def untouched and adds nothing to open, so it must not be checked
    // in. An empty one further down reports success and does count as open, so it has to be
    // returned.
    if (stub->failAt.count(time)) return PF_Err_OUT_OF_MEMORY;
    def->uu.id = time;  // lets check-in tell which frame comes back
    def->u.ld.width = 1;
    def->u.ld.height = 1;
    def->u.ld.rowbytes = sizeof stub->pixel;
    def->u.ld.data = stub->emptyAt.count(time) ? nullptr : stub->pixel;
    stub->checkedOutTimes.push_back(time);
    stub->open.push_back(time);
    return PF_Err_NONE;
}

PF_Err stubCheckin(PF_ProgPtr, PF_ParamDef* def) {
    ++stub->checkins;
    // Reads the id written at checkout, so the caller must hand back the filled-in definition and
    // not a fresh one.
    stub->checkinOrder.push_back(def->uu.id);
    std::erase(stub->open, def->uu.id);
    return PF_Err_NONE;
}

class CustomFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        stub = &host;
        in.inter.checkout_param = stubCheckout;
        in.inter.checkin_param = stubCheckin;
        in.time_scale = 4;  // quarter seconds, so ages of k / 4 seconds are exactly k ticks
        in.time_step = 1;
        // Far above the largest tick used with looping, 1000, so loop times do not wrap and equal
        // the item's tick.
        in.total_time = 100000;
        in.current_time = 0;
        p.timeType = kBirthLoop;
        p.simTime = 0;
        p.life = 1;
    }
    void TearDown() override { stub = nullptr; }

    // An item whose loop time is `ticks`.
    static DrawItem itemAtTick(A_long ticks) {
        // With simTime at 0 the age is the negated birth time: tick 5 gives a birth at -1.25 s, an
        // age of 1.25 s and 1.25 x 4 = 5 ticks.
        DrawItem item{};
        item.birthTime = -static_cast<float>(ticks) / 4.0f;
        return item;
    }

    StubHost host;
    PF_InData in{};
    EffectParams p{};
    CustomLayerCache cache;
};

TEST_F(CustomFrames, OneCheckoutPerDistinctTime) {
    std::vector<DrawItem> items{itemAtTick(5), itemAtTick(9), itemAtTick(5), itemAtTick(9), itemAtTick(12)};
    resolveCustomFrames(in, p, items, cache);
    EXPECT_EQ(host.checkouts, 3);
    // Frame indices are handed out in order of first use, so ticks 5, 9 and 12 become 0, 1 and 2,
    // and repeats share the earlier index.
    EXPECT_EQ(items[0].spriteFrame, 0);
    EXPECT_EQ(items[1].spriteFrame, 1);
    EXPECT_EQ(items[2].spriteFrame, 0);
    EXPECT_EQ(items[3].spriteFrame, 1);
    EXPECT_EQ(items[4].spriteFrame, 2);
    ASSERT_EQ(cache.frames.size(), 3u);
    // The frame refers to the host's own pixels, so it may be used only until it is checked in.
    EXPECT_EQ(cache.frames[2].data, host.pixel);

    checkInCustomFrames(in, cache);
    EXPECT_TRUE(host.open.empty());
    EXPECT_EQ(host.checkinOrder, (std::vector<A_long>{5, 9, 12}));
    EXPECT_TRUE(cache.frames.empty() && cache.checkedOut.empty() && cache.frameByTime.empty());
}

TEST_F(CustomFrames, AfterTwoHundredTimesNearbyFramesAreReused) {
    std::vector<DrawItem> items;
    // Even ticks leave gaps between the cached times, and tick 2k gets frame k, which is why 102
    // is frame 51 and 398 is frame 199 below.
    for (A_long k = 0; k < 200; ++k) items.push_back(itemAtTick(2 * k));  // ticks 0, 2, .., 398
    items.push_back(itemAtTick(101));   // between cached 100 and 102: takes 102
    items.push_back(itemAtTick(1000));  // beyond every cached time: takes the latest, 398
    items.push_back(itemAtTick(398));
    resolveCustomFrames(in, p, items, cache);
    EXPECT_EQ(host.checkouts, 200);
    EXPECT_EQ(cache.frames.size(), 200u);
    EXPECT_EQ(items[200].spriteFrame, 51);
    EXPECT_EQ(items[201].spriteFrame, 199);
    EXPECT_EQ(items[202].spriteFrame, 199);
    checkInCustomFrames(in, cache);
    EXPECT_EQ(host.checkins, 200);
    EXPECT_TRUE(host.open.empty());
}

TEST_F(CustomFrames, FailedOrEmptyCheckoutsGiveNoFrameAndAreRetried) {
    host.failAt = {7};
    host.emptyAt = {8};
    std::vector<DrawItem> items{itemAtTick(7), itemAtTick(8), itemAtTick(7), itemAtTick(8), itemAtTick(3)};
    resolveCustomFrames(in, p, items, cache);
    EXPECT_EQ(items[0].spriteFrame, -1);
    EXPECT_EQ(items[1].spriteFrame, -1);
    // The failures before it use up no index, so the first good frame is still 0.
    EXPECT_EQ(items[4].spriteFrame, 0);
    EXPECT_EQ(host.checkouts, 5);                    // no cache entry for 7 or 8, so each asks again
    EXPECT_EQ(host.open, (std::vector<A_long>{3}));  // the empty checkouts went straight back
    checkInCustomFrames(in, cache);
    EXPECT_TRUE(host.open.empty());
}

TEST_F(CustomFrames, FramesTakenBeforeAnExceptionAreStillCheckedIn) {
    // Two checkouts succeed before the third throws. They must already be recorded in the cache at
    // that point, because the caller has no other way to find and release them.
    host.throwOnCheckout = 3;
    std::vector<DrawItem> items{itemAtTick(1), itemAtTick(2), itemAtTick(3)};
    EXPECT_THROW(resolveCustomFrames(in, p, items, cache), std::bad_alloc);
    EXPECT_EQ(host.open.size(), 2u);
    checkInCustomFrames(in, cache);  // what the render's scope guard does on the way out
    EXPECT_TRUE(host.open.empty());
}

TEST_F(CustomFrames, PlayOncePastTheEndShowsNoFrame) {
    in.total_time = 8;  // without a host plug-in id, the effect layer's duration applies
    p.timeType = kBirthPlayOnce;
    // The layer ends at 8 ticks and the end is exclusive: tick 7 still shows, tick 8 does not.
    // Particles past the end must not ask the host for anything, hence the single checkout.
    std::vector<DrawItem> items{itemAtTick(7), itemAtTick(8), itemAtTick(30)};
    resolveCustomFrames(in, p, items, cache);
    EXPECT_EQ(items[0].spriteFrame, 0);
    EXPECT_EQ(items[1].spriteFrame, -1);
    EXPECT_EQ(items[2].spriteFrame, -1);
    EXPECT_EQ(host.checkouts, 1);
    checkInCustomFrames(in, cache);
}

TEST_F(CustomFrames, NoCheckoutCallbackMeansNoFrames) {
    in.inter.checkout_param = nullptr;
    std::vector<DrawItem> items{itemAtTick(1)};
    // A leftover index must be overwritten with -1, otherwise the item would point at a frame that
    // was never resolved.
    items[0].spriteFrame = 3;
    resolveCustomFrames(in, p, items, cache);
    EXPECT_EQ(items[0].spriteFrame, -1);
}

}  // namespace
}  // namespace vorlen
