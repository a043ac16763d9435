#include "renderlist/depth_order.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vorlen {
namespace {

struct DepthKey {
    float depth;
    uint32_t position;  // in the unsorted list
};

bool drawnBefore(const DepthKey& a, const DepthKey& b) { return a.depth > b.depth; }

// The standard library whose sort the split below reproduces step for step (introsort: median of
// three moved to the front, the unguarded partition, heap sort past twice the log of the length,
// insertion sort at 16 and below). Elsewhere the keys are sorted in one piece.
#if defined(__GLIBCXX__)
constexpr bool kSortSplits = true;
#else
constexpr bool kSortSplits = false;
#endif

constexpr ptrdiff_t kInsertionLength = 16;

// A range of keys still to sort, with the partitions it may still take before heap sort.
struct SortRange {
    uint32_t begin = 0, end = 0;
    int32_t depthLimit = 0;
};

void moveMedianToFirst(DepthKey* result, DepthKey* a, DepthKey* b, DepthKey* c) {
    if (drawnBefore(*a, *b)) {
        if (drawnBefore(*b, *c))
            std::iter_swap(result, b);
        else if (drawnBefore(*a, *c))
            std::iter_swap(result, c);
        else
            std::iter_swap(result, a);
    } else if (drawnBefore(*a, *c)) {
        std::iter_swap(result, a);
    } else if (drawnBefore(*b, *c)) {
        std::iter_swap(result, c);
    } else {
        std::iter_swap(result, b);
    }
}

DepthKey* partitionAroundMedian(DepthKey* first, DepthKey* last) {
    DepthKey* const pivot = first;
    moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1);
    ++first;
    for (;;) {
        while (drawnBefore(*first, *pivot)) ++first;
        --last;
        while (drawnBefore(*pivot, *last)) --last;
        if (!(first < last)) return first;
        std::iter_swap(first, last);
        ++first;
    }
}

// Whole ranges are sorted as the library's loop sorts them. Ranges of 16 or fewer keys are left
// to the library's own sort, which is its insertion sort at that length: every key of a range
// belongs between the ranges beside it, so the final insertion pass never moves one across.
void sortRange(DepthKey* keys, SortRange range) {
    DepthKey* first = keys + range.begin;
    DepthKey* last = keys + range.end;
    int32_t depthLimit = range.depthLimit;
    while (last - first > kInsertionLength) {
        if (depthLimit == 0) {
            std::make_heap(first, last, drawnBefore);
            std::sort_heap(first, last, drawnBefore);
            return;
        }
        --depthLimit;
        DepthKey* const cut = partitionAroundMedian(first, last);
        sortRange(keys, {static_cast<uint32_t>(cut - keys), static_cast<uint32_t>(last - keys), depthLimit});
        last = cut;
    }
    std::sort(first, last, drawnBefore);
}

// One partition of each range, both halves kept (ranges that need none stay whole). Sorting
// twice may reorder equal keys, so every step runs once even when a failing host has every
// index run again.
std::vector<SortRange> splitRanges(DepthKey* keys, const std::vector<SortRange>& ranges,
                                   const FrameThreads& threads) {
    std::vector<SortRange> halves(ranges.size() * 2);
    std::vector<uint8_t> done(ranges.size(), 0);
    forEachIndex(threads, static_cast<int32_t>(ranges.size()), [&](int32_t, int32_t i) {
        if (done[static_cast<size_t>(i)]) return;
        done[static_cast<size_t>(i)] = 1;
        const SortRange r = ranges[static_cast<size_t>(i)];
        SortRange* out = &halves[static_cast<size_t>(i) * 2];
        if (r.end - r.begin <= kInsertionLength || r.depthLimit == 0) {
            out[0] = r, out[1] = {r.end, r.end, 0};
            return;
        }
        const auto cut = static_cast<uint32_t>(partitionAroundMedian(keys + r.begin, keys + r.end) - keys);
        out[0] = {r.begin, cut, r.depthLimit - 1};
        out[1] = {cut, r.end, r.depthLimit - 1};
    });
    return halves;
}

