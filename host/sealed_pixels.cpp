#include "host/sealed_pixels.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/pages.h"
#include "host/render_threads.h"

namespace vorlen::host {

void preferLargePages(void* start, size_t size) {
    // Only whole large pages inside the range: the advice must not reach memory the caller does
    // not own.
    constexpr uintptr_t kLarge = kLargePageBytes;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kLarge - 1);
    if (end > first) adviseLargePages(reinterpret_cast<void*>(first), end - first);
}

void populatePagesOnPool(RenderThreads* pool, void* start, size_t size) {
    if (!canPopulatePages() || !pool || pool->threads() <= 1 || size == 0) return;
    // Whole 2 MiB pages per index, inside the range only: each share's faults land on one thread.
    constexpr uintptr_t kShare = kLargePageBytes;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kShare - 1) & ~(kShare - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kShare - 1);
    if (end <= first) return;
    const auto shares = static_cast<int32_t>((end - first) / kShare);
    forEachOnPool(pool, shares, [&](int32_t i) {
        populatePages(reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * kShare), kShare);
    });
}

namespace {

// Pages of released pixels, kept for the next conversion of the same size: a video host converts a
// frame of one size for every render, and fresh pages would each be faulted in and cleared again.
// Their old contents never show: `fill` writes every byte before the pages are sealed again.
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr size_t kKeptMappings = 4;

struct KeptPages {
    std::mutex mutex;
    std::vector<std::pair<void*, size_t>> pages;
    size_t bytes = 0;
};

KeptPages& keptPages() {
    static KeptPages kept;
    return kept;
}

void* takeKeptPages(size_t size) {
    KeptPages& kept = keptPages();
    std::lock_guard lock(kept.mutex);
    for (auto it = kept.pages.begin(); it != kept.pages.end(); ++it) {
        if (it->second != size) continue;
        void* pages = it->first;
        kept.bytes -= size;
        kept.pages.erase(it);
        return pages;
    }
    return nullptr;
}

void releasePages(void* pages, size_t size) {
    KeptPages& kept = keptPages();
    {
        std::lock_guard lock(kept.mutex);
        if (kept.pages.size() < kKeptMappings && kept.bytes + size <= kKeptBytes) {
            kept.pages.emplace_back(pages, size);
            kept.bytes += size;
            return;
        }
    }
    unmapPages(pages, size);
}

}  // namespace

SealedPixels::SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill) {
    if (size == 0) return;
    void* pages = takeKeptPages(size);
    if (pages && !unsealPages(pages, size)) {
        unmapPages(pages, size);
        pages = nullptr;
    }
    if (!pages) {
        pages = mapPages(size);
        if (!pages) throw std::bad_alloc();
        preferLargePages(pages, size);
    }
    data_ = static_cast<uint8_t*>(pages);
    size_ = size;
    try {
        fill(data_);
    } catch (...) {
        releasePages(data_, size_);
        throw;
    }
    sealPages(data_, size_);
}

SealedPixels::~SealedPixels() {
    if (data_) releasePages(data_, size_);
}

SealedPixels::SealedPixels(SealedPixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedPixels& SealedPixels::operator=(SealedPixels&& other) noexcept {
    if (this != &other) {
        if (data_) releasePages(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace vorlen::host
