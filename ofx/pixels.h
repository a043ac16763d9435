// Pixels between OpenFX images (RGBA, premultiplied, rows from the bottom, 8-bit, 16-bit 0..65535 or
// float) and the reference host (straight colour, rows from the top, its world's levels).
#pragma once

#include <cstdint>

#include "host/images.h"
#include "host/reference_host.h"

namespace vorlen::ofx {

// An OpenFX image as its properties describe it; bounds in pixels at the render scale.
struct ImageView {
    void* data = nullptr;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t rowBytes = 0;
    int32_t depth = 0;                 // 8, 16 or 32; 0: a depth this plug-in does not take
    bool premultiplied = true;         // false: straight colour (the host's "unpremultiplied")
    const char* identifier = nullptr;  // the host's label for the image, while it is held; may be empty
};

// A layer's straight pixels at its full size (width x height) from the image of it a host hands over,
// `imageWidth` x `imageHeight` pixels (at a downsample, or of another pixel aspect): each layer pixel
// takes the image pixel that covers it, so the reference host's box downsample gives the host's
// pixels back. Outside the image: transparent.
host::StillPixels layerPixels(const ImageView& image, int32_t width, int32_t height, int32_t imageWidth,
                              int32_t imageHeight);

// What a render checks a layer of a host's image out as.
struct LayerShape {
    int32_t width = 0, height = 0;            // the layer's, at full size
    int32_t imageWidth = 0, imageHeight = 0;  // the host's image of it, at the render's scale
    int32_t depth = 8;                        // the render's
    PF_RationalScale dsx{1, 1}, dsy{1, 1};    // the render's downsample
};
bool sameShape(const LayerShape& a, const LayerShape& b);

// Whether layerWorld makes the layer in one pass: at full size, or downsampled along both axes.
bool takesOnePass(const LayerShape& shape);
// The layer as that checkout takes it, in one pass without the floats of the whole layer (for a shape
// takesOnePass takes): layerWorld8 where an 8-bit image covers the layer pixel for pixel at full size
// and 8 bits, else a World still of the very bytes the host's conversion of layerPixels gives at the
// render's depth and downsample.
// Its rows are shared by the render threads `threads` lends, where it is given.
host::StillPixels layerWorld(const ImageView& image, const LayerShape& shape, host::Host* threads = nullptr);
// Whether `world` holds layerWorld's bytes of the image (row by row, nothing new kept).
bool isLayerWorld(const ImageView& image, const LayerShape& shape, const host::SealedPixels& world);

// The same layer from an 8-bit image that covers it pixel for pixel (imageWidth = width, imageHeight =
// height), in one pass and held in the 8-bit world's order (World8): the very bytes the host's 8-bit
// conversion of layerPixels gives, so an 8-bit full-size render lends them as they are.
host::StillPixels layerWorld8(const ImageView& image, int32_t width, int32_t height);

// Writes the window [x1, x2) x [y1, y2) (pixels at the render scale, rows from the bottom) of a render's
// output world into `out`, premultiplied in out's depth; pixels outside the frame are transparent.
void writeWindow(const host::RenderResult& result, const ImageView& out, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2);

// writeWindow, then overImage of the same window where `under` is given (8-bit rows in one pass).
void writeWindowOver(const host::RenderResult& result, const ImageView& out, const ImageView* under,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// As writeWindow, where the render covers a frame of frameWidth x frameHeight pixels on a finer grid
// of its own (square units over non-square pixels): each pixel is the area average of the
// premultiplied render under it.
void writeResampledWindow(const host::RenderResult& result, const ImageView& out, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, int32_t frameWidth, int32_t frameHeight);

// The window of `out` (premultiplied) laid over `under` (the same depth, its own bounds; transparent
// outside them), premultiplied first where it is straight: out + under x (1 - out's alpha).
void overImage(const ImageView& out, const ImageView& under, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// One straight channel level of the module's world as the premultiplied OpenFX level: 8-bit
// (c * a + 127) / 255; 16-bit levels 0..32768 to 0..65535 first.
uint8_t premultiplied8(uint8_t colour, uint8_t alpha);
uint16_t premultiplied16(uint16_t colour, uint16_t alpha);

}  // namespace vorlen::ofx
