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
    if (iterations < 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (threads <= 1 || iterations <= 1 || tInsidePool) {
        for (A_long i = 0; i < iterations; ++i)
            if (const A_Err err = fn(refcon, 0, i, iterations)) return err;
        return PF_Err_NONE;
    }
    return host->renderThreads->run(iterations, refcon, fn);
}

const AEGP_IterateSuite1 kIterateSuite = {getNumThreads, iterateGeneric};

}  // namespace

int32_t renderThreadCount(int32_t requested) {
    constexpr int32_t kMostThreads = 256;
    if (requested > 0) return std::min(requested, kMostThreads);
    return std::clamp<int32_t>(usableCpus(), 1, kMostThreads);
}

RenderThreads::RenderThreads(int32_t threads) : threads_(std::max<int32_t>(threads, 1)) {}

RenderThreads::~RenderThreads() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
}

void RenderThreads::start() {
    // Under mutex_: pool threads are made on first use, so hosts that never render cost nothing.
    started_ = true;
    pool_.reserve(static_cast<size_t>(threads_ - 1));
    for (A_long t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { workerLoop(t); });
}

void RenderThreads::work(Batch& batch, A_long thread) {
    for (;;) {
        const A_long i = batch.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= batch.count) return;
        if (batch.err.load(std::memory_order_relaxed) != PF_Err_NONE) continue;  // skip the rest
        const A_Err err = batch.fn(batch.refcon, thread, i, batch.count);
        if (err != PF_Err_NONE) {
            A_Err none = PF_Err_NONE;
            batch.err.compare_exchange_strong(none, err);
        }
    }
}

void RenderThreads::awaitWorkBriefly() const {
    const auto until = std::chrono::steady_clock::now() + kAwakeBetweenBatches;
    while (openCount_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void RenderThreads::workerLoop(A_long thread) {
    tInsidePool = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!stopping_ && open_.empty()) {
            lock.unlock();
            awaitWorkBriefly();
            lock.lock();
        }
        wake_.wait(lock, [&] { return stopping_ || !open_.empty(); });
        if (stopping_) return;
        Batch& batch = *open_.front();
        ++batch.helpers;
        lock.unlock();
        work(batch, thread);
        lock.lock();
        // Every index is handed out: no one else should join this batch.
        if (!open_.empty() && open_.front() == &batch) {
            open_.pop_front();
            openCount_.store(open_.size(), std::memory_order_release);
        }
        if (--batch.helpers == 0) finished_.notify_all();
    }
}

A_Err RenderThreads::run(A_long count, void* refcon, IterateFunc fn) {
    Batch batch;
    batch.count = count;
    batch.refcon = refcon;
    batch.fn = fn;
    {
        std::lock_guard lock(mutex_);
        if (!started_) start();
        open_.push_back(&batch);
        openCount_.store(open_.size(), std::memory_order_release);
    }
    wake_.notify_all();
    work(batch, 0);
    std::unique_lock lock(mutex_);
    const auto mine = std::find(open_.begin(), open_.end(), &batch);
    if (mine != open_.end()) {
        open_.erase(mine);
        openCount_.store(open_.size(), std::memory_order_release);
    }
    // No one joins now; the helpers inside are on their last indices, usually for less time
    // than a sleep and a wake-up take.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kAwakeBetweenBatches;
    while (batch.helpers.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    finished_.wait(lock, [&] { return batch.helpers.load(std::memory_order_relaxed) == 0; });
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
            std::lock_guard lock(c.mutex);
            if (!c.error) c.error = std::current_exception();
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    });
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
