#include "timeline.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace vorlen::frei0r {
namespace {

// Timelines no instance holds are kept a while, for a host that destroys its instances and
// makes new ones between frames.
constexpr size_t kIdleKept = 4;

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

void copyFrames(hostkit::FrameHistory& from, hostkit::FrameHistory& to) {
    std::scoped_lock lock(from.mutex, to.mutex);
    to.frames = from.frames;
    to.bytesHeld = from.bytesHeld;
}

}  // namespace

std::shared_ptr<Timeline> joinTimeline(int32_t width, int32_t height, const std::string& settings,
                                       const std::shared_ptr<Timeline>& previous) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::shared_ptr<Timeline> found;
    std::erase_if(r.live, [](const std::weak_ptr<Timeline>& t) { return t.expired(); });
    for (const std::weak_ptr<Timeline>& weak : r.live) {
        std::shared_ptr<Timeline> t = weak.lock();
        if (t && t->width == width && t->height == height && t->settings == settings) found = t;
    }
    if (!found) {
        found = std::make_shared<Timeline>();
        found->width = width;
        found->height = height;
        found->settings = settings;
        found->reports.sink = writeLine;
        if (previous && previous->width == width && previous->height == height) {
            copyFrames(*previous->history, *found->history);
            std::lock_guard clockLock(previous->mutex);
            found->clock = previous->clock;
        }
        r.live.push_back(found);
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
    known = std::max(known, count);
}

}  // namespace vorlen::frei0r
