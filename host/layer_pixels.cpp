// Layer pixels in a command's depth and downsample: a still's one conversion and the kept
// conversions of fixed frames and of a source's frames (decoded only when asked for), lent
// read-only to every world that shows them, and a changing layer's frame converted for its one
// checkout.
#include <algorithm>
#include <cstring>
#include <future>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

enum class Sharing { Shared, Own };

ConvertedLayer convertImage(const Image& image, int32_t depth, Sharing sharing) {
    ConvertedLayer converted;
    if (image.empty()) return converted;
    converted.width = image.width;
    converted.height = image.height;
    const size_t size = static_cast<size_t>(image.width) * bytesPerPixel(depth) * image.height;
    const auto store = [&](uint8_t* bytes) {
        PF_LayerDef world{};
        world.data = bytes;
        world.width = image.width;
        world.height = image.height;
        world.rowbytes = image.width * bytesPerPixel(depth);
        storeImage(image, depth, world);
    };
    if (sharing == Sharing::Shared) {
        converted.shared = SealedPixels(size, store);
    } else {
        converted.own.resize(size);
        store(converted.own.data());
    }
    return converted;
}

bool fullSize(const CommandContext& ctx) {
    const auto whole = [](PF_RationalScale s) { return s.num > 0 && static_cast<A_u_long>(s.num) == s.den; };
    return whole(ctx.dsx) && whole(ctx.dsy);
}

bool sameScale(PF_RationalScale a, PF_RationalScale b) {
    return int64_t{a.num} * b.den == int64_t{b.num} * a.den;
}

// A World8 still at 8 bits and full size, and a World still at its depth and downsample, are
// already the world's bytes: lent as they are, with nothing to convert or keep.
bool lendsWorld(const StillPixels& still, const CommandContext& ctx) {
    if (still.form == StillPixels::Form::World)
        return still.worldDepth == ctx.depth && sameScale(still.worldDsx, ctx.dsx) &&
               sameScale(still.worldDsy, ctx.dsy);
    return still.form == StillPixels::Form::World8 && ctx.depth == 8 && fullSize(ctx);
}

ConvertedLayer lentWorld(const StillPixels& still) {
    ConvertedLayer lent;
    const bool scaled = still.form == StillPixels::Form::World;
    const int32_t width = scaled ? downsampledSize(still.width, still.worldDsx) : still.width;
    const int32_t height = scaled ? downsampledSize(still.height, still.worldDsy) : still.height;
    const size_t size = static_cast<size_t>(std::max(width, 0)) *
                        bytesPerPixel(scaled ? still.worldDepth : 8) * std::max(height, 0);
    if (width > 0 && height > 0 && still.world && still.world->data() && still.world->size() == size) {
        lent.width = width;
        lent.height = height;
        lent.lent = still.world;
    }
    return lent;
}

// Row by row, so a compactly held layer never exists as a whole image of floats.
ConvertedLayer convertStill(const StillPixels& still, const CommandContext& ctx) {
    if (lendsWorld(still, ctx)) return lentWorld(still);
    if (!fullSize(ctx))
        return convertImage(downsampleImage(expandStill(still), ctx.dsx, ctx.dsy), ctx.depth,
                            Sharing::Shared);
    ConvertedLayer converted;
    if (still.width <= 0 || still.height <= 0) return converted;
    converted.width = still.width;
    converted.height = still.height;
    const size_t rowBytes = static_cast<size_t>(still.width) * bytesPerPixel(ctx.depth);
    // In bands of rows on the render threads: a large still's conversion (and the first touch of
    // its pages) is most of a one-frame render's set-up.
    constexpr int32_t kBandRows = 32;
    const int32_t bands = (still.height + kBandRows - 1) / kBandRows;
    // Every row of a uniform still (a solid) is the same: one row is converted, the others copied.
    std::vector<uint8_t> uniformRow;
    if (still.form == StillPixels::Form::Uniform) {
        std::vector<Rgba> row(static_cast<size_t>(still.width));
        stillRow(still, 0, row.data());
        uniformRow.resize(rowBytes);
        storeRow(row.data(), still.width, ctx.depth, uniformRow.data());
    }
    converted.shared = SealedPixels(rowBytes * still.height, [&](uint8_t* bytes) {
        forEachOnPool(ctx.host ? ctx.host->renderThreads.get() : nullptr, bands, [&](int32_t band) {
            const int32_t end = std::min(still.height, (band + 1) * kBandRows);
            if (!uniformRow.empty()) {
                for (int32_t y = band * kBandRows; y < end; ++y)
                    std::memcpy(bytes + rowBytes * y, uniformRow.data(), rowBytes);
                return;
            }
            if (still.form == StillPixels::Form::Levels8) {
                for (int32_t y = band * kBandRows; y < end; ++y)
                    storeLevelsRow(&still.levels[static_cast<size_t>(y) * still.width * 4], still.width,
                                   ctx.depth, bytes + rowBytes * y);
                return;
            }
            std::vector<Rgba> row(static_cast<size_t>(still.width));
            for (int32_t y = band * kBandRows; y < end; ++y) {
                stillRow(still, y, row.data());
                storeRow(row.data(), still.width, ctx.depth, bytes + rowBytes * y);
            }
        });
    });
    return converted;
}

