// Vorlen.ofx: the OpenFX plug-in. Each render loads nothing new: an instance lends one of its
// reference hosts (each with the module loaded) to the render, sets its composition from the
// host's clips and its values from the host's parameters and keys, renders the whole frame at the
// render scale, copies the render window out and lays it over the Source clip. The module keeps
// no state between renders, so any frame renders alone, in any order, on any thread.
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>

#include "clips.h"
#include "describe.h"
#include "export.h"
#include "host/sealed_pixels.h"
#include "host_pool.h"
#include "hostkit/effect.h"
#include "module_catalog.h"
#include "param_values.h"
#include "pixels.h"
#include "suites.h"

namespace vorlen::ofx {
namespace {

constexpr int32_t kSourceLayerId = 1;

// What an instance keeps: its parameters' handles, looked up once, the hosts its renders borrow,
// its name for the layer frames they made (frame_memo.h, dropped with it) and what it has reported
// (hostkit/effect.h's error policy).
struct InstanceData {
    ParamHandles params;
    HostPool hosts;
    const uint64_t frames = newFrameOwner();
    hostkit::Reports reports;
    // The size of the layer frame the next render in sequence adds: its pages are made as that
    // render starts, while it fetches the past, not after this one ends (a sequence's last render
    // would leave them held with no frame to take them).
    std::atomic<size_t> nextFrameBytes{0};
    ~InstanceData() { forgetFrames(sharedFrameMemo(), frames); }
};

InstanceData& instanceOf(OfxImageEffectHandle effect) {
    void* data = nullptr;
    gProps->propGetPointer(effectProps(effect), kOfxPropInstanceData, 0, &data);
    if (!data) throw Failure("the instance has no data");
    return *static_cast<InstanceData*>(data);
}

OfxStatus createInstance(OfxImageEffectHandle effect) {
    auto data = std::make_unique<InstanceData>();
    data->reports.sink = messagesOn(effect);
    {
        std::lock_guard lock(catalogMutex());
        data->params = lookUpParams(effect, catalog());
    }
    gProps->propSetPointer(effectProps(effect), kOfxPropInstanceData, 0, data.release());
    return kOfxStatOK;
}

OfxStatus destroyInstance(OfxImageEffectHandle effect) {
    delete &instanceOf(effect);
    gProps->propSetPointer(effectProps(effect), kOfxPropInstanceData, 0, nullptr);
    return kOfxStatOK;
}

PF_RationalScale rationalScale(double scale) {
    // Zero, negative and NaN scales fail the first test and count as full size, as do scales above
    // 1.
    if (!(scale > 0) || scale >= 1) return {1, 1};
    // Render scales are 1/n in practice; others keep six digits.
    const double inverse = 1 / scale;
    if (std::abs(inverse - std::round(inverse)) < 1e-6)
        return {1, static_cast<A_u_long>(std::lround(inverse))};
    // For example, 0.75 has the inverse 1.3333, which is not whole, so 750000/1000000 is divided
    // by 250000 to give 3/4.
    const long num = std::lround(scale * 1000000), den = 1000000;
    const long g = std::gcd(num, den);
    return {static_cast<A_long>(num / g), static_cast<A_u_long>(den / g)};
}

double pixelAspectOf(OfxPropertySetHandle image) {
    double aspect = 1;
    return gProps->propGetDouble(image, kOfxImagePropPixelAspectRatio, 0, &aspect) == kOfxStatOK && aspect > 0
               ? aspect
               : 1;
}

// The composition: the Source clip's frame in square units, its frame rate and range, and the
// Source as the layer the effect is on.
void setComposition(host::Host& h, OfxImageEffectHandle effect, const ClipInfo& source, double units,
                    PF_RationalScale dsx, PF_RationalScale dsy, const LayerFetch& fetch) {
    double fps = source.fps;
    if (!(fps > 0)) gProps->propGetDouble(effectProps(effect), kOfxImageEffectPropFrameRate, 0, &fps);
    if (!(fps > 0)) fps = 25;
    host::Composition& comp = host::composition(h);
    comp.width = unitsWide(source, units);
    comp.height = unitsHigh(source, units);
    hostkit::setTimeBase(comp, fps);
    comp.durationFrames = static_cast<A_long>(source.last) + 1;
    comp.camera.reset();
    comp.layers = {clipLayer(kSourceLayerId, kSourceClip, source, comp, units, dsx, dsy, fetch)};
    comp.effectLayerId = kSourceLayerId;
}

// The layer clips: connected ones become layers; unconnected, the emitter is the Source layer
// itself and the others are none.
void setLayerClips(host::Host& h, OfxImageEffectHandle effect, const Catalog& c, double time, double units,
                   PF_RationalScale dsx, PF_RationalScale dsy, const LayerFetch& fetch) {
    host::Composition& comp = host::composition(h);
    int32_t nextLayer = kSourceLayerId + 1;
    for (const Param& param : c.params) {
        if (param.kind != Kind::Clip) continue;
        const ClipInfo clip = clipInfo(effect, param.clip.c_str(), time);
        int32_t layer = param.clip == kEmitterClip ? kSourceLayerId : 0;
        if (clip.connected) {
            comp.layers.push_back(
                clipLayer(nextLayer, param.clip.c_str(), clip, comp, units, dsx, dsy, fetch));
            layer = nextLayer++;
        }
        host::setValue(h, param.id, layer);
    }
}

struct RenderArgs {
    double time = 0;
    PF_RationalScale dsx{1, 1}, dsy{1, 1};
    std::array<int32_t, 4> window{};  // x1, y1, x2, y2 in pixels at the render scale
};

RenderArgs renderArgs(OfxPropertySetHandle inArgs) {
    RenderArgs args;
    double scale[2] = {1, 1};
    check(gProps->propGetDouble(inArgs, kOfxPropTime, 0, &args.time), "kOfxPropTime");
    check(gProps->propGetDoubleN(inArgs, kOfxImageEffectPropRenderScale, 2, scale), "render scale");
    check(gProps->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, args.window.data()),
          "render window");
    args.dsx = rationalScale(scale[0]), args.dsy = rationalScale(scale[1]);
    return args;
}

// The Source's image at the render's time, to lay the particles over.
struct Under {
    HeldImage image;
    ImageView view;
    Under(const ClipInfo& source, double time, int32_t depth) : image(source.handle, time) {
        if (!image.handle)
            throw Failure("the host gave no image of clip Source at frame " + std::to_string(time));
        view = viewOf(image.handle);
        if (!view.data || view.depth != depth)
            throw Failure("the Source clip's image is not RGBA in the output's depth");
    }
};

// The render's window into the output, over the Source where `under` is given: the render itself on
// square pixels, else the area average of the render's square grid over each of the frame's pixels.
void writeParticles(const host::RenderResult& result, const ImageView& output, const ClipInfo& frame,
                    const RenderArgs& args, const Under* under) {
    const int32_t frameWidth = host::downsampledSize(pixelsWide(frame), args.dsx);
    const int32_t frameHeight = host::downsampledSize(pixelsHigh(frame), args.dsy);
    // The effect numbers the frame's pixels from its corner, wherever the host's region starts.
    const PixelOrigin origin = pixelOrigin(frame, args.dsx, args.dsy);
    const ImageView out = fromOrigin(output, origin);
    const int32_t x1 = args.window[0] - origin.x, y1 = args.window[1] - origin.y;
    const int32_t x2 = args.window[2] - origin.x, y2 = args.window[3] - origin.y;
    if (result.width == frameWidth && result.height == frameHeight) {
        const ImageView below = under ? fromOrigin(under->view, origin) : ImageView{};
        writeWindowOver(result, out, under ? &below : nullptr, x1, y1, x2, y2);
        return;
    }
    writeResampledWindow(result, out, x1, y1, x2, y2, frameWidth, frameHeight);
    if (under) overImage(output, under->view, args.window[0], args.window[1], args.window[2], args.window[3]);
}

// The effect's own error code for a frame.
struct RenderFailed {
    PF_Err err;
};

void render(OfxImageEffectHandle effect, InstanceData& instance, const RenderArgs& args) {
    OfxImageClipHandle outputClip = nullptr;
    check(gEffects->clipGetHandle(effect, kOutputClip, &outputClip, nullptr), "clipGetHandle Output");
    HeldImage output(outputClip, args.time);
    if (!output.handle) throw Failure("the host gave no output image at frame " + std::to_string(args.time));
    const ImageView out = viewOf(output.handle);
    if (!out.data || out.depth == 0) throw Failure("the output is not RGBA at 8, 16 or 32 bits");
    const ClipInfo source = clipInfo(effect, kSourceClip, args.time);
    if (!source.connected) throw Failure("the Source clip is not connected");
    // The output frame: the Source's region in the output's pixels.
    ClipInfo frame = source;
    frame.pixelAspect = pixelAspectOf(output.handle);

    if (const size_t bytes = instance.nextFrameBytes.exchange(0)) host::preparePagesAhead(bytes, 1);
    PooledHost pooled(instance.hosts);
    host::Host& h = *pooled;
    const double units = unitsPerCanonical(frame.pixelAspect);
    const LayerFetch fetch{out.depth, &sharedFrameMemo(), instance.frames, &h};
    setComposition(h, effect, source, units, args.dsx, args.dsy, fetch);
    std::unique_lock lock(catalogMutex());
    const Catalog& c = catalog();
    lock.unlock();
    setLayerClips(h, effect, c, args.time, units, args.dsx, args.dsy, fetch);
    hostkit::reportValueProblems(instance.reports, setEffectValues(h, c, instance.params));

    host::RenderRequest request;
    request.frame = args.time;
    request.depth = out.depth;
    request.downsampleX = args.dsx;
    request.downsampleY = args.dsy;
    request.readBack = false;
    // The module writes every pixel of its output, so a recycled buffer needs no clearing.
    request.clearOutput = false;
    host::RenderResult result = host::render(h, request);
    // The next frame in sequence fetches again what this one did, less its oldest, plus its own;
    // half as many again stay for a step back.
    const size_t fetched = *fetch.fetched;
    const size_t keep = fetched + fetched / 2 + 8;
    keepNewest(*fetch.memo, instance.frames, keep);
    instance.nextFrameBytes = nextFrameBytes(*fetch.memo, instance.frames, keep);
    if (result.err != PF_Err_NONE) throw RenderFailed(result.err);
    std::optional<Under> under;
    if (!particlesOnlyAt(instance.params, args.time)) under.emplace(source, args.time, out.depth);
    writeParticles(result, out, frame, args, under ? &*under : nullptr);
    host::recycleOutput(h, result);
}

// A frame that cannot be rendered fails with the host's error status and one line, said once
// until a frame renders again or the values change.
OfxStatus renderAction(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    InstanceData& instance = instanceOf(effect);
    double time = 0;
    gProps->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    std::string failure;
    try {
        render(effect, instance, renderArgs(inArgs));
        hostkit::renderSucceeded(instance.reports);
        return kOfxStatOK;
    } catch (const RenderFailed& f) {
        failure = hostkit::failedFrameText(time, f.err);
    } catch (const std::exception& e) {
        failure = hostkit::failedFrameText(time, e.what());
    }
    hostkit::reportRenderFailure(instance.reports, failure, "the frame fails");
    return kOfxStatFailed;
}

OfxStatus dispatch(const std::string& a, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
    if (a == kOfxActionLoad) return fetchSuites() ? kOfxStatOK : kOfxStatErrMissingHostFeature;
    if (a == kOfxActionUnload) {
        std::lock_guard lock(catalogMutex());
        closeCatalog();
        return kOfxStatOK;
    }
    if (a == kOfxActionDescribe) return describe(effect);
    if (a == kOfxImageEffectActionDescribeInContext) return describeInContext(effect, inArgs);
    if (a == kOfxActionCreateInstance) return createInstance(effect);
    if (a == kOfxActionDestroyInstance) return destroyInstance(effect);
    if (a == kOfxImageEffectActionRender) return renderAction(effect, inArgs);
    if (a == kOfxActionInstanceChanged) {
        InstanceData& instance = instanceOf(effect);
        return instanceChanged(inArgs, instance.params, instance.reports);
    }
    if (a == kOfxImageEffectActionGetRegionsOfInterest) return regionsOfInterest(effect, inArgs, outArgs);
    if (a == kOfxImageEffectActionGetFramesNeeded) return framesNeeded(effect, inArgs, outArgs);
    if (a == kOfxImageEffectActionGetClipPreferences) return clipPreferences(outArgs);
    return kOfxStatReplyDefault;
}

// Nothing is thrown into the host: an action that throws fails with one line naming it.
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action ? action : "";
    // The plug-in's own actions have no instance to post on.
    const bool ofPlugin = a == kOfxActionLoad || a == kOfxActionUnload || a == kOfxActionDescribe ||
                          a == kOfxImageEffectActionDescribeInContext;
    OfxStatus status = kOfxStatFailed;
    hostkit::guarded(messagesOn(ofPlugin ? nullptr : effect), a.c_str(),
                     [&] { status = dispatch(a, effect, inArgs, outArgs); });
    return status;
}

// The order is fixed by OfxPlugin: API name and version, identifier, major and minor version,
// setHost, mainEntry. Hosts recognise the plug-in in saved projects by the identifier, so it must
// stay the same.
OfxPlugin gPlugin = {kOfxImageEffectPluginApi,
                     1,
                     "org.vorlen.Vorlen",
                     VORLEN_VERSION_MAJOR,
                     VORLEN_VERSION_MINOR,
                     setHost,
                     mainEntry};

}  // namespace
}  // namespace vorlen::ofx

extern "C" {
VORLEN_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }
VORLEN_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &vorlen::ofx::gPlugin : nullptr; }
}
