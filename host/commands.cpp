// Sending commands: in_data and out_data as the host builds them, the params
// array at a frame, renders (plain and with capture), events and any other command.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "host/host_state.h"
#include "host/sealed_pixels.h"

namespace vorlen::host {
namespace {

// Set through CurrentHostScope while the host calls the module, so callbacks that receive no
// effect_ref can find their host on the same thread.
thread_local Host* tCurrentHost = nullptr;

std::mutex liveMutex;
// A static inside a function is built on first use, so a host can register before this file's
// globals are initialized. Callers hold liveMutex.
std::set<Host*>& liveHosts() {
    static std::set<Host*> hosts;
    return hosts;
}

constexpr A_long kAfterEffects = kAfterEffectsApplId;

// The params array of one command: definitions filled with values at a frame,
// layer pixels in the context's format, and arbitrary data as copies the host disposes.
struct ParamsArray {
    std::vector<PF_ParamDef> defs;
    // Points into defs, so defs must not grow or be reassigned while these are in use.
    std::vector<PF_ParamDef*> pointers;
    // The parameter id is kept with each handle because disposeArb needs both.
    std::vector<std::pair<int32_t, PF_Handle>> arbCopies;

    // Fills slot 0 with the effect's own layer and each later slot with the parameter of that id.
    // A layer that cannot be converted does not stop the build: layerWorld records the failure in
    // the context and leaves that world empty.
    void build(Host& host, CommandContext& ctx) {
        const size_t n = host.definitions.size() + 1;
        defs.assign(n, PF_ParamDef{});
        defs[0].param_type = PF_Param_LAYER;
        defs[0].u.ld = layerWorld(ctx, host.comp.effectLayerId, ctx.time, host.comp.timeScale, true);
        for (int32_t id = 1; id < static_cast<int32_t>(n); ++id) {
            PF_ParamDef& d = defs[static_cast<size_t>(id)];
            d = scalarParamAt(host, id, ctx.frame);
            if (d.param_type == PF_Param_LAYER) {
                const A_long dephault = d.u.ld.dephault;
                d.u.ld = layerWorld(ctx, layerIdAt(host, id, ctx.frame), ctx.time, host.comp.timeScale, true);
                d.u.ld.dephault = dephault;
            } else if (d.param_type == PF_Param_ARBITRARY_DATA) {
                d.u.arb_d.value = arbCopyAt(host, id, ctx.frame);
                if (d.u.arb_d.value) arbCopies.emplace_back(id, d.u.arb_d.value);
            }
        }
        // Taken only once defs has its final size, since a reallocation would leave these pointers
        // dangling.
        pointers.clear();
        for (PF_ParamDef& d : defs) pointers.push_back(&d);
    }

