// The module's two exported entries: registration and the command entry.
#include <new>

#include "aesdk/aesdk.h"
#include "entry/commands.h"
#include "entry/identity.h"
#include "pipeline/frame_capture.h"
#include "pipeline/render_frame.h"

extern "C" {

// The host passes in its own callback; the effect's names, kind and SDK version go back through
// it, and its result is returned as it is.
__attribute__((visibility("default"))) A_Err PluginDataEntryFunction(void* inPtr,
                                                                     PF_PluginDataCB inPluginDataCallBackPtr,
                                                                     SPBasicSuite*, const char*,
                                                                     const char*) {
    using namespace vorlen;
    if (!inPluginDataCallBackPtr) return PF_Err_BAD_CALLBACK_PARAM;
    // The callback takes unsigned characters, hence the casts. kEntryPointName must stay equal to
    // the exported name EffectMain, because the host finds the function by that string.
    return inPluginDataCallBackPtr(
        inPtr, reinterpret_cast<const A_u_char*>(kDisplayName), reinterpret_cast<const A_u_char*>(kMatchName),
        reinterpret_cast<const A_u_char*>(kCategory), reinterpret_cast<const A_u_char*>(kEntryPointName),
        PF_KIND_EFFECT, kSdkVersionMajor, kSdkVersionMinor, kReservedInfo);
}

__attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                                         PF_ParamDef* params[], PF_LayerDef* output,
                                                         void* extra) {
    // An exception that left this function would unwind into the host's own frames, so the two
    // handlers together catch everything.
    try {
        return vorlen::dispatchCommand(cmd, in_data, out_data, params, output, extra);
    } catch (PF_Err err) {
        return err;
    } catch (...) {
        // Whatever is not a PF_Err, std::bad_alloc included, becomes this one code, so the cause
        // is lost here.
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

// A render that also hands its particles and draw items to the caller.
__attribute__((visibility("default"))) PF_Err VorlenRenderCapture(PF_InData* in_data, PF_OutData* out_data,
                                                                  PF_ParamDef* params[], PF_LayerDef* output,
                                                                  const VorlenFrameCapture* capture) {
    try {
        // Must come before the dereferences below; `params` and `capture` are handed on without a
        // test.
        if (!in_data || !out_data || !output) return PF_Err_BAD_CALLBACK_PARAM;
        // Goes straight to renderFrame because dispatchCommand has no argument that could carry
        // `capture`.
        return vorlen::renderFrame(*in_data, *out_data, params, *output, capture);
    } catch (PF_Err err) {
        return err;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

}  // extern "C"
