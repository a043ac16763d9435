/*
 * Runs queued renders on worker threads and keeps a record per job that other threads can read or
 * cancel. submit stores the record and queues its id; work() takes the id, renders from its own
 * copy without holding lock_, then writes the outcome back. lock_ guards the records, the queue
 * and the stop flag, while a shared atomic flag carries a cancel into a render under way. Records
 * stay after a job ends, so its status can still be asked for.
 */
#include "designer/render_jobs.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "scene/input_error.h"

namespace vorlen::designer {
namespace fs = std::filesystem;
using scene::InputError;

RenderJobs::RenderJobs(int workers) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

OpenFolder checkRenderJobOutput(RenderJob& job) {
    OpenFolder folder = openFolderUnderRoot(job.rootFd, job.rootPath, job.outputName, "render", true);
    // Where the folder is now, by its handle: the outputs are checked against the inputs there.
    std::error_code ec;
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.fd()), ec);
    if (ec) throw InputError("render: cannot find the output folder: " + ec.message());
    // The folder already covers the rest of the name, so just its last part is joined:
    // renders/a.png gives the real path of renders plus /a.png.
    job.plan.output = (real / fs::path(job.outputName).filename()).string();
    std::vector<std::string> inputs = scene::sceneInputFiles(job.scene);
    if (!job.scene.file.empty()) inputs.push_back(job.scene.file);
    scene::checkRenderJob(job.scene, job.plan, inputs, "render");
    return folder;
}

RenderJobs::~RenderJobs() {
    cancelAll();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so a worker between testing its condition and going to sleep cannot
        // miss the wake-up. The lock is released before the joins because workers need it to
        // finish.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

bool RenderJobs::cancel(int id) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end() || (it->second.state != "queued" && it->second.state != "running")) return false;
    it->second.cancel->store(true);
    // A queued job ends here, as its id leaves the queue before a worker takes it. A running one
    // stays "running" until the render stops and work() writes the final state.
    if (it->second.state == "queued") {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
        it->second.state = "cancelled";
    }
    return true;
}

void RenderJobs::cancelAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const int id : queue_) jobs_[id].state = "cancelled";
    queue_.clear();
    for (auto& [id, entry] : jobs_) entry.cancel->store(true);
}

int RenderJobs::submit(RenderJob job) {
    std::lock_guard<std::mutex> guard(lock_);
    const int id = nextId_++;
    Entry& e = jobs_[id];
    // Must come before the move, which takes the frame list away.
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
            job.plan.cancel = jobs_[id].cancel;
        }
        job.plan.quiet = true;
        // Takes lock_ itself, so the worker must not hold it while rendering: one thread cannot
        // lock a std::mutex twice.
        job.plan.frameDone = [this, id] {
            std::lock_guard<std::mutex> guard(lock_);
            ++jobs_[id].done;
        };
        std::vector<std::string> files;
        std::string error;
        bool cancelled = false;
        try {
            // Checked again now: the folders may have changed since the job was queued. Files are
            // made through the folder's handle, so a link swapped in later changes nothing.
            const OpenFolder folder = checkRenderJobOutput(job);
            const std::string pattern = fs::path(job.outputName).filename().string();
            job.plan.output = folder.pathFor(pattern);
            // This inner try ends while the folder is still open, so its messages can show the
            // folder's path instead of the handle's.
            try {
                host::HostPtr host = scene::openModule(job.modulePath);
                scene::loadSceneIntoHost(*host, job.scene);
                files = scene::renderFrames(*host, job.plan);
                for (std::string& file : files) file = folder.shown(file);
            } catch (const scene::RenderCancelled&) {
                cancelled = true;
            } catch (const std::exception& e) {
                error = folder.shown(e.what());
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard<std::mutex> guard(lock_);
        Entry& e = jobs_[id];
        // The state follows how the render ended, not the flag: a cancel that comes too late to
        // stop it still gives "done".
        e.state = cancelled ? "cancelled" : error.empty() ? "done" : "failed";
        e.error = error;
        e.files = files;
    }
}

}  // namespace vorlen::designer
