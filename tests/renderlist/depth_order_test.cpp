#include "renderlist/depth_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace vorlen {
namespace {

DrawItem itemAt(float depth, float tag) {
    DrawItem item{};
    item.depth = depth;
    item.birthTime = tag;
    item.trail = {{tag, tag}};
    return item;
}

TEST(DepthOrder, FartherItemsAreDrawnFirst) {
    std::vector<DrawItem> pair{itemAt(100, 1), itemAt(500, 2)};
    sortDrawItems(pair);
    EXPECT_FLOAT_EQ(pair[0].depth, 500.0f);
    EXPECT_FLOAT_EQ(pair[1].depth, 100.0f);

    std::vector<DrawItem> empty;
    sortDrawItems(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<DrawItem> one{itemAt(3, 1)};
    sortDrawItems(one);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].depth, 3.0f);
}

TEST(DepthOrder, ItemsMoveWithTheirTrails) {
    std::vector<DrawItem> items;
    // (i * 37) % 23 yields only 23 different depths for 200 items, so ties are plentiful; their
    // relative order is left unchecked.
    for (int i = 0; i < 200; ++i)
        items.push_back(itemAt(static_cast<float>((i * 37) % 23), static_cast<float>(i)));
    sortDrawItems(items);
    ASSERT_EQ(items.size(), 200u);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; }));
    std::vector<bool> seen(200, false);
    for (const DrawItem& item : items) {
        const int tag = static_cast<int>(item.birthTime);
        ASSERT_EQ(item.trail.size(), 1u);
        EXPECT_FLOAT_EQ(item.trail[0].x, item.birthTime);
        EXPECT_FLOAT_EQ(item.depth, static_cast<float>((tag * 37) % 23));
        seen[tag] = true;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
}

// A stand-in for the host's threads: `gThreads` threads take indices from one counter; with
// `gFailAfter` >= 0 the iteration reports a failure once that many indices have run.
int32_t gThreads = 1;
int32_t gFailAfter = -1;

A_Err stubThreads(A_long* n) {
    *n = gThreads;
    return PF_Err_NONE;
}

A_Err stubIterate(A_long count, void* refcon, A_Err (*fn)(void*, A_long, A_long, A_long)) {
    std::atomic<A_long> next{0};
    std::atomic<A_Err> err{PF_Err_NONE};
    auto work = [&](A_long thread) {
        for (A_long i; (i = next.fetch_add(1)) < count;) {
            if (gFailAfter >= 0 && i >= gFailAfter) {
                err = PF_Err_INTERNAL_STRUCT_DAMAGED;
                return;
            }
            if (const A_Err e = fn(refcon, thread, i, count)) err = e;
        }
    };
    std::vector<std::thread> pool;
    for (A_long t = 1; t < gThreads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool) t.join();
    return err;
}

const AEGP_IterateSuite1 kStubSuite = {stubThreads, stubIterate};

// Depths drawn from `distinct` values (0: all different), so most comparisons meet ties.
std::vector<DrawItem> tiedItems(size_t n, int distinct, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<DrawItem> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const float depth = distinct > 0 ? static_cast<float>(random() % static_cast<uint32_t>(distinct))
                                         : std::uniform_real_distribution<float>(-1e3f, 1e3f)(random);
        items.push_back(itemAt(depth, static_cast<float>(i)));
    }
    return items;
}

// Depths that drive the library's sort into its worst partitions, and so into its heap sort
// (McIlroy's adversary: values are fixed only as comparisons demand them; the unfixed stay equal).
std::vector<DrawItem> adversaryItems(int n) {
    const int gas = n;
    std::vector<int> value(static_cast<size_t>(n), gas);
    int fixed = 0, candidate = 0;
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        int& vx = value[static_cast<size_t>(x)];
        int& vy = value[static_cast<size_t>(y)];
        if (vx == gas && vy == gas) (x == candidate ? vx : vy) = fixed++;
        if (vx == gas)
            candidate = x;
        else if (vy == gas)
            candidate = y;
        return vx < vy;
    });
    std::vector<DrawItem> items;
    for (int i = 0; i < n; ++i)  // drawn farther-first: the adversary's "less" is the larger depth
        items.push_back(itemAt(-static_cast<float>(value[static_cast<size_t>(i)]), static_cast<float>(i)));
    return items;
}

// Equal depths leave the order to the sort, and blending makes that order visible: the keyed,
// threaded sort must give exactly the permutation the plain sort gives.
TEST(DepthOrder, KeyedSortIsThePlainSortForAnyThreadCount) {
    struct Case {
        size_t n;
        int distinct;  // -1: the adversary's depths
    };
    const Case cases[] = {{0, 1},    {1, 1},    {2, 1},     {17, 1},    {300, 1},   {300, 3},  {5000, 1},
                          {5000, 2}, {5000, 7}, {9000, 40}, {30000, 3}, {30000, 0}, {3000, -1}};
    const int32_t threadCounts[] = {1, 2, 3, 8};
    for (const Case& c : cases) {
        std::vector<DrawItem> plain =
            c.distinct < 0 ? adversaryItems(static_cast<int>(c.n))
                           : tiedItems(c.n, c.distinct, static_cast<uint32_t>(c.n * 31 + c.distinct));
        const std::vector<DrawItem> input = plain;
        sortDrawItems(plain);
        for (const int32_t threads : threadCounts)
            for (const int32_t failAfter : {-1, 1}) {
                gThreads = threads, gFailAfter = failAfter;
                std::vector<DrawItem> keyed = input;
                sortDrawItems(keyed, frameThreads(&kStubSuite));
                // The same list in runs of uneven lengths, some empty, as the projection leaves it.
                std::vector<std::vector<DrawItem>> runs(1);
                for (size_t i = 0; i < input.size(); ++i) {
                    if (runs.back().size() >= 1 + (runs.size() * 397) % 700) runs.resize(runs.size() + 2);
                    runs.back().push_back(input[i]);
                }
                const std::vector<DrawItem> fromRuns = sortDrawItemRuns(runs, frameThreads(&kStubSuite));
                const std::vector<DrawItem>& keyedList = keyed;
                for (const std::vector<DrawItem>* sorted : {&keyedList, &fromRuns}) {
                    ASSERT_EQ(sorted->size(), plain.size());
                    for (size_t i = 0; i < plain.size(); ++i) {
                        const DrawItem& item = (*sorted)[i];
                        ASSERT_EQ(item.birthTime, plain[i].birthTime)
                            << c.n << " items, " << c.distinct << " depths, " << threads << " threads, at "
                            << i << (sorted == &keyedList ? "" : ", from runs");
                        ASSERT_EQ(item.trail.size(), 1u);
                        ASSERT_EQ(item.trail[0].x, plain[i].trail[0].x);
                    }
                }
            }
    }
    // A depth that is not a number: the list becomes what the plain sort makes of it.
    std::vector<DrawItem> withNan = tiedItems(300, 5, 7);
    withNan[120].depth = NAN;
    std::vector<std::vector<DrawItem>> runs{
        {withNan.begin(), withNan.begin() + 100}, {}, {withNan.begin() + 100, withNan.end()}};
    gThreads = 3;
    const std::vector<DrawItem> fromRuns = sortDrawItemRuns(runs, frameThreads(&kStubSuite));
    sortDrawItems(withNan);
    ASSERT_EQ(fromRuns.size(), withNan.size());
    for (size_t i = 0; i < withNan.size(); ++i) EXPECT_EQ(fromRuns[i].birthTime, withNan[i].birthTime) << i;
    gThreads = 1, gFailAfter = -1;
}

}  // namespace
}  // namespace vorlen
