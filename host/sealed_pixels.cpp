#include "host/sealed_pixels.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/render_threads.h"

namespace vorlen::host {

void preferLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the range: the advice must not reach memory the caller does
    // not own.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kLarge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start, (void)size;
#endif
}

void populatePagesOnPool(RenderThreads* pool, void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (!pool || pool->threads() <= 1 || size == 0) return;
    // Whole 2 MiB pages per index, inside the range only: each share's faults land on one thread.
    constexpr uintptr_t kShare = uintptr_t{2} << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kShare - 1) & ~(kShare - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kShare - 1);
    if (end <= first) return;
    const auto shares = static_cast<int32_t>((end - first) / kShare);
    forEachOnPool(pool, shares, [&](int32_t i) {
        // A kernel without the advice refuses it; the pages then fault in at the first write.
        madvise(reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * kShare), kShare,
                MADV_POPULATE_WRITE);
    });
#else
    (void)pool, (void)start, (void)size;
#endif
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
    munmap(pages, size);
}

}  // namespace

SealedPixels::SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill) {
    if (size == 0) return;
    void* pages = takeKeptPages(size);
    if (pages && mprotect(pages, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(pages, size);
        pages = nullptr;
    }
    if (!pages) {
        pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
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
    mprotect(data_, size_, PROT_READ);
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
