#include "frame_memo.h"

#include <cstring>
#include <vector>

#include "hostkit/pixels.h"

namespace vorlen::ofx {
namespace {

// The image's pixels within its bounds, row by row (its rows' padding left out).
uint64_t imageDigest(const ImageView& image) {
    const size_t pixels = static_cast<size_t>(std::max(image.x2 - image.x1, 0));
    uint64_t digest = pixels;
    std::vector<uint32_t> row(pixels);
    for (int32_t y = image.y1; y < image.y2; ++y) {
        // Copied first: the host's rows need not be aligned for 32-bit reads.
        std::memcpy(
            row.data(),
            static_cast<const uint8_t*>(image.data) + static_cast<ptrdiff_t>(y - image.y1) * image.rowBytes,
            pixels * 4);
        digest = (digest ^ hostkit::frameDigest(row.data(), pixels)) * 0x100000001b3ull;
    }
    return digest;
}

bool sameKind(const FrameMemo::Kept& k, uint64_t digest, const ImageView& image, int32_t width,
              int32_t height) {
    return k.digest == digest && k.width == width && k.height == height && k.x1 == image.x1 &&
           k.y1 == image.y1 && k.x2 == image.x2 && k.y2 == image.y2 && k.premultiplied == image.premultiplied;
}

host::StillPixels world8Still(std::shared_ptr<const host::SealedPixels> world, int32_t width,
                              int32_t height) {
    host::StillPixels still;
    still.form = host::StillPixels::Form::World8;
    still.width = width, still.height = height;
    still.world = std::move(world);
    return still;
}

}  // namespace

host::StillPixels keptLayerWorld8(FrameMemo& memo, const ImageView& image, int32_t width, int32_t height,
                                  size_t budget) {
    const uint64_t digest = imageDigest(image);
    std::vector<std::shared_ptr<const host::SealedPixels>> candidates;
    {
        std::lock_guard lock(memo.mutex);
        for (const FrameMemo::Kept& k : memo.kept)
            if (sameKind(k, digest, image, width, height)) candidates.push_back(k.world);
    }
    for (const auto& world : candidates) {
        if (!isLayerWorld8(image, width, height, *world)) continue;
        std::lock_guard lock(memo.mutex);
        for (auto it = memo.kept.begin(); it != memo.kept.end(); ++it)
            if (it->world == world) {
                memo.kept.splice(memo.kept.begin(), memo.kept, it);
                break;
            }
        return world8Still(world, width, height);
    }
    host::StillPixels made = layerWorld8(image, width, height);
    std::lock_guard lock(memo.mutex);
    memo.kept.push_front(
        {digest, width, height, image.x1, image.y1, image.x2, image.y2, image.premultiplied, made.world});
    memo.bytes += made.world->size();
    while (memo.bytes > budget && !memo.kept.empty()) {
        memo.bytes -= memo.kept.back().world->size();
        memo.kept.pop_back();
    }
    return made;
}

}  // namespace vorlen::ofx
