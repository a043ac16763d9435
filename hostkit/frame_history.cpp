/*
 * Holds past frames in a map ordered by frame number and answers a request for a number with the
 * closest frame held. Each function given a history locks its mutex for its whole run, so none of
 * them may call another. bytesHeld is adjusted at every insertion, replacement and removal,
 * because trimHistory compares that running sum with the cap.
 */
#include "frame_history.h"

#include <cmath>

namespace vorlen::hostkit {
namespace {

// A kept frame costs its levels and, once the effect has read it, the host's conversion of them.
size_t heldBytes(const FramePtr& frame) { return 2 * frame->levels.size(); }

}  // namespace

void keepFrame(FrameHistory& history, int64_t frame, FramePtr pixels) {
    std::lock_guard lock(history.mutex);
    auto [it, added] = history.frames.try_emplace(frame, pixels);
    if (!added) {
        // try_emplace leaves an existing entry alone, so the old frame's bytes come off the sum
        // before it is replaced.
        history.bytesHeld -= heldBytes(it->second);
        it->second = pixels;
    }
    history.bytesHeld += heldBytes(pixels);
}

FramePtr nearestFrame(FrameHistory& history, int64_t frame) {
    std::lock_guard lock(history.mutex);
    if (history.frames.empty()) return nullptr;
    auto after = history.frames.lower_bound(frame);
    if (after == history.frames.end()) return std::prev(after)->second;
    if (after->first == frame || after == history.frames.begin()) return after->second;
    auto before = std::prev(after);
    // With 10 and 14 held, 12 is two away from both and gets 10, while 13 gets 14.
    return frame - before->first <= after->first - frame ? before->second : after->second;
}

size_t trimHistory(FrameHistory& history, int64_t oldestNeeded, size_t capBytes, int64_t keep) {
    std::lock_guard lock(history.mutex);
    auto drop = [&](std::map<int64_t, FramePtr>::iterator it) {
        history.bytesHeld -= heldBytes(it->second);
        return history.frames.erase(it);
    };
    for (auto it = history.frames.begin(); it != history.frames.end() && it->first < oldestNeeded;)
        it = it->first == keep ? std::next(it) : drop(it);
    size_t cut = 0;
    // Ends with bytesHeld still above the cap when only `keep` is left.
    for (auto it = history.frames.begin(); it != history.frames.end() && history.bytesHeld > capBytes;)
        it = it->first == keep ? std::next(it) : (++cut, drop(it));
    return cut;
}

void rekeyFrames(FrameHistory& history, double factor) {
    std::lock_guard lock(history.mutex);
    std::map<int64_t, FramePtr> renumbered;
    size_t bytes = 0;
    for (auto& [frame, pixels] : history.frames) {
        // With a factor of 0.5, frames 3 and 4 both become 2 (1.5 rounds up), and 4 wins because
        // the map is walked in ascending order.
        FramePtr& slot = renumbered[static_cast<int64_t>(std::llround(static_cast<double>(frame) * factor))];
        if (slot) bytes -= heldBytes(slot);
        slot = pixels;
        bytes += heldBytes(pixels);
    }
    history.frames = std::move(renumbered);
    history.bytesHeld = bytes;
}

void clearHistory(FrameHistory& history) {
    std::lock_guard lock(history.mutex);
    history.frames.clear();
    history.bytesHeld = 0;
}

}  // namespace vorlen::hostkit
