// The threads the host lends a render through "AEGP Iterate Suite": a fixed pool, started at the
// first call that can use it. Renders running at once share it; each caller works on its own batch
// too, so a batch finishes even while every pool thread is busy with another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "aesdk/aesdk.h"

namespace vorlen::host {

using IterateFunc = A_Err (*)(void* refcon, A_long threadIndex, A_long i, A_long iterations);

class RenderThreads {
  public:
    explicit RenderThreads(int32_t threads);  // threads a batch may run on, the caller's included
    ~RenderThreads();
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;

    int32_t threads() const { return threads_; }
    // fn(refcon, thread, i, count) for every i in [0, count): the caller is thread 0, pool
    // threads 1..threads-1. Returns the first error fn returned (later indices are skipped).
    A_Err run(A_long count, void* refcon, IterateFunc fn);

  private:
    struct Batch {
        A_long count = 0;
        void* refcon = nullptr;
        IterateFunc fn = nullptr;
        std::atomic<A_Err> err{0};
        // Taken by every index: on a cache line of its own, so taking one does not evict what
        // the other threads read.
        alignas(64) std::atomic<A_long> next{0};
    };
    // The batch a pool thread is inside, if any, on a cache line of its own. A caller leaves
    // only once no pool thread names its batch, so a batch lives on the caller's stack.
    struct alignas(64) Helping {
        std::atomic<Batch*> batch{nullptr};
    };
    void work(Batch& batch, A_long thread);
    Batch* join(A_long thread);
    void leave(A_long thread);
    bool helped(const Batch& batch) const;
    void workerLoop(A_long thread);
    void start();

    const int32_t threads_;
    std::mutex mutex_;
    std::condition_variable wake_;      // pool threads: a batch was posted, or stop
    std::condition_variable finished_;  // callers: a pool thread left a batch
    std::deque<Batch*> open_;           // batches not yet finished by their callers, oldest first
    // The oldest open batch: pool threads join it without the lock (written under it).
    std::atomic<Batch*> front_{nullptr};
    std::atomic<uint64_t> posted_{0};  // counts batches becoming the front, so sleepers notice
    std::atomic<int32_t> sleepingCallers_{0};
    std::vector<Helping> helping_;  // one per pool thread (index 0 unused: the callers)
    std::vector<std::thread> pool_;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
};

// The host's own work split by index over the pool: fn(i) for every i in [0, count), in order on
// the calling thread when there is no pool (null), one thread, or the caller is a pool thread.
void forEachOnPool(RenderThreads* pool, int32_t count, const std::function<void(int32_t)>& fn);

// The thread count a host offers when asked for `requested` (0: one per CPU the process may use).
int32_t renderThreadCount(int32_t requested);

}  // namespace vorlen::host
