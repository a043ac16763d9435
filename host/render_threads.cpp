#include "host/render_threads.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "host/host_state.h"
#include "host/usable_cpus.h"

namespace vorlen::host {
namespace {

// Set on pool threads: an iteration asked for from inside one runs inline instead of waiting
// for threads that may all be waiting on it.
thread_local bool tInsidePool = false;

// How long a pool thread keeps looking for the next batch before it sleeps. A frame hands out
// its stages one after another with short serial steps between them; waking a sleeping thread
// costs more than these steps, so the threads stay awake across them (yielding, so a caller
// sharing their CPU still runs).
constexpr auto kAwakeBetweenBatches = std::chrono::microseconds(200);

A_Err getNumThreads(A_long* threads) {
    if (!threads) return PF_Err_BAD_CALLBACK_PARAM;
    Host* host = hostForCallback();
    *threads = host && host->renderThreads ? host->renderThreads->threads() : 1;
    return PF_Err_NONE;
}

A_Err iterateGeneric(A_long iterations, void* refcon, IterateFunc fn) {
    if (!fn) return PF_Err_BAD_CALLBACK_PARAM;
    Host* host = hostForCallback();
    const int32_t threads = host && host->renderThreads ? host->renderThreads->threads() : 1;
    if (iterations == PF_Iterations_ONCE_PER_PROCESSOR) iterations = threads;
    // The once-per-processor marker is replaced by the thread count first, so this test sees only
    // real counts.
    if (iterations < 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (threads <= 1 || iterations <= 1 || tInsidePool) {
        for (A_long i = 0; i < iterations; ++i)
            if (const A_Err err = fn(refcon, 0, i, iterations)) return err;
        return PF_Err_NONE;
    }
    // host cannot be null here: threads exceeds 1 only when a host with a pool was found.
    return host->renderThreads->run(iterations, refcon, fn);
}

const AEGP_IterateSuite1 kIterateSuite = {getNumThreads, iterateGeneric};

}  // namespace

int32_t renderThreadCount(int32_t requested) {
    constexpr int32_t kMostThreads = 256;
    if (requested > 0) return std::min(requested, kMostThreads);
    return std::clamp<int32_t>(usableCpus(), 1, kMostThreads);
}

RenderThreads::RenderThreads(int32_t threads)
    : threads_(std::max<int32_t>(threads, 1)), helping_(static_cast<size_t>(threads_)) {}

RenderThreads::~RenderThreads() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so a worker between testing its wait condition and going to sleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
}

void RenderThreads::start() {
    // Under mutex_: pool threads are made on first use, so hosts that never render cost nothing.
    started_ = true;
    pool_.reserve(static_cast<size_t>(threads_ - 1));
    // The caller counts as thread 0, so 4 threads means workers 1, 2 and 3. They block on mutex_
    // until run() releases it.
    for (A_long t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { workerLoop(t); });
}

void RenderThreads::work(Batch& batch, A_long thread) {
    for (;;) {
        // With count 3 and two threads, indices 0, 1 and 2 go out once each; the draws of 3 and 4
        // end the loops.
        const A_long i = batch.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= batch.count) return;
        if (batch.err.load(std::memory_order_relaxed) != PF_Err_NONE) continue;  // skip the rest
        const A_Err err = batch.fn(batch.refcon, thread, i, batch.count);
        if (err != PF_Err_NONE) {
            A_Err none = PF_Err_NONE;
            // Only the first error stored is kept, which is first in time and not necessarily the
            // lowest index.
            batch.err.compare_exchange_strong(none, err);
        }
    }
}

// Joining takes no lock, so a stage's helpers arrive at once instead of one after another. The
// thread names the batch first and then checks that it is still the front: a caller that has
// taken its batch down either sees the name (and waits) or is seen to have taken it down.
RenderThreads::Batch* RenderThreads::join(A_long thread) {
    Batch* batch = front_.load(std::memory_order_acquire);
    if (!batch) return nullptr;
    std::atomic<Batch*>& mine = helping_[static_cast<size_t>(thread)].batch;
    mine.store(batch, std::memory_order_seq_cst);
    if (front_.load(std::memory_order_seq_cst) != batch ||
        batch->next.load(std::memory_order_relaxed) >= batch->count) {
        leave(thread);  // its caller may have seen the name and be waiting for it to go
        return nullptr;
    }
    return batch;
}

