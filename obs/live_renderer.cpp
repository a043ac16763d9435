#include "live_renderer.h"

#include <utility>

namespace vorlen::obs {
namespace {

size_t jobBytes(const LiveJob& job) {
    return (job.input ? job.input->bytes() : 0) + (job.emitter ? job.emitter->bytes() : 0) +
           (job.sprite ? job.sprite->bytes() : 0);
}

}  // namespace

LiveRenderer::LiveRenderer(Render render, Keep keep) : render_(std::move(render)), keep_(std::move(keep)) {
    worker_ = std::thread([this] { run(); });
}

LiveRenderer::~LiveRenderer() { stop(); }

uint64_t LiveRenderer::submit(LiveJob job, bool* startsAtOnce) {
    std::lock_guard lock(mutex_);
    // Read before the job is stored, since waiting_ is set from then on.
    if (startsAtOnce) *startsAtOnce = !running_ && !waiting_;
    job.serial = nextSerial_++;
    ++counts_.submitted;
    if (waiting_) {
        ++counts_.skipped;
        // Counted before the move, which empties the job's frame pointers and would make its size
        // 0.
        replacedBytes_ += jobBytes(*waiting_);
        replaced_.push_back(std::move(*waiting_));
        // The newest skipped frame always stays: it may carry the clock's restart.
        while (replacedBytes_ > waitingCap_ && replaced_.size() > 1) {
            replacedBytes_ -= jobBytes(replaced_.front());
            // The clock restart passes to the next older-to-newer neighbour, so dropping a frame
            // never loses it. With a cap of 10 MB and frames of 4 MB, a third skipped frame makes
            // 12 MB, and the oldest goes, leaving 8 MB.
            if (replaced_.front().restart) replaced_[1].restart = true;
            replaced_.pop_front();
            ++counts_.unkept;
        }
    }
    waiting_ = std::move(job);
    const uint64_t serial = waiting_->serial;
    wake_.notify_one();
    return serial;
}

void LiveRenderer::setWaitingCap(size_t bytes) {
    std::lock_guard lock(mutex_);
    waitingCap_ = bytes;
}

bool LiveRenderer::waitFor(uint64_t serial, std::chrono::nanoseconds budget) {
    std::unique_lock lock(mutex_);
    // Stopping also ends the wait, so the serial is checked again: a job dropped by stop gives
    // false.
    return finished_.wait_for(lock, budget, [&] { return finishedSerial_ >= serial || stopping_; }) &&
           finishedSerial_ >= serial;
}

std::shared_ptr<const LiveFrame> LiveRenderer::newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

LiveCounts LiveRenderer::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void LiveRenderer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
        replaced_.clear();
        replacedBytes_ = 0;
    }
    wake_.notify_all();
    finished_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::shared_ptr<LiveFrame> LiveRenderer::recycledFrame() {
    auto frame = std::make_unique<LiveFrame>();
    {
        std::lock_guard lock(spare_->mutex);
        frame->pixels.swap(spare_->pixels);
    }
    // The last holder of the frame (the worker, or the drawing that showed it) hands its pixels back.
    return std::shared_ptr<LiveFrame>(frame.release(), [spare = spare_](LiveFrame* done) {
        {
            std::lock_guard lock(spare->mutex);
            if (done->pixels.capacity() > spare->pixels.capacity()) spare->pixels.swap(done->pixels);
        }
        delete done;
    });
}

void LiveRenderer::run() {
    for (;;) {
        LiveJob job;
        std::deque<LiveJob> replaced;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || waiting_.has_value(); });
            if (stopping_) return;
            job = std::move(*waiting_);
            waiting_.reset();
            replaced.swap(replaced_);
            replacedBytes_ = 0;
            running_ = true;
        }
        // The skipped frames go into the past first, in order, as a render of each would put them.
        for (const LiveJob& skipped : replaced) {
            try {
                keep_(skipped);
            } catch (...) {
            }
        }
        replaced.clear();

        std::shared_ptr<LiveFrame> frame;
        const auto start = std::chrono::steady_clock::now();
        try {
            frame = recycledFrame();
            frame->serial = job.serial;
            frame->key = job.key;
            frame->frame = job.frame;
            frame->ok = render_(job, frame->pixels) && job.input;
            if (frame->ok) {
                frame->width = job.input->width;
                frame->height = job.input->height;
            } else {
                frame->pixels.clear();
            }
        } catch (...) {
            // A failed render; without memory even for its record, the frame shown stays.
            if (frame) {
                frame->ok = false;
                frame->pixels.clear();
            }
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const uint64_t serial = job.serial;
        // The job's frames are in the past now (or not needed); free them before the next wait.
        job = {};
        {
            std::lock_guard lock(mutex_);
            if (frame) newest_ = std::move(frame);
            finishedSerial_ = serial;
            ++counts_.rendered;
            if (!newest_ || newest_->serial != serial || !newest_->ok) ++counts_.failed;
            counts_.lastRenderMs = ms;
            running_ = false;
        }
        finished_.notify_all();
    }
}

}  // namespace vorlen::obs