    // No destructor does this, so each command calls it once the module is done with the params.
    // Clearing the list makes a second call harmless.
    void release(Host& host) {
        for (const auto& [id, h] : arbCopies) disposeArb(host, id, h);
        arbCopies.clear();
    }
};

// After the command's clean-up: a layer frame that could not be had fails the command.
void rethrowLayerFailure(CommandContext& ctx) {
    std::exception_ptr failure;
    {
        std::lock_guard lock(ctx.mutex);
        // layerWorld writes this field under the same mutex. The copy lets the throw happen after
        // the lock is released.
        failure = ctx.layerFailure;
    }
    if (failure) std::rethrow_exception(failure);
}

A_long roundToTick(double ticks) {
    // llround has no meaningful result for NaN or infinity, so those become tick 0.
    if (!std::isfinite(ticks)) return 0;
    return static_cast<A_long>(std::clamp(std::llround(ticks), -2147483647LL, 2147483647LL));
}

void prepareContext(Host& host, CommandContext& ctx, double frame, int32_t depth, PF_RationalScale dsx,
                    PF_RationalScale dsy) {
    ctx.host = &host;
    // The time is rounded to whole ticks while ctx.frame stays exact: with a timeStep of 100,
    // frame 2.503 gives tick 250, yet parameter values are still read at 2.503.
    ctx.time = ticksOfFrame(host.comp, frame);
    ctx.frame = frame;
    // Any depth other than 16 or 32 falls back to 8, so a request for 12 runs as 8-bit.
    ctx.depth = depth == 16 || depth == 32 ? depth : 8;
    ctx.dsx = dsx;
    ctx.dsy = dsy;
}

// An output world of the command's depth at the downsampled size; the pixel
// area is cleared and row padding filled with a pattern the module must not touch.
constexpr uint8_t kPaddingByte = 0xA5;
// Spare output buffers a host keeps: renders at once each hold their own, and a front end renders
// one frame at a time.
constexpr size_t kSpareOutputs = 2;

// A spare buffer that holds `bytes` without wasting more than as much again; empty when none does.
std::vector<uint8_t> takeSpareOutput(Host& host, size_t bytes) {
    std::lock_guard lock(host.outputMutex);
    auto& spares = host.spareOutputs;
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        if (it->capacity() < bytes || it->capacity() / 2 > bytes) continue;
        std::vector<uint8_t> buffer = std::move(*it);
        spares.erase(it);
        return buffer;
    }
    return {};
}

PF_EffectWorld makeOutput(Host& host, const CommandContext& ctx, int32_t padding, bool clear,
                          std::vector<uint8_t>& buffer) {
    int32_t w = 0, h = 0;
    outputSize(host, ctx.dsx, ctx.dsy, w, h);
    PF_EffectWorld world{};
    world.width = w;
    world.height = h;
    world.rowbytes = w * bytesPerPixel(ctx.depth) + std::max(padding, 0);
    const size_t bytes = static_cast<size_t>(world.rowbytes) * h + 1;
    const size_t used = static_cast<size_t>(w) * bytesPerPixel(ctx.depth);
    buffer = takeSpareOutput(host, bytes);
    if (buffer.capacity() >= bytes) {
        // Pages already in place: only what the module must find cleared is cleared.
        buffer.resize(bytes);
        if (clear)
            for (int32_t y = 0; y < h; ++y)
                std::memset(buffer.data() + static_cast<size_t>(y) * world.rowbytes, 0, used);
    } else {
        buffer.clear();
        buffer.reserve(bytes);
        preferLargePages(buffer.data(), buffer.capacity());
        populatePagesOnPool(host.renderThreads.get(), buffer.data(), buffer.capacity());
        buffer.assign(bytes, 0);
    }
    for (int32_t y = 0; y < h; ++y)
        std::fill_n(
            buffer.begin() + static_cast<ptrdiff_t>(y) * world.rowbytes + static_cast<ptrdiff_t>(used),
            std::max(padding, 0), kPaddingByte);
    world.data = buffer.data();
    world.platform_ref = const_cast<void*>(formatTag(ctx.depth));
    world.world_flags = PF_WorldFlag_WRITEABLE | (ctx.depth > 8 ? PF_WorldFlag_DEEP : 0);
    world.extent_hint = PF_Rect{0, 0, w, h};
    world.pix_aspect_ratio = PF_RationalScale{1, 1};
    return world;
}

// Checks the bytes after the last pixel of each row against the pattern makeOutput wrote. Without
// padding the inner loop has nothing to visit and the answer is true. It needs the buffer in
// place, so render calls it before moving the bytes out.
bool paddingIntact(const PF_EffectWorld& world, int32_t depth, const std::vector<uint8_t>& buffer) {
    const int32_t used = world.width * bytesPerPixel(depth);
    for (int32_t y = 0; y < world.height; ++y)
        for (A_long x = used; x < world.rowbytes; ++x)
            if (buffer[static_cast<size_t>(y) * world.rowbytes + x] != kPaddingByte) return false;
    return true;
}

}  // namespace

// Remembers the host that was current, so a command sent from inside another one restores the
// outer host when it ends. Scopes must therefore end on the thread that opened them, innermost
// first.
CurrentHostScope::CurrentHostScope(Host* host) : previous(tCurrentHost) { tCurrentHost = host; }
CurrentHostScope::~CurrentHostScope() { tCurrentHost = previous; }

Host* currentHost() { return tCurrentHost; }

Host* hostForCallback() {
    if (tCurrentHost) return tCurrentHost;
    // A callback on a thread the module started: only unambiguous with one host.
    std::lock_guard lock(liveMutex);
    // With no live host, or with two or more, there is no telling which is meant, so the result is
    // null.
    return liveHosts().size() == 1 ? *liveHosts().begin() : nullptr;
}

void registerLiveHost(Host* host, bool live) {
    std::lock_guard lock(liveMutex);
    if (live)
        liveHosts().insert(host);
    else
        liveHosts().erase(host);
}

