#include "host/sealed_pixels.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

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

SealedPixels::SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill) {
    if (size == 0) return;
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    preferLargePages(pages, size);
    data_ = static_cast<uint8_t*>(pages);
    size_ = size;
    try {
        fill(data_);
    } catch (...) {
        munmap(data_, size_);
        throw;
    }
    mprotect(data_, size_, PROT_READ);
}

SealedPixels::~SealedPixels() {
    if (data_) munmap(data_, size_);
}

SealedPixels::SealedPixels(SealedPixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedPixels& SealedPixels::operator=(SealedPixels&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace vorlen::host
