#include "clips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "hostkit/effect.h"
#include "param_map.h"

namespace vorlen::ofx {
namespace {

int32_t pixelsOf(double extent) { return static_cast<int32_t>(std::lround(std::max(extent, 1.0))); }

int depthOf(const char* name) {
    if (!name) return 0;
    if (std::strcmp(name, kOfxBitDepthByte) == 0) return 8;
    if (std::strcmp(name, kOfxBitDepthShort) == 0) return 16;
    if (std::strcmp(name, kOfxBitDepthFloat) == 0) return 32;
    return 0;
}

}  // namespace

ClipInfo clipInfo(OfxImageEffectHandle effect, const char* name, double time) {
    ClipInfo c;
    OfxPropertySetHandle props = nullptr;
    if (gEffects->clipGetHandle(effect, name, &c.handle, &props) != kOfxStatOK) return c;
    int connected = 0;
    gProps->propGetInt(props, kOfxImageClipPropConnected, 0, &connected);
    c.connected = connected != 0;
    if (!c.connected) return c;
    check(gEffects->clipGetRegionOfDefinition(c.handle, time, &c.rod), "clipGetRegionOfDefinition");
    double range[2] = {0, 0};
    gProps->propGetDoubleN(props, kOfxImageEffectPropFrameRange, 2, range);
    c.first = range[0], c.last = std::max(range[0], range[1]);
    gProps->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &c.fps);
    double aspect = 1;
    if (gProps->propGetDouble(props, kOfxImagePropPixelAspectRatio, 0, &aspect) == kOfxStatOK && aspect > 0)
        c.pixelAspect = aspect;
    return c;
}

double unitsPerCanonical(double outputPixelAspect) {
    return outputPixelAspect > 0 && outputPixelAspect < 1 ? 1 / outputPixelAspect : 1;
}

int32_t unitsWide(const ClipInfo& clip, double units) {
    return pixelsOf((clip.rod.x2 - clip.rod.x1) * units);
}
int32_t unitsHigh(const ClipInfo& clip, double units) {
    return pixelsOf((clip.rod.y2 - clip.rod.y1) * units);
}
int32_t pixelsWide(const ClipInfo& clip) { return pixelsOf((clip.rod.x2 - clip.rod.x1) / clip.pixelAspect); }
int32_t pixelsHigh(const ClipInfo& clip) { return pixelsOf(clip.rod.y2 - clip.rod.y1); }

PixelOrigin pixelOrigin(const ClipInfo& clip, PF_RationalScale dsx, PF_RationalScale dsy) {
    auto scaled = [](double canonical, PF_RationalScale ds) {
        return static_cast<int32_t>(std::lround(canonical * ds.num / ds.den));
    };
    return {scaled(clip.rod.x1 / clip.pixelAspect, dsx), scaled(clip.rod.y1, dsy)};
}

ImageView fromOrigin(ImageView view, PixelOrigin origin) {
    view.x1 -= origin.x, view.x2 -= origin.x;
    view.y1 -= origin.y, view.y2 -= origin.y;
    return view;
}

ImageView viewOf(OfxPropertySetHandle image) {
    ImageView v;
    char* depth = nullptr;
    char* components = nullptr;
    gProps->propGetPointer(image, kOfxImagePropData, 0, &v.data);
    gProps->propGetIntN(image, kOfxImagePropBounds, 4, &v.x1);
    gProps->propGetInt(image, kOfxImagePropRowBytes, 0, &v.rowBytes);
    gProps->propGetString(image, kOfxImageEffectPropPixelDepth, 0, &depth);
    gProps->propGetString(image, kOfxImageEffectPropComponents, 0, &components);
    v.depth = depthOf(depth);
    if (!components || std::strcmp(components, kOfxImageComponentRGBA) != 0) v.depth = 0;
    char* premultiplication = nullptr;
    gProps->propGetString(image, kOfxImageEffectPropPreMultiplication, 0, &premultiplication);
    v.premultiplied = !premultiplication || std::strcmp(premultiplication, kOfxImageUnPreMultiplied) != 0;
    char* identifier = nullptr;
    if (gProps->propGetString(image, kOfxImagePropUniqueIdentifier, 0, &identifier) == kOfxStatOK)
        v.identifier = identifier;
    return v;
}

