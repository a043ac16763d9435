/*
 * Turns host pixels of 8-bit, 16-bit or float depth into one float sample form and derives from a
 * sample the measure a parameter selects. viewLayerPixels checks a layer and wraps its memory
 * without copying; at() then converts single pixels on demand, while makeSampleImage converts the
 * whole layer up front. Both ways pass through makeLayerSample, so a pixel gives the same sample
 * either way. A view is usable only while the host's layer memory stays valid.
 */
#include "pipeline/sample_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame_data/pixel_format.h"

namespace vorlen {
namespace {

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

LayerSample makeLayerSample(float a, float r, float g, float b) {
    // Float layers can hold NaN or infinity; zeroing them first keeps them out of the values
    // derived below.
    a = finiteOrZero(a), r = finiteOrZero(r), g = finiteOrZero(g), b = finiteOrZero(b);
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    // Near black the ratio would divide by almost nothing, so it is 0. Otherwise 0.8, 0.4, 0.2
    // gives (0.8 - 0.2) / 0.8 = 0.75.
    const float saturation = mx > 0.001f ? (mx - mn) / mx : 0.0f;
    return {(0.299f * r + 0.587f * g + 0.114f * b) * a, a, saturation, r, g, b};
}

LayerPixels viewLayerPixels(const PF_LayerDef& layer, PF_PixelFormat format) {
    LayerPixels view;
    if (!layer.data || layer.width <= 0 || layer.height <= 0 || layer.rowbytes <= 0) return view;
    const size_t rowBytes = static_cast<size_t>(layer.rowbytes);
    // Dividing avoids an overflowing product: at 4 bytes a pixel, 400 row bytes hold 100 pixels,
    // so a width of 101 gives an empty view.
    if (rowBytes / bytesPerPixel(format) < static_cast<size_t>(layer.width)) return view;  // stride too short
    view.data = static_cast<const unsigned char*>(layer.data);
    view.rowBytes = rowBytes;
    view.width = layer.width;
    view.height = layer.height;
    view.format = format;
    return view;
}

// Does no bounds check: x and y must lie inside a view that is not empty.
LayerSample LayerPixels::at(int32_t x, int32_t y) const {
    const unsigned char* row = data + static_cast<size_t>(y) * rowBytes;
    switch (format) {
        case PF_PixelFormat_ARGB128: {
            PF_PixelFloat px;
            std::memcpy(&px, row + static_cast<size_t>(x) * sizeof px, sizeof px);
            return makeLayerSample(px.alpha, px.red, px.green, px.blue);
        }
        case PF_PixelFormat_ARGB64: {
            PF_Pixel16 px;
            std::memcpy(&px, row + static_cast<size_t>(x) * sizeof px, sizeof px);
            constexpr float k = 3.0517578e-5f;  // 1/32768
            return makeLayerSample(px.alpha * k, px.red * k, px.green * k, px.blue * k);
        }
        default: {
            PF_Pixel8 px;
            std::memcpy(&px, row + static_cast<size_t>(x) * sizeof px, sizeof px);
            constexpr float k = 0.003921569f;  // 1/255
            return makeLayerSample(px.alpha * k, px.red * k, px.green * k, px.blue * k);
        }
    }
}

SampleImage makeSampleImage(const LayerPixels& layer) {
    SampleImage image;
    if (layer.empty()) return image;
    image.width = layer.width;
    image.height = layer.height;
    image.pixels.reserve(static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
    for (int32_t y = 0; y < layer.height; ++y)
        for (int32_t x = 0; x < layer.width; ++x) image.pixels.push_back(layer.at(x, y));
    return image;
}

// Choices 3 to 6 are weighted by alpha, so a fully transparent pixel measures 0 whatever its
// colour. An unlisted choice gives 1 for every pixel.
float channelMeasure(const LayerSample& s, int32_t choice) {
    switch (choice) {
        case 1:
            return s.coverage;
        case 2:
            return s.alpha;
        case 3:
            return s.saturation * s.alpha;
        case 4:
            return s.red * s.alpha;
        case 5:
            return s.green * s.alpha;
        case 6:
            return s.blue * s.alpha;
        default:
            return 1.0f;
    }
}

}  // namespace vorlen
