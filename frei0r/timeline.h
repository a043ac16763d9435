// The frames of one clip, shared by every instance that renders it in this process. Hosts
// that render in parallel make one instance per worker thread (MLT with real_time=-N, Kdenlive's
// parallel processing; MLT 7.12 with a filter's threads=N even makes a new one for each
// frame), and each sees only some of the clip's frames. A particle born at any earlier frame
// samples the emitter as it was then, so every instance must see every frame: they share
// the kept frames and the frame clock of their clip.
//
// A clip is known by its frame size and its Settings text, which every instance of one filter
// shares, and by its frames' content: two clips with one size and Settings (two tracks with one
// preset) hand different pixels for the same time, so an instance whose frame disagrees with
// the one its clip holds for that time belongs to another clip. Each timeline marks the frames
// it was handed by time; a frame rendered again (hosts do) agrees with its mark.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "diagnostics.h"
#include "hostkit/effect.h"
#include "hostkit/frame_clock.h"
#include "hostkit/frame_history.h"

namespace vorlen::frei0r {

// What a timeline was handed at one time: a digest of the pixels and the instance that gave them.
struct FrameMark {
    uint64_t digest = 0;
    uint64_t instance = 0;
};

// How far back one instance's last render needed the clip's frames.
struct FramesNeeded {
    int64_t oldest = 0;
    uint64_t render = 0;  // the clip's render count at that render
};

struct Timeline {
    int32_t width = 0;
    int32_t height = 0;
    std::string settings;
    std::mutex mutex;                 // guards everything here but `history` (it has its own)
    std::condition_variable arrived;  // a frame was kept
    hostkit::FrameClock clock;
    double keyedRate = 0;          // the frame rate the kept frames are numbered at
    std::set<uint64_t> instances;  // the instances that rendered frames of it
    // By instance: the kept frames are trimmed to what every instance rendering lately needs (two
    // of one clip may have different lives; parallel workers lag each other by a frame or two).
    std::map<uint64_t, FramesNeeded> needs;
    uint64_t renders = 0;
    size_t waiting = 0;  // instances waiting for the times that fix the rate
    std::shared_ptr<hostkit::FrameHistory> history = std::make_shared<hostkit::FrameHistory>();
    std::map<double, FrameMark> marks;  // by the moment the frames were handed at (frameMoment)
    hostkit::Reports reports;           // the clip's instances report as one, to stderr
};

// One frame an instance was handed, as the clips are told apart by.
struct HandedFrame {
    double moment = 0;    // frameMoment
    uint64_t digest = 0;  // hostkit::frameDigest
    uint64_t instance = 0;
};

// The host's time, or for an update without a usable one the frame the instance counts to
// (`counted`), below 0 so that it meets no time.
double frameMoment(double time, int64_t counted);

// The clip `frame` belongs to, its mark recorded there: `current` when it is of this size and
// Settings and its frames agree with this one; else a timeline of them whose frame at that moment
// is this one, or not known with frames within 10 s of it (the one with frames nearest it); else a
// new one. A new one that
// `current` leaves for a Settings edit lends it its frames, so that editing Settings keeps the past.
std::shared_ptr<Timeline> joinTimeline(int32_t width, int32_t height, const std::string& settings,
                                       const std::shared_ptr<Timeline>& current, const HandedFrame& frame);

// How many strips of this size make one frame, as learned from a host that cuts frames into
// horizontal strips and hands them to one instance side by side (MLT's threads=N); 1 until seen.
int stripCount(int32_t width, int32_t stripHeight);
void learnStripCount(int32_t width, int32_t stripHeight, int count);

}  // namespace vorlen::frei0r