HeldImage::HeldImage(OfxImageClipHandle clip, double time) {
    if (gEffects->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK) handle = nullptr;
}

HeldImage::~HeldImage() {
    if (handle) gEffects->clipReleaseImage(handle);
}

host::Layer clipLayer(int32_t id, const char* name, const ClipInfo& clip, const host::Composition& comp,
                      double units, PF_RationalScale dsx, PF_RationalScale dsy, const LayerFetch& fetch) {
    const int32_t width = unitsWide(clip, units), height = unitsHigh(clip, units);
    // The host's image of a frame, in its pixels at the render's scale.
    const int32_t imageWidth = host::downsampledSize(pixelsWide(clip), dsx);
    const int32_t imageHeight = host::downsampledSize(pixelsHigh(clip), dsy);
    const hostkit::TimeBase base = hostkit::timeBaseOf(comp);
    const auto first = static_cast<int64_t>(clip.first), last = static_cast<int64_t>(clip.last);
    const double length = clip.last - clip.first + 1;
    host::FrameSource source;
    source.frameAt = [=](A_long time, A_u_long scale) -> int64_t {
        return std::clamp(hostkit::frameFromTicks(time, scale, base), first, last);
    };
    const PixelOrigin origin = pixelOrigin(clip, dsx, dsy);
    const OfxImageClipHandle handle = clip.handle;
    const std::string clipName = name;
    // Made as the render's checkouts take it, in one pass, and kept: the render lends it unconverted.
    const LayerShape shape{width, height, imageWidth, imageHeight, fetch.depth, dsx, dsy};
    FrameMemo* const memo = takesOnePass(shape) ? fetch.memo : nullptr;
    const uint64_t owner = fetch.owner;
    host::Host* const threads = fetch.threads;
    const std::shared_ptr<std::atomic<size_t>> fetched = fetch.fetched;
    source.decode = [=](int64_t frame) {
        ++*fetched;
        HeldImage image(handle, static_cast<double>(frame));
        if (!image.handle)
            throw Failure("the host gave no image of clip " + clipName + " at frame " +
                          std::to_string(frame));
        const ImageView view = viewOf(image.handle);
        if (!view.data || view.depth == 0)
            throw Failure("clip " + clipName + " gave an image that is not RGBA at 8, 16 or 32 bits");
        if (memo)
            return keptLayerWorld(*memo, owner, fromOrigin(view, origin), shape,
                                  imageLabel(clipName, frame, view.identifier), threads);
        return layerPixels(fromOrigin(view, origin), width, height, imageWidth, imageHeight);
    };
    const auto frames = static_cast<A_long>(length);
    return host::sourceLayer(id, name, width, height, {frames * comp.timeStep, comp.timeScale},
                             std::move(source));
}

OfxStatus clipPreferences(OfxPropertySetHandle outArgs) {
    // Premultiplied whatever the inputs are (an opaque plate gets transparent particles), and a new
    // frame at every time, even over a still plate with nothing animated.
    gProps->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    gProps->propSetInt(outArgs, kOfxImageEffectFrameVarying, 0, 1);
    return kOfxStatOK;
}

namespace {

// Calls each(name, clip, time) for every connected input clip at the action's time.
template <typename Each>
OfxStatus forEachInput(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, Each each) {
    double time = 0;
    gProps->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    for (const char* name : {kSourceClip, kEmitterClip, kModifierClip, kSpriteClip}) {
        const ClipInfo clip = clipInfo(effect, name, time);
        if (clip.connected) each(std::string(name), clip, time);
    }
    return kOfxStatOK;
}

}  // namespace

OfxStatus regionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
    return forEachInput(effect, inArgs, [&](const std::string& name, const ClipInfo& clip, double) {
        gProps->propSetDoubleN(outArgs, ("OfxImageClipPropRoI_" + name).c_str(), 4, &clip.rod.x1);
    });
}

OfxStatus framesNeeded(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
    return forEachInput(effect, inArgs, [&](const std::string& name, const ClipInfo& clip, double time) {
        // The sprite plays at any time of its own; the others are read up to the frame rendered.
        const double range[2] = {clip.first, name == kSpriteClip ? clip.last : time};
        gProps->propSetDoubleN(outArgs, ("OfxImageClipPropFrameRange_" + name).c_str(), 2, range);
    });
}

}  // namespace vorlen::ofx
