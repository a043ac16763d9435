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

// One incoming frame as the host gave it: 8-bit straight colour, rows top first, held as the
// reference host holds an 8-bit still (World8 from copyToFrame; Levels8 converted once by the host).
using Rgba8Frame = host::StillPixels;
using FramePtr = std::shared_ptr<const Rgba8Frame>;

struct FrameHistory {
    std::mutex mutex;  // checkouts read it from the render while updates add to it
    std::map<int64_t, FramePtr> frames;
    // Each frame's pixels and any conversion of them the host keeps, once however many entries
    // hold the same frame (an unchanged source kept at every time).
    size_t bytesHeld = 0;
    std::map<const Rgba8Frame*, size_t> entriesOf;  // how many entries hold each frame
};

// `width` x `height` 8-bit straight RGBA pixels (rows top first, `rowBytes` apart) as a frame to
// keep, in one pass: already in the host's 8-bit world order (World8), so the host lends the
// frame's own pages to every 8-bit checkout. Released frames' pages are reused for later ones.
// Throws std::bad_alloc when the pages cannot be had.
FramePtr copyToFrame(const uint8_t* rows, size_t rowBytes, int32_t width, int32_t height);

// The same, with `*digest` set to frameDigest of the pixels in that pass (each band of rows digested
// while the copy has it in cache). The rows must be `width` pixels apart (no padding).
FramePtr copyToFrame(const uint8_t* rows, int32_t width, int32_t height, uint64_t* digest);

// Whether two 8-bit frames (Levels8 or World8) hold the same pixels in the same form.
bool samePixels(const Rgba8Frame& a, const Rgba8Frame& b);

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
