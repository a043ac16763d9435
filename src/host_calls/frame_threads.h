// The host's threads for one render, borrowed through "AEGP Iterate Suite". Work is split by
// index (particles, chunks of particles, bands of rows) and every index writes only its own
// results, so a frame comes out the same on any number of threads. Without the suite (or with
// one thread) the indices run in order on the calling thread: the reference behaviour.
//
//     SuiteGuard<AEGP_IterateSuite1> suite(in, kAEGPIterateSuite, kAEGPIterateSuiteVersion1);
//     const FrameThreads threads = frameThreads(suite.get());
//     std::vector<Scratch> scratch(threads.count);
//     forEachIndex(threads, n, [&](int32_t thread, int32_t i) { work(i, scratch[thread]); });
#pragma once

#include <algorithm>
#include <exception>
#include <mutex>

#include "aesdk/aesdk.h"

namespace vorlen {

// Never more than this many threads' scratch, whatever the host offers.
constexpr int32_t kMaxFrameThreads = 64;

struct FrameThreads {
    const AEGP_IterateSuite1* suite = nullptr;  // null: serial
    int32_t count = 1;                          // threads (1 .. kMaxFrameThreads); scratch slots
};

inline FrameThreads frameThreads(const AEGP_IterateSuite1* suite) {
    if (!suite || !suite->AEGP_GetNumThreads || !suite->AEGP_IterateGeneric) return {};
    A_long n = 1;
    if (suite->AEGP_GetNumThreads(&n) != 0 || n <= 1) return {};
    return {suite, std::min<int32_t>(n, kMaxFrameThreads)};
}

// Runs fn(thread, i) for every i in [0, n), thread in [0, threads.count). An exception thrown by
// fn is rethrown here once every index has stopped. If the host fails the iteration itself (or
// hands out a thread number outside the range), the indices run again on this thread: each one
// only writes its own results, so running one twice is harmless.
template <typename Fn>
void forEachIndex(const FrameThreads& threads, int32_t n, Fn&& fn) {
    if (n <= 0) return;
    if (!threads.suite || threads.count <= 1 || n == 1) {
        for (int32_t i = 0; i < n; ++i) fn(0, i);
        return;
    }
    struct Context {
        Fn& fn;
        int32_t count;
        std::mutex mutex;
        std::exception_ptr error;
    } context{fn, threads.count, {}, {}};
    constexpr A_Err kStopped = PF_Err_INTERNAL_STRUCT_DAMAGED;
    const auto call = [](void* refcon, A_long thread, A_long i, A_long) -> A_Err {
        auto& c = *static_cast<Context*>(refcon);
        if (thread < 0 || thread >= c.count) return kStopped;
        try {
            c.fn(static_cast<int32_t>(thread), static_cast<int32_t>(i));
            return PF_Err_NONE;
        } catch (...) {
            std::lock_guard lock(c.mutex);
            if (!c.error) c.error = std::current_exception();
            return kStopped;
        }
    };
    const A_Err err = threads.suite->AEGP_IterateGeneric(n, &context, call);
    if (context.error) std::rethrow_exception(context.error);
    if (err != PF_Err_NONE)
        for (int32_t i = 0; i < n; ++i) fn(0, i);
}

}  // namespace vorlen
