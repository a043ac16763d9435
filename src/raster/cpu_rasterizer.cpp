#include "raster/cpu_rasterizer.h"

#include <cmath>
#include <cstring>

#include "raster/blend.h"
#include "raster/coverage.h"
#include "raster/motion_samples.h"
#include "raster/pixel_access.h"
#include "raster/sprite_sampling.h"

namespace vorlen {
namespace {

template <typename Pixel>
void clearWorld(PF_EffectWorld& output) {
    const size_t rowBytes = sizeof(Pixel) * static_cast<size_t>(output.width);
    for (A_long y = 0; y < output.height; ++y) std::memset(pixelRow<Pixel>(output, y), 0, rowBytes);
}

// Reads, blends and writes back one pixel; in 8- and 16-bit the result is
// quantised before anything else is blended onto it.
template <typename Pixel>
void blendInto(Pixel& pixel, const UnitColor& color, float srcA, int32_t mode) {
    UnitPixel dst = PixelAccess<Pixel>::read(pixel);
    blendPixel(color, srcA, dst, mode);
    PixelAccess<Pixel>::write(pixel, dst);
}

template <typename Pixel>
void drawShapeSample(PF_EffectWorld& output, const PreparedShape& shape, const UnitColor& color, float alpha,
                     int32_t mode) {
    const PixelRect rect = shapePixelRect(shape, output.width, output.height);
    for (int32_t y = rect.y0; y <= rect.y1; ++y) {
        Pixel* row = pixelRow<Pixel>(output, y);
        const float fy = static_cast<float>(y);
        for (int32_t x = rect.x0; x <= rect.x1; ++x) {
            const float coverage = computeCoverage(shape, static_cast<float>(x), fy);
            if (!(coverage > kMinCoverage)) continue;
            const float srcA = coverage * alpha;
            if (srcA >= kMinBlendAlpha) blendInto(row[x], color, srcA, mode);
        }
    }
}

template <typename Pixel>
void drawSpriteSample(PF_EffectWorld& output, const PreparedShape& shape, int32_t spriteFrame,
                      const std::vector<PF_EffectWorld>& frames, float alpha, int32_t mode) {
    PreparedSprite sprite;
    if (!prepareSprite<Pixel>(shape, spriteFrame, frames, sprite)) return;
    const PixelRect rect = spritePixelRect(shape, sprite.screen, output.width, output.height);
    for (int32_t y = rect.y0; y <= rect.y1; ++y) {
        Pixel* row = pixelRow<Pixel>(output, y);
        const float fy = static_cast<float>(y);
        for (int32_t x = rect.x0; x <= rect.x1; ++x) {
            UnitColor color;
            float unitAlpha = 0;
            if (!sampleSprite<Pixel>(shape, sprite, static_cast<float>(x), fy, color, unitAlpha)) continue;
            const float srcA = unitAlpha * alpha;
            if (srcA >= kMinBlendAlpha) blendInto(row[x], color, srcA, mode);
        }
    }
}

template <typename Pixel>
void rasterize(PF_EffectWorld& output, const std::vector<DrawItem>& items, const EffectParams& p,
               const std::vector<PF_EffectWorld>& spriteFrames) {
    if (!worldIsAddressable<Pixel>(output)) return;
    clearWorld<Pixel>(output);
    PreparedShape shape;  // reused so the trail segments keep their capacity
    for (const DrawItem& item : items) {
        const UnitColor color{item.r, item.g, item.b};
        const int n = motionSampleCount(item, p.motionBlur);
        const float alpha = n > 1 ? item.alpha / static_cast<float>(n) : item.alpha;
        for (int k = 0; k < n; ++k) {
            prepareShape(item, p.shape, p.roundCap, shape, motionSampleOffset(item, k, n));
            if (p.shape == ShapeCode_Layer)
                drawSpriteSample<Pixel>(output, shape, item.spriteFrame, spriteFrames, alpha, p.transferMode);
            else
                drawShapeSample<Pixel>(output, shape, color, alpha, p.transferMode);
        }
    }
}

}  // namespace

void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                  const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames) {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            rasterize<PF_PixelFloat>(output, items, p, spriteFrames);
            break;
        case PF_PixelFormat_ARGB64:
            rasterize<PF_Pixel16>(output, items, p, spriteFrames);
            break;
        default:
            rasterize<PF_Pixel8>(output, items, p, spriteFrames);
            break;
    }
}

}  // namespace vorlen
