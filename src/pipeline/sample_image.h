// Sampling images: layer pixels as float samples (coverage, alpha, saturation, R, G, B), read
// bilinearly at a particle's birthplace.
//
// Two sources offer the same pixels: SampleImage, a whole layer converted once, and LayerPixels,
// a checked view of a host buffer that converts only the pixels a sample reads. Both give
// bit-identical samples; the render uses LayerPixels so a frame never pays for whole layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aesdk/aesdk.h"

namespace vorlen {

struct LayerSample {
    float coverage;  // luminance-weighted: (0.299 R + 0.587 G + 0.114 B) * A
    float alpha;
    float saturation;
    float red, green, blue;  // stored channel values scaled to 0..1, not un-premultiplied
};

struct SampleImage {
    int32_t width = 0, height = 0;
    std::vector<LayerSample> pixels;  // row-major, row 0 first

    bool empty() const { return width <= 0 || height <= 0; }
    LayerSample at(int32_t x, int32_t y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// A host layer buffer read in the output's pixel format. Empty unless the buffer has pixels and
// a row stride that holds a whole row.
struct LayerPixels {
    const unsigned char* data = nullptr;
    size_t rowBytes = 0;
    int32_t width = 0, height = 0;
    PF_PixelFormat format = PF_PixelFormat_ARGB32;

    bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
    LayerSample at(int32_t x, int32_t y) const;
};

LayerPixels viewLayerPixels(const PF_LayerDef& layer, PF_PixelFormat format);

// The whole layer converted.
SampleImage makeSampleImage(const LayerPixels& layer);

// One pixel's sample from its A, R, G, B scaled to 0..1. Values that are not finite read as 0.
LayerSample makeLayerSample(float a, float r, float g, float b);

// The measure of a sample for an "Emit By" / "Mod Source" choice; 1 for an unknown choice.
float channelMeasure(const LayerSample& s, int32_t choice);

namespace detail {
inline float clampCoordinate(float v, int32_t size) {
    const float hi = static_cast<float>(size - 1);
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > hi ? hi : v;
}
inline float blend(float p00, float p10, float p01, float p11, float fx, float fy) {
    return ((1.0f - fx) * p00 + fx * p10) * (1.0f - fy) + ((1.0f - fx) * p01 + fx * p11) * fy;
}
}  // namespace detail

// The four pixels a bilinear sample reads and their weights, on a non-empty w x h image.
struct BilinearTaps {
    int32_t x0, y0, x1, y1;
    float fx, fy;
};

inline BilinearTaps bilinearTaps(int32_t w, int32_t h, float x, float y) {
    x = detail::clampCoordinate(x, w);
    y = detail::clampCoordinate(y, h);
    const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);  // floor: both non-negative
    return {x0,
            y0,
            x0 + 1 < w ? x0 + 1 : w - 1,
            y0 + 1 < h ? y0 + 1 : h - 1,
            x - static_cast<float>(x0),
            y - static_cast<float>(y0)};
}

// a, b, c, d: the pixels at (x0, y0), (x1, y0), (x0, y1), (x1, y1).
inline LayerSample blendTaps(const LayerSample& a, const LayerSample& b, const LayerSample& c,
                             const LayerSample& d, float fx, float fy) {
    using detail::blend;
    return {blend(a.coverage, b.coverage, c.coverage, d.coverage, fx, fy),
            blend(a.alpha, b.alpha, c.alpha, d.alpha, fx, fy),
            blend(a.saturation, b.saturation, c.saturation, d.saturation, fx, fy),
            blend(a.red, b.red, c.red, d.red, fx, fy),
            blend(a.green, b.green, c.green, d.green, fx, fy),
            blend(a.blue, b.blue, c.blue, d.blue, fx, fy)};
}

// Bilinear sample at (x, y) in pixel units, pixel (0, 0) exactly at (0, 0); zeros when empty.
template <typename PixelSource>
LayerSample sampleBilinear(const PixelSource& image, float x, float y) {
    if (image.empty()) return {};
    const BilinearTaps t = bilinearTaps(image.width, image.height, x, y);
    return blendTaps(image.at(t.x0, t.y0), image.at(t.x1, t.y0), image.at(t.x0, t.y1), image.at(t.x1, t.y1),
                     t.fx, t.fy);
}

// A point to sample, in the layer's pixel units.
struct SamplePoint {
    float x, y;
};

// out[k] = sampleBilinear(layer, points[k].x, points[k].y) for k in [0, n), the same bytes. The
// pixel format is chosen once for all the points, and the pixels of the points ahead are fetched
// from memory while earlier ones are blended: births land anywhere on a layer far larger than the
// caches, so each sample alone would wait for its pixels.
void sampleBilinearAt(const LayerPixels& layer, const SamplePoint* points, size_t n, LayerSample* out);

}  // namespace vorlen
