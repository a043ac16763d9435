// AEGP: the host's general plug-in interface, the slice the effect uses to
// reach layers, items, streams and the composition camera.
#pragma once

#include "aesdk/AE_Effect.h"

extern "C" {

// Reaches project data that lies beyond the effect's own parameters. Registering yields a plug-in
// ID, which is needed to open effect and stream references. From the effect reference the code
// gets its layer, from the layer its composition, source item and streams, and from a stream its
// values and keyframe times. What the calls named GetNew hand out must be disposed of through the
// matching suite, values before the stream they came from.
typedef A_long AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;
// Each handle points to a differently named struct that is only declared, so the compiler rejects
// a layer passed where a composition is expected.
typedef struct _AEGP_LayerH* AEGP_LayerH;
typedef struct _AEGP_CompH* AEGP_CompH;
typedef struct _AEGP_ItemH* AEGP_ItemH;
typedef struct _AEGP_EffectRefH* AEGP_EffectRefH;
typedef struct _AEGP_StreamRefH* AEGP_StreamRefH;
// A number, not a handle. Turn it into a layer with AEGP_GetLayerFromLayerID, which also needs the
// composition.
typedef A_long AEGP_LayerIDVal;

// The same A_Time means different moments in the two modes once a layer is shifted or stretched,
// so the mode must match where the time came from.
enum AEGP_LTimeMode : A_long { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

enum AEGP_LayerStream : A_long {
    AEGP_LayerStream_NONE = -1,
    AEGP_LayerStream_ANCHORPOINT = 0,
    AEGP_LayerStream_POSITION = 1,
    AEGP_LayerStream_SCALE = 2,
    AEGP_LayerStream_ROTATION = 3,
    // Has the same value as AEGP_LayerStream_ROTATION, so a switch cannot have a case for both.
    AEGP_LayerStream_ROTATE_Z = AEGP_LayerStream_ROTATION,
    AEGP_LayerStream_OPACITY = 4,
    AEGP_LayerStream_AUDIO = 5,
    AEGP_LayerStream_MARKER = 6,
    AEGP_LayerStream_TIME_REMAP = 7,
    AEGP_LayerStream_ROTATE_X = 8,
    AEGP_LayerStream_ROTATE_Y = 9,
    AEGP_LayerStream_ORIENTATION = 10,
    AEGP_LayerStream_ZOOM = 11,
    AEGP_LayerStream_DEPTH_OF_FIELD = 12,
    AEGP_LayerStream_FOCUS_DISTANCE = 13,
    AEGP_LayerStream_APERTURE = 14,
    AEGP_LayerStream_BLUR_LEVEL = 15,
};

typedef A_FpLong AEGP_OneDVal;
struct AEGP_TwoDVal {
    A_FpLong x, y;
};
struct AEGP_ThreeDVal {
    A_FpLong x, y, z;
};
struct AEGP_ColorVal {
    A_FpLong alphaF, redF, greenF, blueF;
};

// Nothing in the union records which member is set. The caller has to know it from the stream it
// asked for: opacity is one_d, position is three_d.
union AEGP_StreamVal2 {
    AEGP_ThreeDVal three_d;
    AEGP_TwoDVal two_d;
    AEGP_OneDVal one_d;
    AEGP_ColorVal color;
    AEGP_LayerIDVal layer_id;
};

struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
};

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion13 13
struct AEGP_UtilitySuite13 {
    // Call this before anything that takes an AEGP_PluginID, and keep the ID for later calls.
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_nameZ,
                                   AEGP_PluginID* plugin_id);
};

