/*
 * Walks the host's AEGP suites from a layer parameter to the source item of the layer it names,
 * and lends that item to a callback. Suites are acquired before the references taken through them,
 * so the guards, destroyed in reverse order, let go of each reference while its suite is still
 * held. Each step needs the handle found by the one before.
 */
#include "pipeline/layer_lookup.h"

#include "host_calls/host_guards.h"
#include "host_calls/plugin_state.h"

namespace vorlen {

bool withChosenLayerSourceItem(const PF_InData& in, PF_ParamIndex paramIndex,
                               const std::function<void(const AEGP_ItemSuite14&, AEGP_ItemH)>& useItem) {
    if (!canUseAegpWithPluginId(in)) return false;
    const AEGP_PluginID pluginId = aegpPluginId.load();

    SuiteGuard<AEGP_PFInterfaceSuite1> pfi(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    SuiteGuard<AEGP_StreamSuite11> streams(in, kAEGPStreamSuite, kAEGPStreamSuiteVersion11);
    SuiteGuard<AEGP_LayerSuite15> layers(in, kAEGPLayerSuite, kAEGPLayerSuiteVersion15);
    SuiteGuard<AEGP_ItemSuite14> items(in, kAEGPItemSuite, kAEGPItemSuiteVersion14);
    SuiteGuard<AEGP_EffectSuite4> effects(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion4);
    if (!pfi || !streams || !layers || !items || !effects) return false;

    EffectRefGuard effect{effects.get()};
    if (pfi->AEGP_GetNewEffectForEffect(pluginId, in.effect_ref, &effect.h) != 0 || !effect.h) return false;

    A_Time compTime{0, 1};
    // The stream is read in comp time below, so the frame's time is converted first.
    if (pfi->AEGP_ConvertEffectToCompTime(in.effect_ref, in.current_time, in.time_scale, &compTime) != 0)
        return false;

    StreamRefGuard stream{streams.get()};
    if (streams->AEGP_GetNewEffectStreamByIndex(pluginId, effect.h, paramIndex, &stream.h) != 0 || !stream.h)
        return false;

    StreamValueGuard value{streams.get()};
    if (streams->AEGP_GetNewStreamValue(pluginId, stream.h, AEGP_LTimeMode_CompTime, &compTime, 1,
                                        &value.v) != 0)
        return false;
    // Set only after the call has succeeded: on the early return above there is no value to
    // dispose of.
    value.taken = true;
    const AEGP_LayerIDVal layerId = value.v.val.layer_id;
    if (layerId == 0) return false;

    // A layer id is looked up within a composition, here the one that holds the effect's own
    // layer.
    AEGP_LayerH effectLayer = nullptr;
    if (pfi->AEGP_GetEffectLayer(in.effect_ref, &effectLayer) != 0 || !effectLayer) return false;
    AEGP_CompH comp = nullptr;
    if (layers->AEGP_GetLayerParentComp(effectLayer, &comp) != 0 || !comp) return false;
    AEGP_LayerH chosen = nullptr;
    if (layers->AEGP_GetLayerFromLayerID(comp, layerId, &chosen) != 0 || !chosen) return false;
    AEGP_ItemH item = nullptr;
    if (layers->AEGP_GetLayerSourceItem(chosen, &item) != 0 || !item) return false;

    // The suite is released on return, so useItem must not keep the reference.
    useItem(*items.get(), item);
    return true;
}

}  // namespace vorlen
