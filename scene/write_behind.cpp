#include "scene/write_behind.h"

#include <system_error>

namespace vorlen::scene {

WriteBehind::WriteBehind() {
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: each task runs when handed over, as it would without this.
    }
}

WriteBehind::~WriteBehind() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        waitIdle(lock);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteBehind::waitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return !busy_; });
}

void WriteBehind::hand(std::function<void()> task) {
    if (!thread_.joinable()) return task();
    {
        std::unique_lock lock(mutex_);
        waitIdle(lock);
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        task_ = std::move(task);
        busy_ = true;
    }
    changed_.notify_all();
}

void WriteBehind::finish() {
    std::unique_lock lock(mutex_);
    waitIdle(lock);
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WriteBehind::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return busy_ || stopping_; });
        if (!busy_) return;
        std::function<void()> task = std::move(task_);
        lock.unlock();
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        task = nullptr;  // what the task held goes before the next is handed over
        lock.lock();
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace vorlen::scene