void RenderThreads::leave(A_long thread) {
    helping_[static_cast<size_t>(thread)].batch.store(nullptr, std::memory_order_seq_cst);
    if (sleepingCallers_.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard lock(mutex_);
        finished_.notify_all();
    }
}

bool RenderThreads::helped(const Batch& batch) const {
    for (size_t t = 1; t < helping_.size(); ++t)
        if (helping_[t].batch.load(std::memory_order_seq_cst) == &batch) return true;
    return false;
}

void RenderThreads::workerLoop(A_long thread) {
    tInsidePool = true;
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) return;
        const uint64_t seen = posted_.load(std::memory_order_acquire);
        if (Batch* batch = join(thread)) {
            work(*batch, thread);
            leave(thread);
            continue;
        }
        const auto until = std::chrono::steady_clock::now() + kAwakeBetweenBatches;
        while (posted_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (posted_.load(std::memory_order_acquire) != seen) continue;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_.load() || posted_.load() != seen; });
    }
}

A_Err RenderThreads::run(A_long count, void* refcon, IterateFunc fn) {
    Batch batch;
    batch.count = count;
    batch.refcon = refcon;
    batch.fn = fn;
    bool posted = false;
    {
        std::lock_guard lock(mutex_);
        if (!started_) start();
        open_.push_back(&batch);
        if (open_.size() == 1) {
            front_.store(&batch, std::memory_order_seq_cst);
            posted_.fetch_add(1, std::memory_order_acq_rel);
            posted = true;
        }
    }
    if (posted) wake_.notify_all();
    work(batch, 0);
    // Every index is handed out: take the batch down so no one else joins, and let the next
    // caller's batch be helped.
    posted = false;
    {
        std::lock_guard lock(mutex_);
        open_.erase(std::find(open_.begin(), open_.end(), &batch));
        if (front_.load(std::memory_order_relaxed) == &batch) {
            Batch* next = open_.empty() ? nullptr : open_.front();
            front_.store(next, std::memory_order_seq_cst);
            if (next) {
                posted_.fetch_add(1, std::memory_order_acq_rel);
                posted = true;
            }
        }
    }
    if (posted) wake_.notify_all();
    // The helpers still inside are on their last indices, usually for less time than a sleep
    // and a wake-up take.
    const auto until = std::chrono::steady_clock::now() + kAwakeBetweenBatches;
    while (helped(batch) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (helped(batch)) {
        std::unique_lock lock(mutex_);
        sleepingCallers_.fetch_add(1, std::memory_order_seq_cst);
        finished_.wait(lock, [&] { return !helped(batch); });
        sleepingCallers_.fetch_sub(1, std::memory_order_seq_cst);
    }
    return batch.err.load();
}

void forEachOnPool(RenderThreads* pool, int32_t count, const std::function<void(int32_t)>& fn) {
    if (!pool || pool->threads() <= 1 || count <= 1 || tInsidePool) {
        for (int32_t i = 0; i < count; ++i) fn(i);
        return;
    }
    struct Call {
        const std::function<void(int32_t)>& fn;
        std::exception_ptr error;
        std::mutex mutex;
    } call{fn, nullptr, {}};
    pool->run(count, &call, [](void* refcon, A_long, A_long i, A_long) -> A_Err {
        auto& c = *static_cast<Call*>(refcon);
        try {
            c.fn(static_cast<int32_t>(i));
            return PF_Err_NONE;
        } catch (...) {
            // Several threads may throw at once; the first exception is kept, and the error code
            // returned makes work() skip indices not yet begun.
            std::lock_guard lock(c.mutex);
            if (!c.error) c.error = std::current_exception();
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    });
    // Readable without the lock, since run() has waited for the helpers to leave.
    if (call.error) std::rethrow_exception(call.error);
}

void registerIterateSuite(Host& host) {
    registerSuite(host, kAEGPIterateSuite, kAEGPIterateSuiteVersion1, &kIterateSuite);
}

void setRenderThreads(Host& host, int32_t threads) {
    host.renderThreads = std::make_unique<RenderThreads>(renderThreadCount(threads));
}

int32_t renderThreads(const Host& host) { return host.renderThreads ? host.renderThreads->threads() : 1; }

void forEachOnRenderThreads(Host& host, int32_t count, const std::function<void(int32_t)>& fn) {
    forEachOnPool(host.renderThreads.get(), count, fn);
}

}  // namespace vorlen::host
