// Layer sprites: each covered pixel maps back into a custom-layer frame and
// averages a small grid of nearest source pixels, wider with depth of field.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "aesdk/aesdk.h"
#include "raster/blend.h"
#include "raster/coverage.h"
#include "raster/pixel_access.h"

namespace vorlen {

constexpr int kMaxSpriteGrid = 7;

// Per-sample values of one sprite; made once, used for every pixel of its rectangle.
struct PreparedSprite {
    const PF_EffectWorld* frame = nullptr;
    float srcWidth = 0, srcHeight = 0;
    SpriteSize screen{0, 0};
    float kx = 0, ky = 0;                                    // source pixels per screen pixel
    int grid = 1;                                            // grid x grid samples per pixel
    std::array<float, kMaxSpriteGrid> offsetU{}, offsetV{};  // sample offsets in source pixels
    float invGridArea = 1;
};

// Depth-of-field grid size for a circle of confusion: 1 when sharp, else 3 to 7.
inline int spriteGridSize(float cocRadius) {
    if (!(cocRadius > 0.5f)) return 1;
    if (cocRadius >= 6.0f) return kMaxSpriteGrid;  // clamped before converting: coc may be huge
    return std::clamp(static_cast<int>(cocRadius) + 1, 3, kMaxSpriteGrid);
}

// False when the sample draws nothing: no usable frame, or seen edge-on.
template <typename Pixel>
bool prepareSprite(const PreparedShape& s, int32_t spriteFrame, const std::vector<PF_EffectWorld>& frames,
                   PreparedSprite& out) {
    if (spriteFrame < 0 || static_cast<size_t>(spriteFrame) >= frames.size()) return false;
    const PF_EffectWorld& frame = frames[static_cast<size_t>(spriteFrame)];
    if (!worldIsAddressable<Pixel>(frame) || s.edgeOn) return false;
    out.frame = &frame;
    out.srcWidth = static_cast<float>(frame.width);
    out.srcHeight = static_cast<float>(frame.height);
    out.screen = spriteScreenSize(s.size, out.srcWidth, out.srcHeight);
    out.kx = out.srcWidth / out.screen.w;
    out.ky = out.srcHeight / out.screen.h;
    out.grid = spriteGridSize(s.cocRadius);
    if (out.grid == 1) {
        out.offsetU[0] = out.offsetV[0] = 0.0f;
    } else {
        const float bx = out.kx * s.cocRadius;
        const float by = out.ky * s.cocRadius;
        const float step = 2.0f / static_cast<float>(out.grid - 1);
        for (int i = 0; i < out.grid; ++i) {
            out.offsetU[i] = (static_cast<float>(i) * step - 1.0f) * bx;
            out.offsetV[i] = (static_cast<float>(i) * step - 1.0f) * by;
        }
    }
    out.invGridArea = 1.0f / static_cast<float>(out.grid * out.grid);
    return true;
}

// The averaged source colour and alpha at output pixel (x, y); false when too
// little of the frame lies under the pixel's samples.
template <typename Pixel>
bool sampleSprite(const PreparedShape& s, const PreparedSprite& sprite, float x, float y, UnitColor& color,
                  float& unitAlpha) {
    const float dx = x - s.sx;
    const float dy = y - s.sy;
    const float u = ((dx * s.cosZ + dy * s.sinZ) * s.invCosY + sprite.screen.w * 0.5f) * sprite.kx;
    const float v = ((dy * s.cosZ - dx * s.sinZ) * s.invCosX + sprite.screen.h * 0.5f) * sprite.ky;
    const PF_EffectWorld& frame = *sprite.frame;
    // Raw sums: 16-bit products over 49 samples exceed a float's exact integers.
    double sumA = 0, sumR = 0, sumG = 0, sumB = 0;
    for (int j = 0; j < sprite.grid; ++j) {
        const float sv = v + sprite.offsetV[j];
        if (!(sv >= 0.0f && sv < sprite.srcHeight)) continue;
        const Pixel* row = pixelRow<Pixel>(frame, std::min(frame.height - 1, static_cast<A_long>(sv)));
        for (int i = 0; i < sprite.grid; ++i) {
            const float su = u + sprite.offsetU[i];
            if (!(su >= 0.0f && su < sprite.srcWidth)) continue;
            const Pixel& p = row[std::min(frame.width - 1, static_cast<A_long>(su))];
            const double a = p.alpha;
            sumA += a;
            sumR += a * p.red;
            sumG += a * p.green;
            sumB += a * p.blue;
        }
    }
    if (!(sumA >= PixelAccess<Pixel>::kSpriteAlphaThreshold)) return false;
    constexpr float kToUnit = PixelAccess<Pixel>::kToUnit;
    color = UnitColor{static_cast<float>(sumR / sumA) * kToUnit, static_cast<float>(sumG / sumA) * kToUnit,
                      static_cast<float>(sumB / sumA) * kToUnit};
    unitAlpha = static_cast<float>(sumA) * kToUnit * sprite.invGridArea;
    return true;
}

}  // namespace vorlen
