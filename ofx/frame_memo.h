// The 8-bit layer frames an instance's renders made of the host's images, kept by their content. A
// render re-simulates from the start, so it fetches again every past frame its births sample; a
// fetched image whose layer frame is kept is served that frame (a digest of the image finds it, a
// comparison of every byte of the frame it makes proves it), so a frame in sequence converts only
// what is new, and any change upstream shows at once. Bounded in bytes, the least recently used
// frame going first.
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
        uint64_t digest = 0;
        int32_t width = 0, height = 0;           // the layer's
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the image's bounds
        bool premultiplied = true;
        std::shared_ptr<const host::SealedPixels> world;
    };
    std::mutex mutex;
    std::list<Kept> kept;  // the most recently used first
    size_t bytes = 0;
};

// layerWorld8 of the image, the kept frame when it is the same; then at most `budget` bytes kept.
host::StillPixels keptLayerWorld8(FrameMemo& memo, const ImageView& image, int32_t width, int32_t height,
                                  size_t budget);

}  // namespace vorlen::ofx
