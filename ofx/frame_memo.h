// The 8-bit layer frames renders made of the host's images, kept by their content. A render
// re-simulates from the start, so it fetches again every past frame its births sample; a fetched
// image whose layer frame is kept is served that frame (a digest of the image finds it, a
// comparison of every byte of the frame it makes proves it), so a frame in sequence converts only
// what is new, and any change upstream shows at once. One memo serves every instance of the
// process within one budget in bytes, the least recently used frame of any instance going first:
// a project with many Vorlen nodes holds no more than one. Each frame is its instance's, dropped
// when the instance goes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "host/images.h"
#include "pixels.h"

namespace vorlen::ofx {

struct FrameMemo {
    struct Kept {
        uint64_t owner = 0;  // the instance's (newFrameOwner)
        uint64_t digest = 0;
        int32_t width = 0, height = 0;           // the layer's
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the image's bounds
        bool premultiplied = true;
        std::shared_ptr<const host::SealedPixels> world;
    };
    explicit FrameMemo(size_t budget) : budget(budget) {}
    std::mutex mutex;
    std::list<Kept> kept;  // the most recently used first
    size_t bytes = 0;
    const size_t budget;
};

// The process's memo, within frameMemoBudget().
FrameMemo& sharedFrameMemo();

// VORLEN_OFX_FRAME_CACHE_MB (MiB, fractions allowed) when set; else the command's default frame
// cache, within half the memory the process may use.
size_t frameMemoBudget();

// A number no other instance of the process has.
uint64_t newFrameOwner();

// layerWorld8 of the image, the kept frame when the owner has the same; then at most the memo's
// budget kept.
host::StillPixels keptLayerWorld8(FrameMemo& memo, uint64_t owner, const ImageView& image, int32_t width,
                                  int32_t height);

// Drops the owner's frames (a render still using one keeps it until it ends).
void forgetFrames(FrameMemo& memo, uint64_t owner);

}  // namespace vorlen::ofx
