// The layer frames renders made of the host's images (as their checkouts take them), kept by what
// names them or by their content. A render re-simulates from the start, so it fetches again every
// past frame its births sample; a fetched image whose layer frame is kept is served that frame, so
// a frame in sequence converts only what is new, and any change upstream shows at once.
//
// Where the host labels its images (kOfxImagePropUniqueIdentifier, which it must change when an
// image's pixels change), the label, with the instance, clip, frame and the image's bounds and kind,
// finds the kept frame, and a digest of a few of the image's rows guards it: a host found labelling
// other pixels with an old label is not trusted again (for that instance) and its images go the
// content's way. A new label at a kept frame's place takes that frame where every byte is the same. Without a
// label, a digest of the image finds the kept frame and a comparison of every byte of the frame it makes
// proves it.
//
// One memo serves every instance of the process within one budget in bytes, the least recently
// used frame of any instance going first: a project with many Vorlen nodes holds no more than one.
// Each frame is its instance's, dropped when the instance goes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/images.h"
#include "pixels.h"

namespace vorlen::ofx {

struct FrameMemo {
    struct Kept {
        uint64_t owner = 0;   // the instance's (newFrameOwner)
        std::string label;    // the host's name for the image; empty: kept by its digest
        uint64_t digest = 0;  // where the label is empty
        LayerShape shape;
        int32_t depth = 8;                       // the image's
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the image's bounds
        bool premultiplied = true;
        std::shared_ptr<const host::SealedPixels> world;
        host::StillPixels still;  // what the frame is (its world aside)
    };
    explicit FrameMemo(size_t budget) : budget(budget) {}
    std::mutex mutex;
    std::list<Kept> kept;  // the most recently used first
    size_t bytes = 0;
    const size_t budget;
    std::set<uint64_t> distrusted;  // owners whose host labelled other pixels with an old label
};

// The process's memo, within frameMemoBudget().
FrameMemo& sharedFrameMemo();

// VORLEN_OFX_FRAME_CACHE_MB (MiB, fractions allowed) when set; else the command's default frame
// cache, within half the memory the process may use.
size_t frameMemoBudget();

// A number no other instance of the process has.
uint64_t newFrameOwner();

// What names a fetched image for the memo: the clip and frame it is of (its place) and the host's
// identifier for it, a line each; empty where the host gives no identifier (or an empty one).
std::string imageLabel(const std::string& clip, int64_t frame, const char* identifier);

// layerWorld of the image, the kept frame when the owner has the same; then at most the memo's
// budget kept.
// A frame is made on the render threads `threads` lends, where it is given.
host::StillPixels keptLayerWorld(FrameMemo& memo, uint64_t owner, const ImageView& image,
                                 const LayerShape& shape, const std::string& label = {},
                                 host::Host* threads = nullptr);

// Keeps the owner's `count` most recently used frames and drops the rest: a render in sequence needs
// again little more than the frames the last one fetched, so the rest go and their pages serve the
// frames that come.
void keepNewest(FrameMemo& memo, uint64_t owner, size_t count);

// The bytes of the frame the owner's next render in sequence adds, where it keeps fewer than `count`
// frames (a past that still grows) and the budget has room for one more: the size of its newest
// frame. Zero where the next render makes none.
size_t nextFrameBytes(FrameMemo& memo, uint64_t owner, size_t count);

// Drops the owner's frames (a render still using one keeps it until it ends).
void forgetFrames(FrameMemo& memo, uint64_t owner);

}  // namespace vorlen::ofx
