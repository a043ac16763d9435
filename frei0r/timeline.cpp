#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

namespace vorlen::frei0r {
namespace {

// Timelines no instance holds are kept a while, for a host that destroys its instances and
// makes new ones between frames.
constexpr size_t kIdleKept = 4;

// The weak pointers in live only find timelines; instances and recent are what keep them alive.
// One that has left recent goes away with its last instance.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Timeline>> live;
    std::vector<std::shared_ptr<Timeline>> recent;  // most recent last
    std::map<std::pair<int32_t, int32_t>, int> strips;
};

// Never destroyed: hosts exit without f0r_deinit, and instances may outlive statics.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// How near a clip's frames a frame of unknown content must lie to be taken for one of its frames.
constexpr double kNearSeconds = 10;
// Marks kept per timeline: enough to tell two clips apart for minutes of frames, small.
constexpr size_t kMarksKept = 4096;

// How a frame fits a timeline: of another clip (its mark there has other pixels from another
// instance), not known there, or the same frame again (or the same instance's, its source changed).
enum class Fit { Other, Unknown, Same };

Fit fitOf(const Timeline& t, const HandedFrame& frame) {
    auto it = t.marks.find(frame.moment);
    if (it == t.marks.end()) return Fit::Unknown;
    return it->second.digest == frame.digest || it->second.instance == frame.instance ? Fit::Same
                                                                                      : Fit::Other;
}

// How far `moment` lies from the nearest frame the timeline was handed.
double distanceToMarks(const Timeline& t, double moment) {
    auto after = t.marks.lower_bound(moment);
    double distance = INFINITY;
    if (after != t.marks.end()) distance = after->first - moment;
    if (after != t.marks.begin()) distance = std::min(distance, moment - std::prev(after)->first);
    return distance;
}

void mark(Timeline& t, const HandedFrame& frame) {
    t.marks[frame.moment] = {frame.digest, frame.instance};
    while (t.marks.size() > kMarksKept) t.marks.erase(t.marks.begin());
}

void copyFrames(hostkit::FrameHistory& from, hostkit::FrameHistory& to) {
    std::scoped_lock lock(from.mutex, to.mutex);
    to.frames = from.frames;
    to.bytesHeld = from.bytesHeld;
    to.entriesOf = from.entriesOf;
}

}  // namespace

double frameMoment(double time, int64_t counted) {
    return hostkit::usableTime(time) ? time : -1.0 - static_cast<double>(counted);
}

std::shared_ptr<Timeline> joinTimeline(int32_t width, int32_t height, const std::string& settings,
                                       const std::shared_ptr<Timeline>& current, const HandedFrame& frame) {
    const bool sameKind =
        current && current->width == width && current->height == height && current->settings == settings;
    if (sameKind) {
        std::lock_guard lock(current->mutex);
        if (fitOf(*current, frame) != Fit::Other) {
            mark(*current, frame);
            return current;
        }
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.live, [](const std::weak_ptr<Timeline>& t) { return t.expired(); });
    std::shared_ptr<Timeline> found;
    Fit foundFit = Fit::Other;
    double foundDistance = INFINITY;
    for (const std::weak_ptr<Timeline>& weak : r.live) {
        std::shared_ptr<Timeline> t = weak.lock();
        if (!t || t == current || t->width != width || t->height != height || t->settings != settings)
            continue;
        std::lock_guard timelineLock(t->mutex);
        const Fit fit = fitOf(*t, frame);
        const double distance = distanceToMarks(*t, frame.moment);
        if (fit == Fit::Other || fit < foundFit || (fit == foundFit && distance >= foundDistance)) continue;
        // A frame far from every frame a clip was handed is of another clip (one that starts
        // while the other runs on): parallel workers of one clip hand neighbouring frames.
        if (fit == Fit::Unknown && frame.moment >= 0 && distance * t->clock.unit > kNearSeconds) continue;
        found = t;
        foundFit = fit;
        foundDistance = distance;
    }
    if (!found) {
        found = std::make_shared<Timeline>();
        found->width = width;
        found->height = height;
        found->settings = settings;
        found->reports.sink = writeLine;
        // A Settings edit keeps the past; another clip's past is not this one's.
        if (current && !sameKind && current->width == width && current->height == height) {
            copyFrames(*current->history, *found->history);
            std::lock_guard clockLock(current->mutex);
            found->clock = current->clock;
            found->marks = current->marks;
        }
        r.live.push_back(found);
    }
    {
        std::lock_guard timelineLock(found->mutex);
        mark(*found, frame);
    }
    std::erase(r.recent, found);
    r.recent.push_back(found);
    if (r.recent.size() > kIdleKept) r.recent.erase(r.recent.begin());
    return found;
}

int stripCount(int32_t width, int32_t stripHeight) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.strips.find({width, stripHeight});
    return it == r.strips.end() ? 1 : it->second;
}

void learnStripCount(int32_t width, int32_t stripHeight, int count) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    int& known = r.strips[{width, stripHeight}];
    // A new entry starts at 0, and the count only grows: after 4, learning 2 leaves 4.
    known = std::max(known, count);
}

}  // namespace vorlen::frei0r