std::shared_ptr<const ConvertedLayer> cachedStill(CommandContext& ctx,
                                                  const std::shared_ptr<const StillPixels>& still) {
    if (lendsWorld(*still, ctx)) return std::make_shared<const ConvertedLayer>(lentWorld(*still));
    Host& host = *ctx.host;
    const StillKey key{still.get(), ctx.depth, ctx.dsx.num, ctx.dsx.den, ctx.dsy.num, ctx.dsy.den};
    std::lock_guard lock(host.stillMutex);
    const auto found = host.stills.find(key);
    if (found != host.stills.end() && found->second.source.lock() == still) return found->second.pixels;
    std::erase_if(host.stills, [](const auto& entry) { return entry.second.source.expired(); });
    auto converted = std::make_shared<const ConvertedLayer>(convertStill(*still, ctx));
    host.stills[key] = StillConversion{still, converted};
    return converted;
}

ConvertedLayer convertFrame(const CommandContext& ctx, const Layer& layer, A_long time, A_u_long scale,
                            Sharing sharing) {
    Image image = layer.pixels(time, scale);
    if (!image.empty() && !fullSize(ctx)) image = downsampleImage(image, ctx.dsx, ctx.dsy);
    return convertImage(image, ctx.depth, sharing);
}

void dropFrame(FrameCache& cache, std::map<FrameKey, KeptFrame>::iterator entry) {
    cache.bytes -= entry->second.bytes;
    cache.uses.erase(entry->second.use);
    cache.frames.erase(entry);
}

// Drops frames of layers that are gone once as many frames were added as the last sweep kept (so
// at a constant cost per frame added), then the least recently used while the cache is over its size.
void trimFrames(FrameCache& cache) {
    if (++cache.insertsSinceSweep > cache.keptAtSweep) {
        cache.insertsSinceSweep = 0;
        for (auto it = cache.frames.begin(); it != cache.frames.end();) {
            const auto next = std::next(it);
            if (it->second.bytes > 0 && it->second.source.expired()) dropFrame(cache, it);
            it = next;
        }
        cache.keptAtSweep = cache.frames.size();
    }
    while (cache.bytes > cache.budget) {
        const auto oldest = cache.frames.find(cache.uses.front());
        if (oldest->second.bytes == 0) break;  // still being converted: it is dropped later
        dropFrame(cache, oldest);
    }
}

// What a kept frame holds alive: its conversion, or the pages it lends as they are (a source's
// own, which live on in the cache after the source lets them go).
size_t keptBytes(const ConvertedLayer& converted) {
    return std::max<size_t>(
        converted.shared.size() + converted.own.size() + (converted.lent ? converted.lent->size() : 0), 1);
}

