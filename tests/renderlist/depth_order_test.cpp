/*
 * Checks the sort that puts draw items in depth order, the farthest first. The items carry a tag
 * beside their depth, so a test can still tell them apart after they were sorted in place. Short
 * lists cover the empty and the single case, and a long one with many equal depths checks that
 * whole items move, trail included.
 */
#include "renderlist/depth_order.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace vorlen
