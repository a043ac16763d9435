// A small host for the render and panel fuzz targets: parameters, layer checkouts, the suites a
// render or an event asks for (World, Custom UI, App, the four Drawbot suites as no-ops), handles
// from fuzz_handles.h, and a ledger that aborts the run when a command leaves anything open.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "entry/param_table.h"
#include "fuzz_handles.h"

namespace vorlen::fuzz {

// Stops the run with a message: the fuzzer records the input as a crash.
[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

// Layer pixels in the render's depth, served by checkout_param.
struct LayerPixels {
    // The bytes must hold height rows without padding: a 4 by 2 layer at depth 16 takes 4 * 8 = 32
    // bytes a row, 64 in all. A width or height of 0 stands for an empty layer.
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;  // rows of ARGB pixels of the render's depth
};

// A target fills in the parameters, layer and depth, runs a command with `in`, then calls
// expectBalanced. The callbacks carry no host pointer and find their host through `current`, so
// one host may exist at a time. `in` and `params` point into the object's own members, so it must
// not be copied or moved.
struct FuzzHost {
    PF_InData in{};
    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
    // Keeps its size for the host's life, because `params` holds pointers to its elements.
    std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>(kParamCount);
    std::vector<PF_ParamDef*> params;
    // Set to 8, 16 or 32 bits per channel; any other value is treated as 8 by the pixel size and
    // format choices.
    int32_t depth = 8;
    LayerPixels layer;
    double simScaleLeft = 1, simScaleRight = 1;  // a linear "Sim Scale" keyframe pair over frames 0..30
    double pickedRed = 0.5;
    // Ledger.
    int64_t suites = 0, checkouts = 0, locks = 0, handles = 0;

    static inline FuzzHost* current = nullptr;

    FuzzHost() {
        current = this;
        in = makeInData(utils);
        // These replace entries that makeInData has just set, so they must come after it: it
        // resets the whole table. The lambdas capture nothing, which lets them stand as plain
        // function pointers. The handle size entry stays as it was.
        utils.host_new_handle = [](A_u_longlong size) {
            ++current->handles;
            return newHandle(size);
        };
        // Null is not counted, to match disposeHandle, which ignores it.
        utils.host_dispose_handle = [](PF_Handle h) {
            if (h) --current->handles;
            disposeHandle(h);
        };
        utils.host_lock_handle = [](PF_Handle h) {
            ++current->locks;
            return lockHandle(h);
        };
        utils.host_unlock_handle = [](PF_Handle) { --current->locks; };
        basic.AcquireSuite = acquireSuite;
        basic.ReleaseSuite = [](const char*, int32_t) -> SPErr {
            --current->suites;
            return kSPNoError;
        };
        in.pica_basicP = &basic;
        in.inter.checkout_param = checkoutParam;
        // Only the count changes: checkoutParam hands out a copy that borrows the layer's pixels,
        // so there is nothing to free.
        in.inter.checkin_param = [](PF_ProgPtr, PF_ParamDef*) -> PF_Err {
            --current->checkouts;
            return PF_Err_NONE;
        };
        // Thirty time units make a second and a frame lasts one unit, so a time of 15 is frame 15.
        in.time_scale = 30;
        in.time_step = 1;
        in.downsample_x = in.downsample_y = {1, 1};
        for (PF_ParamDef& d : defs) params.push_back(&d);
    }
    ~FuzzHost() { current = nullptr; }

    // A count below zero fails as well, so releasing something twice is caught like forgetting it.
    // Handles are counted but not tested here, since a value may outlive the command that made it.
    void expectBalanced(const char* command) const {
        if (suites || checkouts || locks)
            fail(std::string(command) + " left open: " + std::to_string(suites) + " suites, " +
                 std::to_string(checkouts) + " checkouts, " + std::to_string(locks) + " locks");
    }

    // The returned world borrows the layer's bytes, so these must not be resized while it is in
    // use. An empty layer gives a zeroed world with a null data pointer.
    PF_LayerDef layerWorld() const {
        PF_LayerDef w{};
        if (layer.width <= 0 || layer.height <= 0) return w;
        w.width = layer.width;
        w.height = layer.height;
        w.rowbytes = layer.width * pixelBytes(depth);
        w.data = const_cast<uint8_t*>(layer.bytes.data());
        w.world_flags = depth > 8 ? PF_WorldFlag_DEEP : 0;
        // Carries the depth inside the pointer field, where worldPixelFormat reads it back; it is
        // never a real address.
        w.platform_ref = formatTag(depth);
        return w;
    }

    static int32_t pixelBytes(int32_t depth) { return depth == 32 ? 16 : depth == 16 ? 8 : 4; }
    static void* formatTag(int32_t depth) { return reinterpret_cast<void*>(static_cast<intptr_t>(depth)); }

  private:
    // Works on a copy of the definition, so the values in `defs` stay as the target set them. A
    // bad index returns before anything is counted and must not be checked in.
    static PF_Err checkoutParam(PF_ProgPtr, PF_ParamIndex index, A_long time, A_long, A_u_long scale,
                                PF_ParamDef* param) {
        if (index < 0 || index >= kParamCount) return PF_Err_BAD_CALLBACK_PARAM;
        *param = *current->params[index];
        // Index 0 is served as a layer whatever type its definition holds.
        if (param->param_type == PF_Param_LAYER || index == 0) {
            // Saved first because assigning the world overwrites the whole layer definition, this
            // field included.
            const A_long dephault = param->u.ld.dephault;
            param->param_type = PF_Param_LAYER;
            param->u.ld = current->layerWorld();
            param->u.ld.dephault = dephault;
        } else if (index == ParamId_SimScale) {
            // Converts to seconds and then to frames at 30 a second, whatever scale the caller
            // uses: time 30 at scale 60 is frame 15. A scale of 0 reads as frame 0 and avoids the
            // division.
            const double frame = scale ? static_cast<double>(time) / scale * 30.0 : 0.0;
            // Times outside frames 0 to 30 hold the nearer end value. Frame 15 gives 0.5, so a
            // pair of 1 and 3 yields 2.
            const double t = std::fmin(std::fmax(frame / 30.0, 0.0), 1.0);
            param->u.fs_d.value =
                current->simScaleLeft + (current->simScaleRight - current->simScaleLeft) * t;
        }
        ++current->checkouts;
        return PF_Err_NONE;
    }

    // Defined below the suite tables, whose addresses it needs.
    static SPErr acquireSuite(const char* name, int32_t version, const void** suite);
};

// ---- Suites ----

inline PF_Err worldPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
    // Reads the tag left by formatTag. A world without one has depth 0 and so reports the 8-bit
    // format.
    const auto depth = reinterpret_cast<intptr_t>(world->platform_ref);
    *format = depth == 32   ? PF_PixelFormat_ARGB128
              : depth == 16 ? PF_PixelFormat_ARGB64
                            : PF_PixelFormat_ARGB32;
    return PF_Err_NONE;
}
// The first two entries are null, so only the pixel format call can be made through this suite.
inline const PF_WorldSuite2 kWorldSuite = {nullptr, nullptr, worldPixelFormat};

inline const PF_EffectCustomUISuite2 kCustomUiSuite = {[](const PF_ContextH, DRAWBOT_DrawRef* ref) -> PF_Err {
    // A non-null marker, not an object: the no-op suites take it back without looking behind it.
    if (ref) *ref = reinterpret_cast<DRAWBOT_DrawRef>(1);
    return PF_Err_NONE;
}};

inline const PFAppSuite1 kAppSuite = {
    [](const A_char*, const PF_PixelFloat*, PF_Boolean, PF_PixelFloat* result) -> PF_Err {
        // One value fills red, green and blue, so the picked colour is grey; the result's alpha is
        // left as the caller set it.
        if (result)
            result->red = result->green = result->blue = static_cast<float>(FuzzHost::current->pickedRed);
        return PF_Err_NONE;
    }};

// Drawbot as no-ops: the module's geometry and its object bookkeeping still run.
inline SPErr newObject(DRAWBOT_ObjectRef* out) {
    // Every pen, brush, font and path gets the same marker, as none of the drawing calls reads it.
    if (out) *out = reinterpret_cast<DRAWBOT_ObjectRef>(1);
    return kSPNoError;
}
inline const DRAWBOT_DrawbotSuite1 kDrawbotSuite = {[](DRAWBOT_DrawRef, DRAWBOT_SupplierRef* s) -> SPErr {
                                                        *s = reinterpret_cast<DRAWBOT_SupplierRef>(1);
                                                        return kSPNoError;
                                                    },
                                                    [](DRAWBOT_DrawRef, DRAWBOT_SurfaceRef* s) -> SPErr {
                                                        *s = reinterpret_cast<DRAWBOT_SurfaceRef>(1);
                                                        return kSPNoError;
                                                    }};
// Entries are matched by position, so they must follow the order of the struct's members. The last
// one, the release, does nothing because newObject allocates nothing.
inline const DRAWBOT_SupplierSuite1 kSupplierSuite = {
    [](DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA*, float, DRAWBOT_PenRef* p) -> SPErr {
        return newObject(reinterpret_cast<DRAWBOT_ObjectRef*>(p));
    },
    [](DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA*, DRAWBOT_BrushRef* b) -> SPErr {
        return newObject(reinterpret_cast<DRAWBOT_ObjectRef*>(b));
    },
    [](DRAWBOT_SupplierRef, uint8_t* t) -> SPErr {
        if (t) *t = 1;
        return kSPNoError;
    },
    [](DRAWBOT_SupplierRef, float* size) -> SPErr {
        if (size) *size = 11;
        return kSPNoError;
    },
    [](DRAWBOT_SupplierRef, float, DRAWBOT_FontRef* f) -> SPErr {
        return newObject(reinterpret_cast<DRAWBOT_ObjectRef*>(f));
    },
    [](DRAWBOT_SupplierRef, DRAWBOT_PathRef* p) -> SPErr {
        return newObject(reinterpret_cast<DRAWBOT_ObjectRef*>(p));
    },
    [](DRAWBOT_ObjectRef) -> SPErr { return kSPNoError; }};
inline const DRAWBOT_SurfaceSuite2 kSurfaceSuite = {
    [](DRAWBOT_SurfaceRef, const DRAWBOT_ColorRGBA*, const DRAWBOT_RectF32*) -> SPErr { return kSPNoError; },
    [](DRAWBOT_SurfaceRef, DRAWBOT_BrushRef, DRAWBOT_PathRef, DRAWBOT_FillType) -> SPErr {
        return kSPNoError;
    },
    [](DRAWBOT_SurfaceRef, DRAWBOT_PenRef, DRAWBOT_PathRef) -> SPErr { return kSPNoError; },
    [](DRAWBOT_SurfaceRef, DRAWBOT_BrushRef, DRAWBOT_FontRef, const DRAWBOT_UTF16Char*,
       const DRAWBOT_PointF32*, DRAWBOT_TextAlignment, DRAWBOT_TextTruncation,
       float) -> SPErr { return kSPNoError; }};
// Path building succeeds without storing points, so the module's coordinates are computed and
// passed but not checked.
inline const DRAWBOT_PathSuite1 kPathSuite = {
    [](DRAWBOT_PathRef, float, float) -> SPErr { return kSPNoError; },
    [](DRAWBOT_PathRef, float, float) -> SPErr { return kSPNoError; },
    [](DRAWBOT_PathRef, const DRAWBOT_PointF32*, const DRAWBOT_PointF32*, const DRAWBOT_PointF32*) -> SPErr {
        return kSPNoError;
    },
    [](DRAWBOT_PathRef, const DRAWBOT_RectF32*) -> SPErr { return kSPNoError; },
    [](DRAWBOT_PathRef, const DRAWBOT_PointF32*, float, float, float) -> SPErr { return kSPNoError; },
    [](DRAWBOT_PathRef) -> SPErr { return kSPNoError; }};

// Matches by name alone and ignores the version. An unknown name leaves the output and the count
// untouched, so the caller has nothing to release.
inline SPErr FuzzHost::acquireSuite(const char* name, int32_t, const void** suite) {
    // The list is rebuilt on each call, but the tables it points to live for the whole program, so
    // the returned pointer stays valid.
    const struct {
        const char* name;
        const void* table;
    } known[] = {{kPFWorldSuite, &kWorldSuite},
                 {kPFEffectCustomUISuite, &kCustomUiSuite},
                 {kPFAppSuite, &kAppSuite},
                 {kDRAWBOT_DrawSuite, &kDrawbotSuite},
                 {kDRAWBOT_SupplierSuite, &kSupplierSuite},
                 {kDRAWBOT_SurfaceSuite, &kSurfaceSuite},
                 {kDRAWBOT_PathSuite, &kPathSuite}};
    for (const auto& k : known)
        if (std::strcmp(name, k.name) == 0) {
            *suite = k.table;
            ++current->suites;
            return kSPNoError;
        }
    return kSPSuiteNotFoundError;
}

}  // namespace vorlen::fuzz