// Reverses the cast in fillInData. A null reference, or one whose magic does not match, yields
// null, which callers turn into an error or a null host.
CommandContext* contextFromEffectRef(PF_ProgPtr ref) {
    auto* ctx = reinterpret_cast<CommandContext*>(ref);
    return ctx && ctx->magic == CommandContext::kMagic ? ctx : nullptr;
}

Host* hostFromEffectRef(PF_ProgPtr effect_ref) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    return ctx ? ctx->host : nullptr;
}

A_long ticksOfFrame(const Composition& comp, double frame) { return roundToTick(frame * comp.timeStep); }

void outputSize(const Host& host, PF_RationalScale dsx, PF_RationalScale dsy, int32_t& width,
                int32_t& height) {
    // The output takes the size of the effect's layer, and the composition's size only if that
    // layer is not found.
    const Layer* layer = findLayer(host.comp, host.comp.effectLayerId);
    const int32_t w = layer ? layer->width : host.comp.width;
    const int32_t h = layer ? layer->height : host.comp.height;
    width = downsampledSize(w, dsx);
    height = downsampledSize(h, dsy);
}

void fillInData(Host& host, CommandContext& ctx, PF_InData& in) {
    // Fields not set below reach the module as zero.
    std::memset(&in, 0, sizeof in);
    installInteractCallbacks(in.inter);
    in.utils = &host.utils;
    // Callbacks get their context back from this pointer, so ctx must outlive every call made with
    // this in_data.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in.version.major = 13;
    in.version.minor = 28;
    in.appl_id = host.faults.premiere ? kPremiereApplId : kAfterEffects;
    // Counts the effect's own layer at index 0, matching the length of the params array.
    in.num_params = static_cast<A_long>(host.definitions.size() + 1);
    in.current_time = ctx.time;
    in.time_step = host.comp.timeStep;
    in.local_time_step = host.comp.timeStep;
    in.total_time = host.comp.durationFrames * host.comp.timeStep;
    in.time_scale = host.comp.timeScale;
    // 180 degrees in 16.16 fixed point, which is 11796480.
    in.shutter_angle = 180 << 16;
    int32_t w = 0, h = 0;
    // The same calculation sizes the output world in makeOutput, so the two agree.
    outputSize(host, ctx.dsx, ctx.dsy, w, h);
    in.width = w;
    in.height = h;
    in.extent_hint = PF_Rect{0, 0, w, h};
    in.downsample_x = ctx.dsx;
    in.downsample_y = ctx.dsy;
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    in.pica_basicP = &host.basic;
}

// The common path for a command sent to the module's entry point. out is zeroed first, so whatever
// it holds afterwards came from this call, and the current host is restored whether the call
// returns or throws.
PF_Err callEffect(Host& host, CommandContext& ctx, PF_Cmd cmd, PF_OutData& out, PF_ParamDef** params,
                  PF_LayerDef* output, void* extra) {
    PF_InData in;
    fillInData(host, ctx, in);
    std::memset(&out, 0, sizeof out);
    CurrentHostScope scope(&host);
    count(host, Counted::Command);
    try {
        return host.effectMain(cmd, &in, &out, params, output, extra);
    } catch (...) {
        // The module let an exception out of its entry: a fault the host reports as damage.
        return kExceptionEscaped;
    }
}

RenderResult render(Host& host, const RenderRequest& request) {
    RenderResult result;
    CommandContext ctx;
    prepareContext(host, ctx, request.frame, request.depth, request.downsampleX, request.downsampleY);
    result.depth = ctx.depth;
    ParamsArray params;
    params.build(host, ctx);
    if (ctx.layerFailure) {  // the layer the effect is applied to (or one it names) has no frame
        params.release(host);
        rethrowLayerFailure(ctx);
    }
    std::vector<uint8_t> buffer;
    PF_EffectWorld output = makeOutput(host, ctx, request.rowPaddingBytes, request.clearOutput, buffer);
    if (request.capture) {
        if (!host.renderCapture) {
            result.err = PF_Err_INVALID_CALLBACK;
        } else {
            PF_InData in;
            fillInData(host, ctx, in);
            CurrentHostScope scope(&host);
            count(host, Counted::Command);
            try {
                result.err =
                    host.renderCapture(&in, &result.out, params.pointers.data(), &output, request.capture);
            } catch (...) {
                result.err = kExceptionEscaped;
            }
        }
    } else {
        result.err =
            callEffect(host, ctx, PF_Cmd_RENDER, result.out, params.pointers.data(), &output, nullptr);
    }
    params.release(host);
    result.width = output.width;
    result.height = output.height;
    result.rowbytes = output.rowbytes;
    result.paddingIntact = paddingIntact(output, ctx.depth, buffer);
    if (request.readBack) result.image = loadImage(output, ctx.depth);
    buffer.pop_back();
    result.raw = std::move(buffer);
    rethrowLayerFailure(ctx);
    return result;
}