void sortKeys(std::vector<DepthKey>& keys, const FrameThreads& threads) {
    if (!kSortSplits || threads.count <= 1) return std::sort(keys.begin(), keys.end(), drawnBefore);
    const auto n = static_cast<uint32_t>(keys.size());
    std::vector<SortRange> ranges{{0, n, 2 * static_cast<int32_t>(std::bit_width(n) - 1)}};
    while (ranges.size() < static_cast<size_t>(threads.count) * 4)
        ranges = splitRanges(keys.data(), ranges, threads);
    std::vector<uint8_t> done(ranges.size(), 0);
    forEachIndex(threads, static_cast<int32_t>(ranges.size()), [&](int32_t, int32_t i) {
        if (done[static_cast<size_t>(i)]) return;
        done[static_cast<size_t>(i)] = 1;
        sortRange(keys.data(), ranges[static_cast<size_t>(i)]);
    });
}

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
std::vector<DrawItem> sortDrawItemRuns(std::vector<std::vector<DrawItem>>& runs,
                                       const FrameThreads& threads) {
    // Where each run starts in the joined list.
    std::vector<size_t> offsets(runs.size() + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r) offsets[r + 1] = offsets[r] + runs[r].size();
    const size_t total = offsets.back();
    const auto join = [&] {
        std::vector<DrawItem> items;
        items.reserve(total);
        for (std::vector<DrawItem>& run : runs)
            for (DrawItem& item : run) items.push_back(std::move(item));
        runs.clear();
        return items;
    };
    if (total < 2 || total > UINT32_MAX) {
        std::vector<DrawItem> items = join();
        sortDrawItems(items);
        return items;
    }

    // Keys and the item each position names, run by run on the threads that made the runs.
    std::vector<DepthKey> keys(total);
    std::vector<DrawItem*> at(total);
    std::atomic<bool> unordered{false};
    forEachIndex(threads, static_cast<int32_t>(runs.size()), [&](int32_t, int32_t r) {
        std::vector<DrawItem>& run = runs[static_cast<size_t>(r)];
        const size_t first = offsets[static_cast<size_t>(r)];
        for (size_t k = 0; k < run.size(); ++k) {
            // A depth that is not a number orders nothing; the plain sort decides what such a list becomes.
            if (std::isnan(run[k].depth)) unordered.store(true, std::memory_order_relaxed);
            keys[first + k] = {run[k].depth, static_cast<uint32_t>(first + k)};
            at[first + k] = &run[k];
        }
    });
    if (unordered.load()) {
        std::vector<DrawItem> items = join();
        sortDrawItems(items);
        return items;
    }
    sortKeys(keys, threads);

    // Slot i takes the item at keys[i].position: in order on one thread, without first making
    // empty items to move into.
    if (!threads.suite || threads.count <= 1) {
        std::vector<DrawItem> items;
        items.reserve(total);
        for (const DepthKey& key : keys) items.push_back(std::move(*at[key.position]));
        runs.clear();
        return items;
    }
    // Else chunk by chunk on the threads. Each item is moved once, even when a failing host has
    // every chunk run again.
    std::vector<DrawItem> items(total);
    constexpr size_t kItemsPerChunk = 512;
    const size_t chunks = (total + kItemsPerChunk - 1) / kItemsPerChunk;
    std::vector<uint8_t> done(chunks, 0);
    forEachIndex(threads, static_cast<int32_t>(chunks), [&](int32_t, int32_t c) {
        if (done[static_cast<size_t>(c)]) return;
        done[static_cast<size_t>(c)] = 1;
        const size_t begin = static_cast<size_t>(c) * kItemsPerChunk;
        const size_t end = std::min(total, begin + kItemsPerChunk);
        for (size_t i = begin; i < end; ++i) items[i] = std::move(*at[keys[i].position]);
    });
    runs.clear();
    return items;
}

void sortDrawItems(std::vector<DrawItem>& items, const FrameThreads& threads) {
    if (items.size() < 2) return;
    std::vector<std::vector<DrawItem>> runs(1);
    runs[0] = std::move(items);
    items = sortDrawItemRuns(runs, threads);
}

}  // namespace vorlen
