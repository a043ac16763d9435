#include "designer/render_jobs.h"

#include <exception>

#include "scene/input_error.h"

namespace vorlen::designer {

RenderJobs::RenderJobs(int workers) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

RenderJobs::~RenderJobs() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

int RenderJobs::submit(RenderJob job) {
    std::lock_guard<std::mutex> guard(lock_);
    const int id = nextId_++;
    Entry& e = jobs_[id];
    e.total = static_cast<int>(job.plan.frames.size());
    e.job = std::move(job);
    queue_.push_back(id);
    wake_.notify_one();
    return id;
}

nlohmann::json RenderJobs::status(int id) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return nullptr;
    const Entry& e = it->second;
    return {{"id", id},         {"state", e.state}, {"done", e.done},
            {"total", e.total}, {"error", e.error}, {"files", e.files}};
}

void RenderJobs::work() {
    for (;;) {
        int id = 0;
        RenderJob job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            id = queue_.front();
            queue_.pop_front();
            jobs_[id].state = "running";
            job = jobs_[id].job;
        }
        job.plan.quiet = true;
        job.plan.frameDone = [this, id] {
            std::lock_guard<std::mutex> guard(lock_);
            ++jobs_[id].done;
        };
        std::vector<std::string> files;
        std::string error;
        try {
            host::HostPtr host = scene::openModule(job.modulePath);
            scene::loadSceneIntoHost(*host, job.scene);
            files = scene::renderFrames(*host, job.plan);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard<std::mutex> guard(lock_);
        Entry& e = jobs_[id];
        e.state = error.empty() ? "done" : "failed";
        e.error = error;
        e.files = files;
    }
}

}  // namespace vorlen::designer
