// The clips: what the host says of each, the images it lends, the layers a render's composition
// shows them as, and the regions and frames a render needs of them.
//
// Pixels need not be square. Canonical coordinates are square, one unit a pixel's height; the
// composition is in square units of the smaller side of the output's pixels, so it never draws
// coarser than the host's pixels: PAL's 720 pixels of aspect 768/720 become 768 units, NTSC's 480
// rows of aspect 0.9091 become 528 units, an anamorphic frame twice its pixels' width.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame_memo.h"
#include "host/composition.h"
#include "pixels.h"
#include "suites.h"

namespace vorlen::ofx {

struct ClipInfo {
    OfxImageClipHandle handle = nullptr;
    bool connected = false;
    OfxRectD rod{};              // canonical coordinates
    double first = 0, last = 0;  // its frame range
    double fps = 0;
    double pixelAspect = 1;  // its pixels' width over their height
};

ClipInfo clipInfo(OfxImageEffectHandle effect, const char* name, double time);

// The composition's units per canonical unit for output pixels of this aspect.
double unitsPerCanonical(double outputPixelAspect);
// A clip's frame in composition units (width, height) and in its own pixels at full scale.
int32_t unitsWide(const ClipInfo& clip, double units);
int32_t unitsHigh(const ClipInfo& clip, double units);
int32_t pixelsWide(const ClipInfo& clip);
int32_t pixelsHigh(const ClipInfo& clip);

// Where a clip's frame starts (its region's lower left corner) in its pixels at a render scale.
struct PixelOrigin {
    int32_t x = 0, y = 0;
};
PixelOrigin pixelOrigin(const ClipInfo& clip, PF_RationalScale dsx, PF_RationalScale dsy);

ImageView viewOf(OfxPropertySetHandle image);
// `view` in coordinates from `origin`: the frame's pixels numbered from 0, as the effect numbers them.
ImageView fromOrigin(ImageView view, PixelOrigin origin);

// An image the host lends, given back on every path.
struct HeldImage {
    OfxPropertySetHandle handle = nullptr;
    HeldImage(OfxImageClipHandle clip, double time);
    ~HeldImage();
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
};

// How a render fetches its layers' frames: at its depth, kept in `memo` as its
// instance's (`owner`).
struct LayerFetch {
    int32_t depth = 0;
    FrameMemo* memo = nullptr;
    uint64_t owner = 0;
    host::Host* threads = nullptr;  // the host whose render threads make a new frame
    std::shared_ptr<std::atomic<size_t>> fetched = std::make_shared<std::atomic<size_t>>(0);  // by the render
};

// A layer of the composition showing a clip's frames, fetched from the host at the render's scale
// when the effect checks a frame out (the frame nearest the time within the clip's range).
host::Layer clipLayer(int32_t id, const char* name, const ClipInfo& clip, const host::Composition& comp,
                      double units, PF_RationalScale dsx, PF_RationalScale dsy, const LayerFetch& fetch);

// The output is premultiplied and differs at every frame.
OfxStatus clipPreferences(OfxPropertySetHandle outArgs);

// Every clip is needed whole (the effect reads any pixel of a layer) ...
OfxStatus regionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs);
// ... at any frame up to the one rendered: births sample the layers at past frames.
OfxStatus framesNeeded(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs);

}  // namespace vorlen::ofx
