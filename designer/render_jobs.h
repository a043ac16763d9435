// Render jobs: a scene's frames rendered into files on worker threads, through the render
// session `vorlen render` uses (the same bytes), while the server goes on answering. Each job
// opens its own host, so previews and renders never wait for each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "designer/safe_paths.h"
#include "scene/render_session.h"
#include "scene/scene.h"

namespace vorlen::designer {

struct RenderJob {
    scene::Scene scene;
    scene::RenderPlan plan;  // plan.output is set when the job starts, from outputName
    std::string modulePath;
    std::string outputName;  // the output file or pattern, relative to the root
    int rootFd = -1;         // the root folder's handle (kept open by the session)
    std::string rootPath;    // its real path
};

// The checks a render job gets when queued and again when it starts: the output's folder is
// opened (made when missing) under the root without following links, and the plan, written to
// that folder, is checked as `vorlen render` checks its own (scene::checkRenderJob). Returns the
// folder, which stays the one written to; plan.output is left naming it by its path.
OpenFolder checkRenderJobOutput(RenderJob& job);

class RenderJobs {
  public:
    explicit RenderJobs(int workers = 1);
    ~RenderJobs();  // cancels every job and waits for the running ones to stop

    int submit(RenderJob job);
    // Stops the job at its next frame (or before it starts); false when there is no such job or it
    // has ended.
    bool cancel(int id);
    // Stops every job: the queued ones are dropped, the running ones stop at their next frame.
    void cancelAll();
    // {"state": "queued"|"running"|"done"|"failed"|"cancelled", "done": N, "total": N, "error": "...",
    // "files": [...]}; null when there is no such job.
    nlohmann::json status(int id);

  private:
    struct Entry {
        RenderJob job;
        std::string state = "queued";
        int done = 0;
        int total = 0;
        std::string error;
        std::vector<std::string> files;
        scene::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    };
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<int> queue_;
    std::map<int, Entry> jobs_;
    int nextId_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vorlen::designer
