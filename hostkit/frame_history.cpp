#include "frame_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/sealed_pixels.h"
#include "pixels.h"

namespace vorlen::hostkit {
namespace {

// A kept frame costs its pixels and, once the effect has read it, the host's conversion of them;
// a World8 frame is lent as it is.
size_t heldBytes(const FramePtr& frame) {
    return frame->form == host::StillPixels::Form::World8 ? frame->bytes() : 2 * frame->bytes();
}

void hold(FrameHistory& history, const FramePtr& frame) {
    if (++history.entriesOf[frame.get()] == 1) history.bytesHeld += heldBytes(frame);
}

void letGo(FrameHistory& history, const FramePtr& frame) {
    const auto it = history.entriesOf.find(frame.get());
    if (--it->second > 0) return;
    history.entriesOf.erase(it);
    history.bytesHeld -= heldBytes(frame);
}

// Frames made ahead at most: the next one (a past only grows by a frame an update).
constexpr size_t kFramesAhead = 1;

// A history that dropped nothing and holds fewer frames than `oldestNeeded` to `keep` span gains
// its next frames too: their pages are made ahead, off the render path, within the cap. The pages
// mapped at once never exceed what the full history and the frame coming in hold.
void prepareNextFrames(const FrameHistory& history, int64_t oldestNeeded, size_t capBytes, int64_t keep) {
    if (history.frames.empty()) return;
    const FramePtr& newest = std::prev(history.frames.end())->second;
    if (newest->form != host::StillPixels::Form::World8 || !newest->world) return;
    const size_t bytes = newest->world->size();
    size_t ahead = 0;
    while (ahead < kFramesAhead && history.bytesHeld + (ahead + 1) * bytes <= capBytes &&
           oldestNeeded + static_cast<int64_t>(history.frames.size() + ahead) <= keep)
        ++ahead;
    host::preparePagesAhead(bytes, ahead);
}

// Rows converted (and digested) at a time: a band stays in cache between the two, and its pixels
// are a multiple of eight, as FrameDigester takes them.
constexpr int32_t kBandRows = 16;

FramePtr copyRows(const uint8_t* rows, size_t rowBytes, int32_t width, int32_t height,
                  FrameDigester* digester) {
    auto frame = std::make_shared<Rgba8Frame>();
    frame->form = host::StillPixels::Form::World8;
    frame->width = std::max(width, 0);
    frame->height = std::max(height, 0);
    const size_t row = static_cast<size_t>(frame->width) * 4;
    frame->world = std::make_shared<const host::SealedPixels>(row * frame->height, [&](uint8_t* bytes) {
        for (int32_t top = 0; top < frame->height; top += kBandRows) {
            const int32_t end = std::min(top + kBandRows, frame->height);
            for (int32_t y = top; y < end; ++y)
                host::rgbaRowToArgb(rows + rowBytes * static_cast<size_t>(y),
                                    bytes + row * static_cast<size_t>(y), frame->width);
            if (digester)
                digester->add(reinterpret_cast<const uint32_t*>(rows + rowBytes * static_cast<size_t>(top)),
                              static_cast<size_t>(frame->width) * static_cast<size_t>(end - top));
        }
    });
    return frame;
}

}  // namespace

FramePtr copyToFrame(const uint8_t* rows, size_t rowBytes, int32_t width, int32_t height) {
    return copyRows(rows, rowBytes, width, height, nullptr);
}

FramePtr copyToFrame(const uint8_t* rows, int32_t width, int32_t height, uint64_t* digest) {
    FrameDigester digester(static_cast<size_t>(std::max(width, 0)) *
                           static_cast<size_t>(std::max(height, 0)));
    FramePtr frame = copyRows(rows, static_cast<size_t>(std::max(width, 0)) * 4, width, height, &digester);
    *digest = digester.digest();
    return frame;
}

bool samePixels(const Rgba8Frame& a, const Rgba8Frame& b) {
    using Form = host::StillPixels::Form;
    if (a.form != b.form || a.width != b.width || a.height != b.height) return false;
    if (a.form == Form::Levels8) return a.levels == b.levels;
    if (a.form != Form::World8 || !a.world || !b.world || a.world->size() != b.world->size()) return false;
    return a.world->size() == 0 || std::memcmp(a.world->data(), b.world->data(), a.world->size()) == 0;
}

void keepFrame(FrameHistory& history, int64_t frame, FramePtr pixels) {
    std::lock_guard lock(history.mutex);
    hold(history, pixels);
    auto [it, added] = history.frames.try_emplace(frame, pixels);
    if (!added) {
        letGo(history, it->second);
        it->second = pixels;
    }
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
        letGo(history, it->second);
        return history.frames.erase(it);
    };
    const size_t before = history.frames.size();
    for (auto it = history.frames.begin(); it != history.frames.end() && it->first < oldestNeeded;)
        it = it->first == keep ? std::next(it) : drop(it);
    size_t cut = 0;
    for (auto it = history.frames.begin(); it != history.frames.end() && history.bytesHeld > capBytes;)
        it = it->first == keep ? std::next(it) : (++cut, drop(it));
    if (history.frames.size() == before) prepareNextFrames(history, oldestNeeded, capBytes, keep);
    return cut;
}

void rekeyFrames(FrameHistory& history, double factor) {
    std::lock_guard lock(history.mutex);
    std::map<int64_t, FramePtr> renumbered;
    for (auto& [frame, pixels] : history.frames) {
        FramePtr& slot = renumbered[static_cast<int64_t>(std::llround(static_cast<double>(frame) * factor))];
        if (slot) letGo(history, slot);
        slot = pixels;
    }
    history.frames = std::move(renumbered);
}

void clearHistory(FrameHistory& history) {
    std::lock_guard lock(history.mutex);
    history.frames.clear();
    history.entriesOf.clear();
    history.bytesHeld = 0;
}

}  // namespace vorlen::hostkit
