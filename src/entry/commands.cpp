/*
 * Answers each host command with one call and hands the callee's result back unchanged. About,
 * global setup and global setdown are handled here; parameter setup, rendering, custom UI events
 * and arbitrary data go to other subsystems. Several handlers take references made from `in`,
 * `out` and `output`, so those pointers must be valid for their commands.
 */
#include "entry/commands.h"

#include "entry/identity.h"
#include "entry/param_setup.h"
#include "gradient/arb_callbacks.h"
#include "gradient/custom_ui_events.h"
#include "host_calls/host_guards.h"
#include "host_calls/plugin_state.h"
#include "pipeline/render_frame.h"
#include "raster/gpu/compute_backend.h"

namespace vorlen {

PF_Err aboutCommand(const PF_InData& in, PF_OutData& out) {
    if (isPremiereHost(in)) return PF_Err_NONE;
    SuiteGuard<PF_ANSICallbacksSuite1> ansi(in, kPFANSISuite, kPFANSISuiteVersion1);
    // Spelt as PF_Err because a handler matches on the thrown type: EffectMain catches PF_Err and
    // returns this code to the host.
    if (!ansi || !ansi->sprintf) throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
    // With the present constants the text is "Vorlen v2.0", a carriage return, then the
    // description.
    ansi->sprintf(out.return_msg, "%s v%d.%d\r%s", kDisplayName, kMajorVersion, kMinorVersion, kDescription);
    return PF_Err_NONE;
}

PF_Err globalSetup(const PF_InData& in, PF_OutData& out) {
    out.my_version = kEffectVersion;
    out.out_flags = kOutFlags;
    out.out_flags2 = kOutFlags2;
    if (!isPremiereHost(in)) {
        SuiteGuard<AEGP_UtilitySuite13> utility(in, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13);
        if (utility && utility->AEGP_RegisterWithAEGP) {
            AEGP_PluginID id = 0;
            // The id is stored only on success; a missing suite or a refused registration leaves
            // aegpPluginId as it was, and setup still succeeds.
            if (utility->AEGP_RegisterWithAEGP(nullptr, kDisplayName, &id) == 0) aegpPluginId.store(id);
        }
    }
    return PF_Err_NONE;
}

PF_Err globalSetdown() {
    releaseComputeDevice();
    return PF_Err_NONE;
}

PF_Err dispatchCommand(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
                       void* extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return aboutCommand(*in, *out);
        case PF_Cmd_GLOBAL_SETUP:
            return globalSetup(*in, *out);
        case PF_Cmd_GLOBAL_SETDOWN:
            return globalSetdown();
        case PF_Cmd_PARAMS_SETUP:
            return paramsSetup(*in, *out);
        case PF_Cmd_RENDER:
            return renderFrame(*in, *out, params, *output);
        case PF_Cmd_EVENT:
            return handleCustomUIEvent(in, out, params, output, static_cast<PF_EventExtra*>(extra));
        case PF_Cmd_ARBITRARY_CALLBACK:
            return handleArbCallback(in, out, params, output, static_cast<PF_ArbParamsExtra*>(extra));
        // Commands not listed above are reported as successful, not as errors.
        default:
            return PF_Err_NONE;
    }
}

}  // namespace vorlen
