// The frames of one clip, shared by every instance that renders it in this process. Hosts
// that render in parallel make one instance per worker thread (MLT with real_time=-N, Kdenlive's
// parallel processing; MLT 7.12 with a filter's threads=N even makes a new one for each
// frame), and each sees only some of the clip's frames. A particle born at any earlier frame
// samples the emitter as it was then, so every instance must see every frame: they share
// the kept frames and the frame clock of their clip.
//
// A clip is known by its frame size and its Settings text, the only things every instance
// of one filter shares that two filters rarely do. Two filters of one size and Settings that
// render at once in one process share frames; the frame given last for a number wins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "diagnostics.h"
#include "hostkit/effect.h"
#include "hostkit/frame_clock.h"
#include "hostkit/frame_history.h"

namespace vorlen::frei0r {

struct Timeline {
    int32_t width = 0;
    int32_t height = 0;
    std::string settings;
    std::mutex mutex;                 // guards everything here but `history` (it has its own)
    std::condition_variable arrived;  // a frame was kept
    hostkit::FrameClock clock;
    double keyedRate = 0;          // the frame rate the kept frames are numbered at
    std::set<uint64_t> instances;  // the instances that rendered frames of it
    size_t waiting = 0;            // instances waiting for the times that fix the rate
    std::shared_ptr<hostkit::FrameHistory> history = std::make_shared<hostkit::FrameHistory>();
    hostkit::Reports reports;  // the clip's instances report as one, to stderr
};

// The clip of this size and Settings text; `previous` (the timeline the instance left, or
// null) lends its frames to a clip that has none yet, so that editing Settings keeps the past.
std::shared_ptr<Timeline> joinTimeline(int32_t width, int32_t height, const std::string& settings,
                                       const std::shared_ptr<Timeline>& previous);

// How many strips of this size make one frame, as learned from a host that cuts frames into
// horizontal strips and hands them to one instance side by side (MLT's threads=N); 1 until seen.
int stripCount(int32_t width, int32_t stripHeight);
void learnStripCount(int32_t width, int32_t stripHeight, int count);

}  // namespace vorlen::frei0r
