/*
 * Holds a clip's frames in a map ordered by frame number, with a running byte total beside it.
 * Each function locks the history's mutex for its whole body, so the map and the total change
 * together. Frames are added or replaced, looked up by nearest number, and dropped lowest number
 * first.
 */
#include "frame_history.h"

namespace vorlen::frei0r {

void keepFrame(FrameHistory& history, int64_t frame, FramePtr pixels) {
    std::lock_guard lock(history.mutex);
    auto [it, added] = history.frames.try_emplace(frame, pixels);
    if (!added) {
        history.bytesHeld -= it->second->bytes.size();
        it->second = pixels;
    }
    history.bytesHeld += pixels->bytes.size();
}

FramePtr nearestFrame(FrameHistory& history, int64_t frame) {
    std::lock_guard lock(history.mutex);
    if (history.frames.empty()) return nullptr;
    auto after = history.frames.lower_bound(frame);
    if (after == history.frames.end()) return std::prev(after)->second;
    if (after->first == frame || after == history.frames.begin()) return after->second;
    auto before = std::prev(after);
    // A tie goes to the earlier frame: with 10 and 14 held, asking for 12 gives 10.
    return frame - before->first <= after->first - frame ? before->second : after->second;
}

void trimHistory(FrameHistory& history, int64_t oldestNeeded, size_t capBytes, int64_t keep) {
    std::lock_guard lock(history.mutex);
    auto drop = [&](std::map<int64_t, FramePtr>::iterator it) {
        history.bytesHeld -= it->second->bytes.size();
        return history.frames.erase(it);
    };
    for (auto it = history.frames.begin(); it != history.frames.end() && it->first < oldestNeeded;)
        it = it->first == keep ? std::next(it) : drop(it);
    // The frame numbered `keep` survives this pass too, so the total can end above `capBytes`.
    for (auto it = history.frames.begin(); it != history.frames.end() && history.bytesHeld > capBytes;)
        it = it->first == keep ? std::next(it) : drop(it);
}

void clearHistory(FrameHistory& history) {
    std::lock_guard lock(history.mutex);
    history.frames.clear();
    history.bytesHeld = 0;
}

}  // namespace vorlen::frei0r
