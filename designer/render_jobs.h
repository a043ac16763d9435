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

#include "scene/render_session.h"
#include "scene/scene.h"

namespace vorlen::designer {

struct RenderJob {
    scene::Scene scene;
    scene::RenderPlan plan;
    std::string modulePath;
};

class RenderJobs {
  public:
    explicit RenderJobs(int workers = 1);
    ~RenderJobs();  // waits for the running jobs; queued ones are dropped

    int submit(RenderJob job);
    // {"state": "queued"|"running"|"done"|"failed", "done": N, "total": N, "error": "...", "files": [...]};
    // null when there is no such job.
    nlohmann::json status(int id);

  private:
    struct Entry {
        RenderJob job;
        std::string state = "queued";
        int done = 0;
        int total = 0;
        std::string error;
        std::vector<std::string> files;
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
