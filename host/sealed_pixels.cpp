#include "host/sealed_pixels.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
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

bool roomToKeep(const KeptPages& kept, size_t size) {
    return kept.pages.size() < kKeptMappings && kept.bytes + size <= kKeptBytes;
}

size_t keptPagesOf(size_t size) {
    KeptPages& kept = keptPages();
    std::lock_guard lock(kept.mutex);
    size_t count = 0;
    for (const auto& entry : kept.pages) count += entry.second == size;
    return count;
}

// The newest released pages are kept, the oldest kept ones giving way: pages of a size no longer
// rendered (a clip of another size) must not hold the room the current size needs.
void releasePages(void* pages, size_t size) {
    std::vector<std::pair<void*, size_t>> unkept;
    if (size > kKeptBytes) {
        unkept.emplace_back(pages, size);
    } else {
        KeptPages& kept = keptPages();
        std::lock_guard lock(kept.mutex);
        while (!roomToKeep(kept, size)) {
            unkept.push_back(kept.pages.front());
            kept.bytes -= kept.pages.front().second;
            kept.pages.erase(kept.pages.begin());
        }
        kept.pages.emplace_back(pages, size);
        kept.bytes += size;
    }
    for (const auto& [at, bytes] : unkept) unmapPages(at, bytes);
}

// One thread that makes pages ahead (preparePagesAhead), so a growing set of kept frames finds
// its next frames' pages faulted in and cleared while the render path waits for its next frame.
// Joined when the host library is unloaded: its code must not outlive the thread.
class PagesAhead {
  public:
    ~PagesAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Up to `count` sets of `size` bytes, fewer when some are kept already (the latest ask holds).
    void ask(size_t size, size_t count) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            wanted_ = {size, count};
            ++asks_;
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    void awaitAll() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return wanted_.count == 0 && making_ == 0; });
    }

    // Pages of `size` half made are had sooner by waiting for them than by making others.
    void awaitMaking(size_t size) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return making_ != size; });
    }

  private:
    struct Wanted {
        size_t size = 0, count = 0;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || wanted_.count != 0; });
            if (stopping_) return;
            const size_t size = wanted_.size;
            if (size > kKeptBytes || keptPagesOf(size) >= wanted_.count) {
                wanted_ = {};
                done_.notify_all();
                continue;
            }
            making_ = size;
            const uint64_t serving = asks_;
            lock.unlock();
            makeKeptPages(size);
            lock.lock();
            making_ = 0;
            // One set made of those asked for, whether or not a frame took it at once (making another
            // for that one would hold pages no frame asked for).
            if (asks_ == serving) --wanted_.count;
            done_.notify_all();
        }
    }

    static void makeKeptPages(size_t size) {
        void* pages = mapPages(size);
        if (!pages) return;
        preferLargePages(pages, size);
        populatePages(pages, size);
        releasePages(pages, size);
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Wanted wanted_;
    uint64_t asks_ = 0;
    size_t making_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

PagesAhead& pagesAhead() {
    static PagesAhead ahead;
    return ahead;
}

void* takeKeptOrMadePages(size_t size) {
    if (void* pages = takeKeptPages(size)) return pages;
    pagesAhead().awaitMaking(size);
    return takeKeptPages(size);
}

}  // namespace

void preparePagesAhead(size_t size, size_t count) {
    // Without the advice to fault pages in (Windows) nothing is made ahead: a library's thread cannot
    // be joined while the system unloads the library, and the first write faults them in as before.
    if (!canPopulatePages() || size == 0 || count == 0 || keptPagesOf(size) >= count) return;
    pagesAhead().ask(size, count);
}

void awaitPagesAhead() { pagesAhead().awaitAll(); }

size_t keptPagesFor(size_t size) { return keptPagesOf(size); }

SealedPixels::SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill) {
    if (size == 0) return;
    void* pages = takeKeptOrMadePages(size);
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
