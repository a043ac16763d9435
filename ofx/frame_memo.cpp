#include "frame_memo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "host/reference_host.h"
#include "hostkit/pixels.h"
#include "scene/memory_budget.h"

namespace vorlen::ofx {
namespace {

// The rows of an image a label's guard digests: the first, one in every 64 after it, and the last.
constexpr int32_t kSampledRowStep = 64;

// The image's pixels within its bounds, every `step` rows from the first and the last (its rows'
// padding left out).
uint64_t imageDigest(const ImageView& image, int32_t step = 1) {
    // Four bytes a channel at most: a pixel is one to four words.
    const size_t words = static_cast<size_t>(std::max(image.x2 - image.x1, 0)) * (image.depth / 8);
    uint64_t digest = words;
    std::vector<uint32_t> row(words);
    const auto add = [&](int32_t y) {
        // Copied first: the host's rows need not be aligned for 32-bit reads.
        std::memcpy(
            row.data(),
            static_cast<const uint8_t*>(image.data) + static_cast<ptrdiff_t>(y - image.y1) * image.rowBytes,
            words * 4);
        digest = (digest ^ hostkit::frameDigest(row.data(), words)) * 0x100000001b3ull;
    };
    for (int32_t y = image.y1; y < image.y2; y += step) add(y);
    if (step > 1 && image.y2 > image.y1) add(image.y2 - 1);
    return digest;
}

bool sameKind(const FrameMemo::Kept& k, uint64_t owner, const ImageView& image, const LayerShape& shape) {
    return k.owner == owner && sameShape(k.shape, shape) && k.depth == image.depth && k.x1 == image.x1 &&
           k.y1 == image.y1 && k.x2 == image.x2 && k.y2 == image.y2 && k.premultiplied == image.premultiplied;
}

void makeNewest(FrameMemo& memo, std::list<FrameMemo::Kept>::iterator it) {
    memo.kept.splice(memo.kept.begin(), memo.kept, it);
}

std::list<FrameMemo::Kept>::iterator drop(FrameMemo& memo, std::list<FrameMemo::Kept>::iterator it) {
    memo.bytes -= it->world->size();
    return memo.kept.erase(it);
}

template <typename Which>
void dropWhere(FrameMemo& memo, Which which) {
    for (auto it = memo.kept.begin(); it != memo.kept.end();)
        it = which(*it) ? drop(memo, it) : std::next(it);
}

host::StillPixels keptStill(const FrameMemo::Kept& k) {
    host::StillPixels still = k.still;
    still.world = k.world;
    return still;
}

void dropOverBudget(FrameMemo& memo) {
    while (memo.bytes > memo.budget && !memo.kept.empty()) drop(memo, std::prev(memo.kept.end()));
}

host::StillPixels keep(FrameMemo& memo, FrameMemo::Kept kept, const ImageView& image, host::Host* threads) {
    host::StillPixels made = layerWorld(image, kept.shape, threads);
    kept.world = made.world;
    kept.still = made;
    kept.still.world.reset();
    std::lock_guard lock(memo.mutex);
    memo.bytes += kept.world->size();
    memo.kept.push_front(std::move(kept));
    dropOverBudget(memo);
    return made;
}

FrameMemo::Kept keptOf(uint64_t owner, const ImageView& image, const LayerShape& shape) {
    FrameMemo::Kept k;
    k.owner = owner;
    k.shape = shape;
    k.depth = image.depth;
    k.x1 = image.x1, k.y1 = image.y1, k.x2 = image.x2, k.y2 = image.y2;
    k.premultiplied = image.premultiplied;
    return k;
}

// Where a label stands: its clip and frame, without the host's identifier.
std::string_view placeOf(const std::string& label) {
    const size_t clipEnd = label.find('\n');
    return std::string_view(label).substr(0, label.find('\n', clipEnd + 1));
}

// The first of the owner's kept frames `which` picks whose every byte is the image's, then the
// newest, under `label` (the one it has where that is empty).
template <typename Which>
std::optional<host::StillPixels> provenFrame(FrameMemo& memo, uint64_t owner, const ImageView& image,
                                             const LayerShape& shape, const std::string& label, Which which) {
    std::vector<FrameMemo::Kept> candidates;
    {
        std::lock_guard lock(memo.mutex);
        for (const FrameMemo::Kept& k : memo.kept)
            if (which(k) && sameKind(k, owner, image, shape)) candidates.push_back(k);
    }
    for (const FrameMemo::Kept& k : candidates) {
        if (!isLayerWorld(image, shape, *k.world)) continue;
        std::lock_guard lock(memo.mutex);
        for (auto it = memo.kept.begin(); it != memo.kept.end(); ++it)
            if (it->world == k.world) {
                if (!label.empty()) it->label = label;
                makeNewest(memo, it);
                break;
            }
        return keptStill(k);
    }
    return std::nullopt;
}

// The kept frame at the image's place whose every byte is the image's, given the new label: the
// standard asks a host for a new label when the pixels change, not for the same label while they stay.
std::optional<host::StillPixels> relabelled(FrameMemo& memo, uint64_t owner, const ImageView& image,
                                            const LayerShape& shape, const std::string& label,
                                            uint64_t sampled) {
    return provenFrame(memo, owner, image, shape, label, [&](const FrameMemo::Kept& k) {
        return !k.label.empty() && k.digest == sampled && placeOf(k.label) == placeOf(label);
    });
}

// The host's label finds the frame; a digest of a few of the image's rows must match the one kept
// with it, so a host that labels other pixels with an old label is caught (and distrusted) unless
// its change misses all of those rows. Null when the label is not to be used.
std::optional<host::StillPixels> labelledLayerWorld(FrameMemo& memo, uint64_t owner, const ImageView& image,
                                                    const LayerShape& shape, const std::string& label,
                                                    host::Host* threads) {
    std::optional<FrameMemo::Kept> found;
    {
        std::lock_guard lock(memo.mutex);
        if (memo.distrusted.contains(owner)) return std::nullopt;
        for (auto it = memo.kept.begin(); it != memo.kept.end(); ++it)
            if (it->label == label && sameKind(*it, owner, image, shape)) {
                found = *it;
                makeNewest(memo, it);
                break;
            }
    }
    const uint64_t sampled = imageDigest(image, kSampledRowStep);
    if (found && found->digest == sampled) return keptStill(*found);
    if (found) {
        std::lock_guard lock(memo.mutex);
        memo.distrusted.insert(owner);
        dropWhere(memo, [&](const FrameMemo::Kept& k) { return k.owner == owner && !k.label.empty(); });
        return std::nullopt;
    }
    if (auto still = relabelled(memo, owner, image, shape, label, sampled)) return still;
    FrameMemo::Kept kept = keptOf(owner, image, shape);
    kept.label = label;
    kept.digest = sampled;
    return keep(memo, std::move(kept), image, threads);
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

std::string imageLabel(const std::string& clip, int64_t frame, const char* identifier) {
    if (!identifier || !*identifier) return {};
    return clip + '\n' + std::to_string(frame) + '\n' + identifier;
}

void keepNewest(FrameMemo& memo, uint64_t owner, size_t count) {
    std::lock_guard lock(memo.mutex);
    size_t seen = 0;
    dropWhere(memo, [&](const FrameMemo::Kept& k) { return k.owner == owner && ++seen > count; });
}

size_t nextFrameBytes(FrameMemo& memo, uint64_t owner, size_t count) {
    std::lock_guard lock(memo.mutex);
    size_t held = 0, bytes = 0;
    for (const FrameMemo::Kept& k : memo.kept) {
        if (k.owner != owner) continue;
        if (held++ == 0) bytes = k.world->size();
    }
    return held == 0 || held >= count || memo.bytes + bytes > memo.budget ? 0 : bytes;
}

void forgetFrames(FrameMemo& memo, uint64_t owner) {
    std::lock_guard lock(memo.mutex);
    memo.distrusted.erase(owner);
    dropWhere(memo, [&](const FrameMemo::Kept& k) { return k.owner == owner; });
}

host::StillPixels keptLayerWorld(FrameMemo& memo, uint64_t owner, const ImageView& image,
                                 const LayerShape& shape, const std::string& label, host::Host* threads) {
    if (!label.empty())
        if (auto still = labelledLayerWorld(memo, owner, image, shape, label, threads)) return *still;
    const uint64_t digest = imageDigest(image);
    if (auto still = provenFrame(memo, owner, image, shape, {}, [&](const FrameMemo::Kept& k) {
            return k.label.empty() && k.digest == digest;
        }))
        return *still;
    FrameMemo::Kept kept = keptOf(owner, image, shape);
    kept.digest = digest;
    return keep(memo, std::move(kept), image, threads);
}

}  // namespace vorlen::ofx
