#include "renderlist/depth_order.h"

#include <algorithm>
#include <cstdint>

namespace vorlen {
namespace {

struct DepthKey {
    float depth;
    uint32_t position;  // in the unsorted list
};

// Items moved per task of the gather.
constexpr size_t kItemsPerMove = 1024;

}  // namespace

// Blending is not commutative, so the farthest item must be drawn first. Equal depths may
// come out in any order; items move with their trails, never copied.
void sortDrawItems(std::vector<DrawItem>& items) {
    std::sort(items.begin(), items.end(),
              [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
}

// The standard sort's moves follow from its comparisons alone, and the keys compare exactly as
// the items do (by depth only), so sorting the keys yields the permutation sorting the items would,
// equal depths included; the small keys just move faster than the items with their trails.
void sortDrawItems(std::vector<DrawItem>& items, const FrameThreads& threads) {
    if (items.size() < 2) return;
    std::vector<DepthKey> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys[i] = {items[i].depth, static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end(),
              [](const DepthKey& a, const DepthKey& b) { return a.depth > b.depth; });
    std::vector<DrawItem> sorted(items.size());
    const size_t runs = (items.size() + kItemsPerMove - 1) / kItemsPerMove;
    // A host that fails the iteration gets every index run again: a run moves its items once.
    std::vector<uint8_t> moved(runs, 0);
    forEachIndex(threads, static_cast<int32_t>(runs), [&](int32_t, int32_t run) {
        if (moved[static_cast<size_t>(run)]) return;
        moved[static_cast<size_t>(run)] = 1;
        const size_t begin = static_cast<size_t>(run) * kItemsPerMove;
        const size_t end = std::min(items.size(), begin + kItemsPerMove);
        for (size_t i = begin; i < end; ++i) sorted[i] = std::move(items[keys[i].position]);
    });
    items.swap(sorted);
}

}  // namespace vorlen
