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

namespace {

// One pixel of each format as a sample; `pixel` points at its first byte.
template <PF_PixelFormat Format>
LayerSample readPixel(const unsigned char* pixel) {
    if constexpr (Format == PF_PixelFormat_ARGB128) {
        PF_PixelFloat px;
        std::memcpy(&px, pixel, sizeof px);
        return makeLayerSample(px.alpha, px.red, px.green, px.blue);
    } else if constexpr (Format == PF_PixelFormat_ARGB64) {
        PF_Pixel16 px;
        std::memcpy(&px, pixel, sizeof px);
        constexpr float k = 3.0517578e-5f;  // 1/32768
        return makeLayerSample(px.alpha * k, px.red * k, px.green * k, px.blue * k);
    } else {
        PF_Pixel8 px;
        std::memcpy(&px, pixel, sizeof px);
        constexpr float k = 0.003921569f;  // 1/255
        return makeLayerSample(px.alpha * k, px.red * k, px.green * k, px.blue * k);
    }
}

template <PF_PixelFormat Format>
constexpr size_t kPixelBytes = Format == PF_PixelFormat_ARGB128  ? sizeof(PF_PixelFloat)
                               : Format == PF_PixelFormat_ARGB64 ? sizeof(PF_Pixel16)
                                                                 : sizeof(PF_Pixel8);

template <PF_PixelFormat Format>
const unsigned char* pixelAddress(const LayerPixels& l, int32_t x, int32_t y) {
    return l.data + static_cast<size_t>(y) * l.rowBytes + static_cast<size_t>(x) * kPixelBytes<Format>;
}

template <PF_PixelFormat Format>
LayerSample sampleTaps(const LayerPixels& l, const BilinearTaps& t) {
    return blendTaps(readPixel<Format>(pixelAddress<Format>(l, t.x0, t.y0)),
                     readPixel<Format>(pixelAddress<Format>(l, t.x1, t.y0)),
                     readPixel<Format>(pixelAddress<Format>(l, t.x0, t.y1)),
                     readPixel<Format>(pixelAddress<Format>(l, t.x1, t.y1)), t.fx, t.fy);
}

// Points are taken in groups: the taps of a whole group are found and their rows asked for before
// the first of them is read, so the group's memory reads overlap.
constexpr size_t kPointsAhead = 16;

template <PF_PixelFormat Format>
void sampleGroups(const LayerPixels& l, const SamplePoint* points, size_t n, LayerSample* out) {
    BilinearTaps taps[kPointsAhead];
    for (size_t start = 0; start < n; start += kPointsAhead) {
        const size_t count = std::min(kPointsAhead, n - start);
        for (size_t k = 0; k < count; ++k) {
            const BilinearTaps& t = taps[k] =
                bilinearTaps(l.width, l.height, points[start + k].x, points[start + k].y);
            __builtin_prefetch(pixelAddress<Format>(l, t.x0, t.y0));
            __builtin_prefetch(pixelAddress<Format>(l, t.x1, t.y0) + kPixelBytes<Format> - 1);
            __builtin_prefetch(pixelAddress<Format>(l, t.x0, t.y1));
            __builtin_prefetch(pixelAddress<Format>(l, t.x1, t.y1) + kPixelBytes<Format> - 1);
        }
        for (size_t k = 0; k < count; ++k) out[start + k] = sampleTaps<Format>(l, taps[k]);
    }
}

}  // namespace

LayerSample LayerPixels::at(int32_t x, int32_t y) const {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            return readPixel<PF_PixelFormat_ARGB128>(pixelAddress<PF_PixelFormat_ARGB128>(*this, x, y));
        case PF_PixelFormat_ARGB64:
            return readPixel<PF_PixelFormat_ARGB64>(pixelAddress<PF_PixelFormat_ARGB64>(*this, x, y));
        default:
            return readPixel<PF_PixelFormat_ARGB32>(pixelAddress<PF_PixelFormat_ARGB32>(*this, x, y));
    }
}

void sampleBilinearAt(const LayerPixels& layer, const SamplePoint* points, size_t n, LayerSample* out) {
    if (layer.empty()) {
        std::fill(out, out + n, LayerSample{});
        return;
    }
    switch (layer.format) {
        case PF_PixelFormat_ARGB128:
            return sampleGroups<PF_PixelFormat_ARGB128>(layer, points, n, out);
        case PF_PixelFormat_ARGB64:
            return sampleGroups<PF_PixelFormat_ARGB64>(layer, points, n, out);
        default:
            return sampleGroups<PF_PixelFormat_ARGB32>(layer, points, n, out);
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