// A frame of a layer whose frames are fixed, or of a source: converted once and kept for later
// commands. `owner` is what the frames belong to; `convert` makes the frame at `position`.
template <typename Convert>
std::shared_ptr<const ConvertedLayer> keptFrame(CommandContext& ctx, const std::shared_ptr<const void>& owner,
                                                double position, const Convert& convert) {
    FrameCache& cache = ctx.host->movingFrames;
    const FrameKey key{owner.get(), position, ctx.depth, ctx.dsx.num, ctx.dsx.den, ctx.dsy.num, ctx.dsy.den};
    std::promise<std::shared_ptr<const ConvertedLayer>> promise;
    uint64_t ticket = 0;
    {
        std::unique_lock lock(cache.mutex);
        const auto found = cache.frames.find(key);
        if (found != cache.frames.end() && found->second.source.lock() == owner) {
            cache.uses.splice(cache.uses.end(), cache.uses, found->second.use);
            const auto pixels = found->second.pixels;
            lock.unlock();
            return pixels.get();  // waits while another thread converts it
        }
        if (found != cache.frames.end()) dropFrame(cache, found);  // an old layer's, at a reused address
        ticket = ++cache.tickets;
        cache.uses.push_back(key);
        cache.frames[key] =
            KeptFrame{owner, promise.get_future().share(), 0, ticket, std::prev(cache.uses.end())};
    }
    try {
        auto converted = std::make_shared<const ConvertedLayer>(convert());
        promise.set_value(converted);
        std::lock_guard lock(cache.mutex);
        const auto entry = cache.frames.find(key);
        if (entry != cache.frames.end() && entry->second.ticket == ticket) {
            entry->second.bytes = keptBytes(*converted);
            cache.bytes += entry->second.bytes;
        }
        trimFrames(cache);
        return converted;
    } catch (...) {
        // Waiters get the failure too; the next asker tries again.
        promise.set_exception(std::current_exception());
        std::lock_guard lock(cache.mutex);
        const auto entry = cache.frames.find(key);
        if (entry != cache.frames.end() && entry->second.ticket == ticket) dropFrame(cache, entry);
        throw;
    }
}

std::shared_ptr<const ConvertedLayer> fixedFrame(CommandContext& ctx, const Layer& layer, A_long time,
                                                 A_u_long scale) {
    const double seconds = scale > 0 ? static_cast<double>(time) / scale : 0.0;
    return keptFrame(ctx, layer.fixedFrames, seconds,
                     [&] { return convertFrame(ctx, layer, time, scale, Sharing::Shared); });
}

// The source's frame at a time: decoded and converted once, as the still it is, then kept.
std::shared_ptr<const ConvertedLayer> sourceFrame(CommandContext& ctx, const Layer& layer, A_long time,
                                                  A_u_long scale) {
    const FrameSource& source = *layer.source;
    const int64_t index = source.frameAt(time, scale);
    if (index < 0) return std::make_shared<const ConvertedLayer>();
    return keptFrame(ctx, layer.source, static_cast<double>(index),
                     [&] { return convertStill(source.decode(index), ctx); });
}

}  // namespace

std::shared_ptr<const ConvertedLayer> convertLayer(CommandContext& ctx, const Layer& layer, A_long time,
                                                   A_u_long scale) {
    if (layer.still && layer.stillPixels) return cachedStill(ctx, layer.stillPixels);
    if (layer.heldFrame) {
        const std::shared_ptr<const StillPixels> held = layer.heldFrame(time, scale);
        return held ? cachedStill(ctx, held) : std::make_shared<const ConvertedLayer>();
    }
    if (layer.source) return sourceFrame(ctx, layer, time, scale);
    if (layer.fixedFrames) return fixedFrame(ctx, layer, time, scale);
    return std::make_shared<const ConvertedLayer>(convertFrame(ctx, layer, time, scale, Sharing::Own));
}

}  // namespace vorlen::host

namespace vorlen::host {

void setFrameCacheBytes(Host& host, uint64_t bytes) {
    std::lock_guard lock(host.movingFrames.mutex);
    host.movingFrames.budget = bytes;
}

uint64_t frameCacheBytes(const Host& host) { return host.movingFrames.budget; }

}  // namespace vorlen::host
