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
        // Pool threads inside the batch: changed under mutex_, read without it by a caller
        // waiting for the last one to leave.
        std::atomic<int32_t> helpers{0};
        // Taken by every index: on a cache line of its own, so taking one does not evict what
        // the other threads read.
        alignas(64) std::atomic<A_long> next{0};
    };
    void work(Batch& batch, A_long thread);
    void workerLoop(A_long thread);
    void awaitWorkBriefly() const;
    void start();

    const int32_t threads_;
    std::mutex mutex_;
    std::condition_variable wake_;      // pool threads: a batch arrived, or stop
    std::condition_variable finished_;  // callers: a helper left a batch
    std::deque<Batch*> open_;           // batches with indices left to hand out
    std::atomic<size_t> openCount_{0};  // open_.size(), read without the lock by waiting threads
    std::vector<std::thread> pool_;
    bool started_ = false;
    bool stopping_ = false;
};

// The host's own work split by index over the pool: fn(i) for every i in [0, count), in order on
// the calling thread when there is no pool (null), one thread, or the caller is a pool thread.
void forEachOnPool(RenderThreads* pool, int32_t count, const std::function<void(int32_t)>& fn);

// The thread count a host offers when asked for `requested` (0: one per CPU the process may use).
int32_t renderThreadCount(int32_t requested);

}  // namespace vorlen::host
