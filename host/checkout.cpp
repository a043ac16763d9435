// The interact callbacks: parameter checkout and check-in at any time, and the
// layer worlds they hand out in the command's pixel format and downsample.
#include <cstring>
#include <new>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

// Returning no error tells the module to carry on, so this callback does not cancel a command.
PF_Err abortCallback(PF_ProgPtr) { return PF_Err_NONE; }
PF_Err progressCallback(PF_ProgPtr, A_long, A_long) { return PF_Err_NONE; }

PF_Err checkoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long,
                     A_u_long time_scale, PF_ParamDef* param) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !param) return PF_Err_BAD_CALLBACK_PARAM;
    Host& host = *ctx->host;
    if (host.faults.throwBadAllocInCheckout) throw std::bad_alloc();
    // Index 0 is the layer the effect is applied to and the definitions follow from 1, so three
    // definitions make 0 to 3 valid.
    const auto count_ = static_cast<PF_ParamIndex>(host.definitions.size() + 1);
    if (index < 0 || index >= count_) {
        count(host, Counted::FailedCheckout);
        return PF_Err_INVALID_INDEX;
    }
    // Evaluated left to right: failThisCall is reached only for a valid index that neither of the
    // first two faults has already failed.
    if (host.faults.failAllCheckouts || host.faults.failCheckoutIndices.count(index) ||
        failThisCall(&host, HostCall::Checkout)) {
        count(host, Counted::FailedCheckout);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const double frame = frameOfTime(host.comp, what_time, time_scale);
    // Scalar values are looked up by frame, but layers get the module's own time and scale, so no
    // precision is lost in converting there and back.
    if (index == 0) {
        std::memset(param, 0, sizeof *param);
        param->param_type = PF_Param_LAYER;
        param->u.ld = layerWorld(*ctx, host.comp.effectLayerId, what_time, time_scale, false);
    } else {
        *param = scalarParamAt(host, index, frame);
        if (param->param_type == PF_Param_LAYER) {
            // layerWorld returns a fresh world, which would wipe the definition's dephault, so it
            // is saved and put back.
            const A_long dephault = param->u.ld.dephault;
            param->u.ld = layerWorld(*ctx, layerIdAt(host, index, frame), what_time, time_scale, false);
            param->u.ld.dephault = dephault;
        } else if (param->param_type == PF_Param_ARBITRARY_DATA) {
            param->u.arb_d.value = arbCopyAt(host, index, frame);
        }
    }
    // checkinParam needs this id to dispose of an arbitrary value, so it must be set for every
    // parameter type.
    param->uu.id = index;
    count(host, Counted::Checkout, index);
    return PF_Err_NONE;
}

PF_Err checkinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !param) return PF_Err_BAD_CALLBACK_PARAM;
    Host& host = *ctx->host;
    if (param->param_type == PF_Param_LAYER && param->u.ld.data) {
        // Declared before the lock guard and therefore destroyed after it: if this was the last
        // owner, the pixels are freed with the mutex already released. A data pointer with no
        // entry is ignored.
        std::shared_ptr<const ConvertedLayer> pixels;  // released outside the lock
        std::lock_guard lock(ctx->mutex);
        const auto it = ctx->checkedOut.find(param->u.ld.data);
        if (it != ctx->checkedOut.end()) {
            pixels = std::move(it->second);
            ctx->checkedOut.erase(it);
        }
    } else if (param->param_type == PF_Param_ARBITRARY_DATA && param->u.arb_d.value) {
        disposeArb(host, param->uu.id, param->u.arb_d.value);
        // Cleared so that checking in the same definition twice does not dispose of the handle
        // twice.
        param->u.arb_d.value = nullptr;
    }
    count(host, Counted::Checkin);
    return PF_Err_NONE;
}

}  // namespace

// The world holds a bare pointer, so the context must own the pixels behind it. With keepInParams
// they go to paramPixels, which check-in does not touch; otherwise they go to checkedOut, keyed by
// data pointer, until checkinParam removes the entry.
PF_LayerDef layerWorld(CommandContext& ctx, int32_t layerId, A_long time, A_u_long scale, bool keepInParams) {
    PF_LayerDef world{};
    world.pix_aspect_ratio = PF_RationalScale{1, 1};
    // Set before the early returns, so a world without pixels still carries the command's pixel
    // format.
    world.platform_ref = const_cast<void*>(formatTag(ctx.depth));
    const Layer* layer = findLayer(ctx.host->comp, layerId);
    if (!layer || !layer->pixels) return world;  // a layer parameter with no pixels
    std::shared_ptr<const ConvertedLayer> converted;
    try {
        converted = convertLayer(ctx, *layer, time, scale);
    } catch (...) {
        // Never into the module: it sees no pixels, and the command fails once it returns.
        std::lock_guard lock(ctx.mutex);
        // Keeps the first failure; later ones do not replace it.
        if (!ctx.layerFailure) ctx.layerFailure = std::current_exception();
        return world;
    }
    if (converted->width <= 0 || converted->height <= 0) return world;
    world.width = converted->width;
    world.height = converted->height;
    // Rows are packed with no padding, unlike output worlds, which may have some.
    world.rowbytes = converted->width * bytesPerPixel(ctx.depth);
    world.world_flags = ctx.depth > 8 ? PF_WorldFlag_DEEP : 0;  // not PF_WorldFlag_WRITEABLE
    world.extent_hint = PF_Rect{0, 0, world.width, world.height};
    // Lent, not copied: shared pages are read-only, so no holder can change what another sees.
    world.data = const_cast<uint8_t*>(converted->data());
    std::lock_guard lock(ctx.mutex);
    if (keepInParams)
        ctx.paramPixels.push_back(std::move(converted));
    else
        ctx.checkedOut.emplace(world.data, std::move(converted));
    return world;
}

void installInteractCallbacks(PF_InteractCallbacks& inter) {
    inter.checkout_param = checkoutParam;
    inter.checkin_param = checkinParam;
    inter.add_param = addParamCallback;
    inter.abort = abortCallback;
    inter.progress = progressCallback;
    inter.register_ui = registerUiCallback;
}

}  // namespace vorlen::host