// The host's threads, lent for one command: how many it offers, and a call that runs
// fn_func(refconPV, thread_indexL, i, iterationsL) for every i in [0, iterationsL) on them and
// returns once all have run. thread_indexL is below the thread count and names one thread at a
// time, so it can pick per-thread scratch. PF_Iterations_ONCE_PER_PROCESSOR asks for one call
// per thread. The first error fn_func returns stops the remaining indices and is returned.
#define kAEGPIterateSuite "AEGP Iterate Suite"
#define kAEGPIterateSuiteVersion1 1
#define PF_Iterations_ONCE_PER_PROCESSOR (-1)
struct AEGP_IterateSuite1 {
    A_Err (*AEGP_GetNumThreads)(A_long* num_threadsPL);
    // The callback is a plain function pointer, so everything it needs travels through refconPV,
    // which all threads share. Give each i its own output, such as one image row, and pick scratch
    // by thread_indexL from an array sized with AEGP_GetNumThreads. Writes to anything else need a
    // lock.
    A_Err (*AEGP_IterateGeneric)(A_long iterationsL, void* refconPV,
                                 A_Err (*fn_func)(void* refconPV, A_long thread_indexL, A_long i,
                                                  A_long iterationsL));
};

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
    // The reference belongs to the caller and is given back with AEGP_DisposeEffect, also when a
    // later step fails.
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH* effectPH);
    // Converts the effect's own time to composition time. Run it before the camera calls below,
    // which take a comp_timePT.
    A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_timeL, A_u_long time_scaleLu,
                                          A_Time* comp_timePT);
    A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_timePT,
                                  AEGP_LayerH* camera_layerPH);
    // Plane sizes are written as 16-bit A_short in spite of the PL suffix, while the distance is a
    // double.
    A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_timePT,
                                        A_Matrix4* camera_matrixP, A_FpLong* dst_to_planePF,
                                        A_short* plane_widthPL, A_short* plane_heightPL);
};

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion11 11
struct AEGP_StreamSuite11 {
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID aegp_plugin_id, AEGP_LayerH layerH,
                                    AEGP_LayerStream which_stream, AEGP_StreamRefH* streamPH);
    // Uses the same index as the parameter list, where 0 is the input layer.
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID aegp_plugin_id, AEGP_EffectRefH effect_refH,
                                            PF_ParamIndex param_index, AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
    // Fills in a value that must go to AEGP_DisposeStreamValue while its stream is still open. A
    // nonzero pre_expressionB asks for the value before any expression is applied.
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,
                                    AEGP_LTimeMode time_mode, const A_Time* timePT, A_Boolean pre_expressionB,
                                    AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
    A_Err (*AEGP_GetExpressionState)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,
                                     A_Boolean* enabledPB);
};

typedef A_long AEGP_KeyframeIndex;
// Negative, so a loop counting up from 0 does nothing, but it must be checked before the count is
// used as a size or as count - 1.
#define AEGP_NumKF_NO_DATA (-1)

#define kAEGPKeyframeSuite "AEGP Keyframe Suite"
#define kAEGPKeyframeSuiteVersion4 4
struct AEGP_KeyframeSuite4 {
    A_Err (*AEGP_GetStreamNumKFs)(AEGP_StreamRefH streamH, A_long* num_kfsPL);
    // Indices run from 0 to the number of keyframes minus one.
    A_Err (*AEGP_GetKeyframeTime)(AEGP_StreamRefH streamH, AEGP_KeyframeIndex key_index,
                                  AEGP_LTimeMode time_mode, A_Time* key_timePT);
};

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion15 15
struct AEGP_LayerSuite15 {
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
    A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH parent_compH, AEGP_LayerIDVal id, AEGP_LayerH* layerPH);
    // The last link from a layer to its pixel size: pass the item to AEGP_GetItemDimensions. Not
    // every layer has a source, as cameras and lights do not, so check the item first.
    A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layerH, AEGP_ItemH* source_itemPH);
};

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
struct AEGP_ItemSuite14 {
    A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, A_long* widthPL, A_long* heightPL);
    A_Err (*AEGP_GetItemDuration)(AEGP_ItemH itemH, A_Time* durationPT);
};

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion4 4
struct AEGP_EffectSuite4 {
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
};

}  // extern "C"
