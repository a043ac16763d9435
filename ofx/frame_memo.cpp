#include "frame_memo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/reference_host.h"
#include "hostkit/pixels.h"
#include "scene/memory_budget.h"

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

bool sameKind(const FrameMemo::Kept& k, uint64_t owner, uint64_t digest, const ImageView& image,
              int32_t width, int32_t height) {
    return k.owner == owner && k.digest == digest && k.width == width && k.height == height &&
           k.x1 == image.x1 && k.y1 == image.y1 && k.x2 == image.x2 && k.y2 == image.y2 &&
           k.premultiplied == image.premultiplied;
}

host::StillPixels world8Still(std::shared_ptr<const host::SealedPixels> world, int32_t width,
                              int32_t height) {
    host::StillPixels still;
    still.form = host::StillPixels::Form::World8;
    still.width = width, still.height = height;
    still.world = std::move(world);
    return still;
}

void dropOverBudget(FrameMemo& memo) {
    while (memo.bytes > memo.budget && !memo.kept.empty()) {
        memo.bytes -= memo.kept.back().world->size();
        memo.kept.pop_back();
    }
}

}  // namespace

size_t frameMemoBudget() {
    if (const char* mb = std::getenv("VORLEN_OFX_FRAME_CACHE_MB")) {
        char* end = nullptr;
        const double value = std::strtod(mb, &end);
        if (end != mb && *end == '\0' && value >= 0 && value <= 1 << 20)
            return static_cast<size_t>(value * (1 << 20));
    }
    return static_cast<size_t>(std::min<uint64_t>(host::kDefaultFrameCacheBytes, scene::memoryBudgetBytes()));
}

FrameMemo& sharedFrameMemo() {
    // Never destroyed: a host may unload the bundle while a render thread still ends.
    static FrameMemo* memo = new FrameMemo(frameMemoBudget());
    return *memo;
}

uint64_t newFrameOwner() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

void forgetFrames(FrameMemo& memo, uint64_t owner) {
    std::lock_guard lock(memo.mutex);
    for (auto it = memo.kept.begin(); it != memo.kept.end();)
        if (it->owner == owner) {
            memo.bytes -= it->world->size();
            it = memo.kept.erase(it);
        } else {
            ++it;
        }
}

host::StillPixels keptLayerWorld8(FrameMemo& memo, uint64_t owner, const ImageView& image, int32_t width,
                                  int32_t height) {
    const uint64_t digest = imageDigest(image);
    std::vector<std::shared_ptr<const host::SealedPixels>> candidates;
    {
        std::lock_guard lock(memo.mutex);
        for (const FrameMemo::Kept& k : memo.kept)
            if (sameKind(k, owner, digest, image, width, height)) candidates.push_back(k.world);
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
    memo.kept.push_front({owner, digest, width, height, image.x1, image.y1, image.x2, image.y2,
                          image.premultiplied, made.world});
    memo.bytes += made.world->size();
    dropOverBudget(memo);
    return made;
}

}  // namespace vorlen::ofx
