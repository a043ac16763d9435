// The filter's render thread. OBS draws every source on one graphics thread, so a frame that
// takes 100 ms to render there holds all of OBS for 100 ms. Instead the graphics thread hands
// each frame over (submit) and draws the newest one finished. One job renders at a time and at
// most one waits: a newer frame replaces the waiting one, so a slow render skips to the newest
// frame rather than falling behind. A replaced frame is still handed to `keep` before the next
// render, in order, so the emitter's past holds every frame and the frames that are rendered are
// exactly those a render of every frame gives. No libobs here: the worker never touches the GPU.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hostkit/frame_history.h"

namespace vorlen::obs {

struct LiveJob {
    uint64_t serial = 0;  // set by submit: 1, 2, 3... in submission order
    uint64_t key = 0;     // what the frame shows (a video time, a frame's timestamp)
    int64_t frame = 0;    // the frame number on the filter's clock
    double fps = 30;
    bool restart = false;  // the clock began again at this frame: the kept frames are of another past
    hostkit::FramePtr input;
    hostkit::FramePtr emitter;  // the "Emitter Source" at this time, or null
    hostkit::FramePtr sprite;   // the "Sprite Source" at this time, or null
    int64_t audioTick = -1;     // the tick whose "Audio Source" level drives this frame; -1: none
};

// A finished job: its pixels (straight RGBA, the input's size), or a failed render.
struct LiveFrame {
    uint64_t serial = 0;
    uint64_t key = 0;
    int64_t frame = 0;
    bool ok = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct LiveCounts {
    uint64_t submitted = 0;
    uint64_t rendered = 0;  // finished, failed ones included
    uint64_t failed = 0;
    uint64_t skipped = 0;  // replaced before they ran: kept, not rendered
    uint64_t unkept = 0;   // skipped and not kept either: more waited to be kept than the cap allows
    double lastRenderMs = 0;
};

class LiveRenderer {
  public:
    // Both run on the worker thread. `render` fills `out` and says whether it succeeded; `keep`
    // takes a replaced job's frames into the emitter's past. An exception from either counts as
    // a failed render (`render`) or is ignored (`keep`): nothing leaves the worker.
    using Render = std::function<bool(const LiveJob& job, std::vector<uint8_t>& out)>;
    using Keep = std::function<void(const LiveJob& job)>;

    LiveRenderer(Render render, Keep keep);
    ~LiveRenderer();  // stop()
    LiveRenderer(const LiveRenderer&) = delete;
    LiveRenderer& operator=(const LiveRenderer&) = delete;

    // Queues `job` behind the running one, replacing a job still waiting; never waits for a
    // render. Returns the job's serial; `startsAtOnce`, when given, tells whether the worker was
    // idle (else the job waits for the running render, and waiting for it is seldom worth it).
    uint64_t submit(LiveJob job, bool* startsAtOnce = nullptr);

    // Bytes of skipped frames that may wait to be kept while a render runs (the kept frames'
    // memory cap); beyond it the oldest are dropped, and births in them sample the nearest frame
    // kept. Unbounded by default.
    void setWaitingCap(size_t bytes);

    // Waits at most `budget` for the job `serial` (or a later one) to finish; true when it has.
    bool waitFor(uint64_t serial, std::chrono::nanoseconds budget);

    // The newest finished job (failed or not); null before the first.
    std::shared_ptr<const LiveFrame> newest() const;

    LiveCounts counts() const;

    // Lets the running render finish, drops the waiting job and joins the worker. Idempotent.
    void stop();

  private:
    // The pixels of frames no longer held by anyone, for the next render's frame: a frame-sized
    // buffer per render would be fresh pages, faulted in and cleared every frame.
    struct SparePixels {
        std::mutex mutex;
        std::vector<uint8_t> pixels;
    };

    void run();
    std::shared_ptr<LiveFrame> recycledFrame();

    Render render_;
    Keep keep_;
    mutable std::mutex mutex_;          // guards everything below; never held during a render or a keep
    std::condition_variable wake_;      // a job, or stop
    std::condition_variable finished_;  // a job finished
    std::optional<LiveJob> waiting_;
    std::deque<LiveJob> replaced_;  // replaced since the worker last took a job, oldest first
    size_t replacedBytes_ = 0;
    size_t waitingCap_ = SIZE_MAX;
    std::shared_ptr<const LiveFrame> newest_;
    std::shared_ptr<SparePixels> spare_ = std::make_shared<SparePixels>();  // outlived by no frame
    uint64_t nextSerial_ = 1;
    uint64_t finishedSerial_ = 0;
    LiveCounts counts_;
    bool running_ = false;  // the worker is rendering or keeping
    bool stopping_ = false;
    std::thread worker_;  // last: starts once the state above exists
};

}  // namespace vorlen::obs