void recycleOutput(Host& host, RenderResult& result) {
    std::vector<uint8_t> buffer = std::move(result.raw);
    result.raw = {};
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(host.outputMutex);
    if (host.spareOutputs.size() >= kSpareOutputs) host.spareOutputs.erase(host.spareOutputs.begin());
    host.spareOutputs.push_back(std::move(buffer));
}

// Rebuilds a world over the stored bytes with their original rowbytes, so any padding is stepped
// over. The world borrows result.raw, and the cast is there because its data pointer is not const.
PixelRows outputRows(const RenderResult& result) {
    PF_EffectWorld world{};
    world.width = result.width;
    world.height = result.height;
    world.rowbytes = result.rowbytes;
    world.data = result.raw.empty() ? nullptr : const_cast<uint8_t*>(result.raw.data());
    return worldRows(world, result.depth);
}

CommandResult sendCommand(Host& host, const CommandRequest& request) {
    CommandResult result;
    CommandContext ctx;
    prepareContext(host, ctx, request.frame, request.depth, request.downsampleX, request.downsampleY);
    ParamsArray params;
    if (request.withParams) params.build(host, ctx);
    std::vector<uint8_t> buffer;
    PF_EffectWorld output{};
    if (request.withOutput) output = makeOutput(host, ctx, 0, true, buffer);
    result.err =
        callEffect(host, ctx, request.cmd, result.out, request.withParams ? params.pointers.data() : nullptr,
                   request.withOutput ? &output : nullptr, request.extra);
    params.release(host);
    rethrowLayerFailure(ctx);
    return result;
}

void withCommandData(Host& host, const CommandRequest& request, const CommandBody& body) {
    CommandContext ctx;
    prepareContext(host, ctx, request.frame, request.depth, request.downsampleX, request.downsampleY);
    ParamsArray params;
    if (request.withParams) params.build(host, ctx);
    std::vector<uint8_t> buffer;
    PF_EffectWorld output{};
    if (request.withOutput) output = makeOutput(host, ctx, 0, true, buffer);
    PF_InData in;
    fillInData(host, ctx, in);
    {
        CurrentHostScope scope(&host);
        body(in, request.withParams ? params.pointers.data() : nullptr,
             request.withOutput ? &output : nullptr);
    }
    params.release(host);
}

// Sends an event at 8 bits and full size, then stores each parameter the module marked as changed
// and lists its id in changedParams.
CommandResult sendEvent(Host& host, PF_EventExtra& extra, double frame) {
    CommandResult result;
    CommandContext ctx;
    prepareContext(host, ctx, frame, 8, PF_RationalScale{1, 1}, PF_RationalScale{1, 1});
    ParamsArray params;
    params.build(host, ctx);
    // Cleared first, so a flag found after the call was set by the module.
    for (PF_ParamDef& d : params.defs) d.uu.change_flags = PF_ChangeFlag_NONE;
    result.err = callEffect(host, ctx, PF_Cmd_EVENT, result.out, params.pointers.data(), nullptr, &extra);
    for (int32_t id = 1; id < static_cast<int32_t>(params.defs.size()); ++id) {
        const PF_ParamDef& d = params.defs[static_cast<size_t>(id)];
        if (!(d.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)) continue;
        result.changedParams.push_back(id);
        if (d.param_type == PF_Param_ARBITRARY_DATA) {
            // The edited copy becomes the stored value; it is no longer ours to dispose.
            auto& copies = params.arbCopies;
            // Matched by handle, not by id: if the module put a different handle in the parameter,
            // the original copy stays listed and release disposes of it.
            copies.erase(std::remove_if(copies.begin(), copies.end(),
                                        [&](const auto& c) { return c.second == d.u.arb_d.value; }),
                         copies.end());
        }
        storeEditedValue(host, id, d, frame);
    }
    params.release(host);
    rethrowLayerFailure(ctx);
    return result;
}

}  // namespace vorlen::host
