// The incoming frames the plug-in keeps for the effect's past-time checkouts: a particle
// born earlier samples the emitter layer as it was at its birth. Frames are kept from the
// oldest birth that can still be alive, within a memory cap; a time that is not held is
// served the nearest held frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/images.h"

namespace vorlen::hostkit {

// One incoming frame as the host gave it: 8-bit straight RGBA, rows top first, held as the reference
// host holds an 8-bit still (Levels8), so the host converts each kept frame once and lends it.
using Rgba8Frame = host::StillPixels;
using FramePtr = std::shared_ptr<const Rgba8Frame>;

struct FrameHistory {
    std::mutex mutex;  // checkouts read it from the render while updates add to it
    std::map<int64_t, FramePtr> frames;
    size_t bytesHeld = 0;  // each frame twice: its levels and the host's conversion of them
};

void keepFrame(FrameHistory& history, int64_t frame, FramePtr pixels);

// The held frame nearest to `frame` (the earlier one on a tie); null when none is held.
FramePtr nearestFrame(FrameHistory& history, int64_t frame);

// Drops frames before `oldestNeeded`, then the oldest ones until at most `capBytes` are
// held; `keep` (the frame being rendered) always stays. Returns how many frames the cap
// dropped that were still needed.
size_t trimHistory(FrameHistory& history, int64_t oldestNeeded, size_t capBytes, int64_t keep);

// Renumbers the kept frames by `factor` (a new frame rate over the old), the later frame
// winning where two meet.
void rekeyFrames(FrameHistory& history, double factor);

void clearHistory(FrameHistory& history);

}  // namespace vorlen::hostkit
