#include "raster/cpu_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/blend.h"
#include "raster/coverage.h"
#include "raster/draw_lanes.h"
#include "raster/motion_samples.h"
#include "raster/pixel_access.h"
#include "raster/sprite_sampling.h"

namespace vorlen {
namespace {

// Rows a band of the output holds: bands are drawn independently, each pixel still receiving the
// items in draw order, so the picture never depends on how bands are spread over threads or on
// their height. Bands are made lower (down to kFewestBandRows) until every thread has several to
// take, so a thread that drew a crowded band still finds work left while the others finish.
constexpr int32_t kBandRows = 16;
constexpr int32_t kFewestBandRows = 4;
constexpr int32_t kBandsPerThread = 6;

int32_t bandRows(int32_t height, int32_t threads) {
    int32_t rows = kBandRows;
    while (rows > kFewestBandRows && (height + rows - 1) / rows < threads * kBandsPerThread) rows /= 2;
    return rows;
}

// How a sample's pixels are worked out: eight at a time, or one at a time (the reference the
// lanes are compared with; the same bytes).
enum class DrawPath { Lanes, Plain };

// One thread's working values, reused from item to item so they keep their capacity; a cache line
// of its own, so that threads preparing their samples never write to each other's lines.
struct alignas(64) DrawScratch {
    PreparedShape shape;
    std::vector<float> coverage;  // a row (disc family, Line, Arrow) or a rectangle (curves)
    std::vector<float> distance;  // curves: the nearest piece's distance per pixel
};

// The rows an item's samples may touch, inclusive; empty when top > bottom.
struct RowSpan {
    int32_t top = 0, bottom = -1;
};

// A rectangle outside the band ends up with y0 > y1, and the row loops then do nothing.
PixelRect withinRows(PixelRect r, int32_t top, int32_t bottom) {
    r.y0 = std::max(r.y0, top);
    r.y1 = std::min(r.y1, bottom);
    return r;
}

template <typename Pixel>
void clearRows(PF_EffectWorld& output, int32_t top, int32_t bottom) {
    // Counts the visible pixels and not the stride, so bytes after the last column keep their
    // content. All-zero bytes are 0 in the float format too.
    const size_t rowBytes = sizeof(Pixel) * static_cast<size_t>(output.width);
    for (A_long y = top; y <= bottom; ++y) std::memset(pixelRow<Pixel>(output, y), 0, rowBytes);
}

// Reads, blends and writes back one pixel; in 8- and 16-bit the result is
// quantised before anything else is blended onto it.
template <int32_t Mode, typename Pixel>
void blendInto(Pixel& pixel, const UnitColor& color, float srcA) {
    UnitPixel dst = PixelAccess<Pixel>::read(pixel);
    blendPixelAs<Mode>(color, srcA, dst);
    PixelAccess<Pixel>::write(pixel, dst);
}

template <typename Pixel>
void blendInto(Pixel& pixel, const UnitColor& color, float srcA, int32_t mode) {
    // Chooses the mode anew for each pixel, which drawShapeSample avoids by choosing it outside
    // its loops.
    withTransferMode(mode, [&](auto m) { blendInto<decltype(m)::value>(pixel, color, srcA); });
}

template <typename Pixel>
void drawShapeSample(PF_EffectWorld& output, const PreparedShape& shape, const UnitColor& color, float alpha,
                     int32_t mode, int32_t top, int32_t bottom) {
    const PixelRect rect = withinRows(shapePixelRect(shape, output.width, output.height), top, bottom);
    // The mode is chosen once for the sample, not at every pixel.
    withTransferMode(mode, [&](auto m) {
        for (int32_t y = rect.y0; y <= rect.y1; ++y) {
            Pixel* row = pixelRow<Pixel>(output, y);
            const float fy = static_cast<float>(y);
            for (int32_t x = rect.x0; x <= rect.x1; ++x) {
                const float coverage = computeCoverage(shape, static_cast<float>(x), fy);
                // The negated comparison skips a NaN coverage as well.
                if (!(coverage > kMinCoverage)) continue;
                const float srcA = coverage * alpha;
                // Coverage can pass its own limit and still be too faint here: 0.01 at alpha 0.05
                // gives 0.0005. Skipping it saves reading and rewriting a pixel that would not
                // change.
                if (srcA >= kMinBlendAlpha) blendInto<decltype(m)::value>(row[x], color, srcA);
            }
        }
    });
}

// drawShapeSample eight pixels at a time, by the drawer built for this processor.
template <typename Pixel>
void drawShapeSampleLanes(PF_EffectWorld& output, DrawScratch& scratch, SampleDrawer<Pixel> draw,
                          const UnitColor& color, float alpha, int32_t mode, int32_t top, int32_t bottom) {
    const PixelRect rect =
        withinRows(shapePixelRect(scratch.shape, output.width, output.height), top, bottom);
    if (rect.empty()) return;
    const bool curve = drawsCurve(scratch.shape.shape);
    const size_t cells = curve ? rectCells(rect) : static_cast<size_t>(lanePadded(rect.x1 - rect.x0 + 1));
    if (scratch.coverage.size() < cells) scratch.coverage.resize(cells);
    if (curve && scratch.distance.size() < cells) scratch.distance.resize(cells);
    draw(output, scratch.shape, rect, LaneBuffers{scratch.coverage.data(), scratch.distance.data()}, color,
         alpha, mode);
}

template <typename Pixel>
void drawSpriteSample(PF_EffectWorld& output, const PreparedShape& shape, int32_t spriteFrame,
                      const std::vector<PF_EffectWorld>& frames, float alpha, int32_t mode, int32_t top,
                      int32_t bottom) {
    PreparedSprite sprite;
    if (!prepareSprite<Pixel>(shape, spriteFrame, frames, sprite)) return;
    const PixelRect rect =
        withinRows(spritePixelRect(shape, sprite.screen, output.width, output.height), top, bottom);
    for (int32_t y = rect.y0; y <= rect.y1; ++y) {
        Pixel* row = pixelRow<Pixel>(output, y);
        const float fy = static_cast<float>(y);
        for (int32_t x = rect.x0; x <= rect.x1; ++x) {
            UnitColor color{0, 0, 0};
            float unitAlpha = 0;
            if (!sampleSprite<Pixel>(shape, sprite, static_cast<float>(x), fy, color, unitAlpha)) continue;
            const float srcA = unitAlpha * alpha;
            if (srcA >= kMinBlendAlpha) blendInto(row[x], color, srcA, mode);
        }
    }
}

// The rows every item touches, over all of its motion samples.
template <typename Pixel>
std::vector<RowSpan> itemRows(const PF_EffectWorld& output, const std::vector<DrawItem>& items,
                              const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                              const FrameThreads& threads, std::vector<DrawScratch>& scratch) {
    constexpr size_t kItemsPerRun = 256;
    std::vector<RowSpan> spans(items.size());
    const size_t runs = (items.size() + kItemsPerRun - 1) / kItemsPerRun;
    forEachIndex(threads, static_cast<int32_t>(runs), [&](int32_t thread, int32_t run) {
        PreparedShape& shape = scratch[static_cast<size_t>(thread)].shape;
        const size_t end = std::min(items.size(), (static_cast<size_t>(run) + 1) * kItemsPerRun);
        for (size_t i = static_cast<size_t>(run) * kItemsPerRun; i < end; ++i) {
            const DrawItem& item = items[i];
            RowSpan span{output.height, -1};
            const int n = motionSampleCount(item, p.motionBlur);
            prepareShapeOfItem(item, p.shape, p.roundCap, shape);
            for (int k = 0; k < n; ++k) {
                placeShape(item, shape, motionSampleOffset(item, k, n));
                PixelRect rect;
                if (p.shape == ShapeCode_Layer) {
                    PreparedSprite sprite;
                    if (!prepareSprite<Pixel>(shape, item.spriteFrame, spriteFrames, sprite)) continue;
                    rect = spritePixelRect(shape, sprite.screen, output.width, output.height);
                } else {
                    rect = shapePixelRect(shape, output.width, output.height);
                }
                if (rect.empty()) continue;
                span.top = std::min(span.top, rect.y0);
                span.bottom = std::max(span.bottom, rect.y1);
            }
            spans[i] = span;
        }
    });
    return spans;
}

template <DrawPath Path, typename Pixel>
void rasterize(PF_EffectWorld& output, const std::vector<DrawItem>& items, const EffectParams& p,
               const std::vector<PF_EffectWorld>& spriteFrames, const LaneDrawers& drawers,
               const FrameThreads& threads) {
    if (!worldIsAddressable<Pixel>(output)) return;
    std::vector<DrawScratch> scratch(static_cast<size_t>(threads.count));
    const std::vector<RowSpan> spans = itemRows<Pixel>(output, items, p, spriteFrames, threads, scratch);
    const SampleDrawer<Pixel> laneDraw = drawerFor<Pixel>(drawers);
    const int32_t rows = bandRows(output.height, threads.count);
    const int32_t bands = (output.height + rows - 1) / rows;
    forEachIndex(threads, bands, [&](int32_t thread, int32_t band) {
        const int32_t top = band * rows;
        const int32_t bottom = std::min(top + rows, static_cast<int32_t>(output.height)) - 1;
        clearRows<Pixel>(output, top, bottom);
        DrawScratch& mine = scratch[static_cast<size_t>(thread)];
        for (size_t i = 0; i < items.size(); ++i) {
            if (spans[i].bottom < top || spans[i].top > bottom) continue;
            const DrawItem& item = items[i];
            const UnitColor color{item.r, item.g, item.b};
            const int n = motionSampleCount(item, p.motionBlur);
            const float alpha = n > 1 ? item.alpha / static_cast<float>(n) : item.alpha;
            // The lanes prepare what every sample shares once; the plain path stays the reference.
            if constexpr (Path == DrawPath::Lanes) prepareShapeOfItem(item, p.shape, p.roundCap, mine.shape);
            for (int k = 0; k < n; ++k) {
                if constexpr (Path == DrawPath::Lanes)
                    placeShape(item, mine.shape, motionSampleOffset(item, k, n));
                else
                    prepareShape(item, p.shape, p.roundCap, mine.shape, motionSampleOffset(item, k, n));
                if (p.shape == ShapeCode_Layer)
                    drawSpriteSample<Pixel>(output, mine.shape, item.spriteFrame, spriteFrames, alpha,
                                            p.transferMode, top, bottom);
                else if constexpr (Path == DrawPath::Lanes)
                    drawShapeSampleLanes<Pixel>(output, mine, laneDraw, color, alpha, p.transferMode, top,
                                                bottom);
                else
                    drawShapeSample<Pixel>(output, mine.shape, color, alpha, p.transferMode, top, bottom);
            }
        }
    });
}

template <DrawPath Path>
void rasterizeAs(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                 const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                 const LaneDrawers& drawers, const FrameThreads& threads) {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            return rasterize<Path, PF_PixelFloat>(output, items, p, spriteFrames, drawers, threads);
        case PF_PixelFormat_ARGB64:
            return rasterize<Path, PF_Pixel16>(output, items, p, spriteFrames, drawers, threads);
        default:
            return rasterize<Path, PF_Pixel8>(output, items, p, spriteFrames, drawers, threads);
    }
}

}  // namespace

void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                  const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                  const FrameThreads& threads) {
    rasterizeAs<DrawPath::Lanes>(output, format, items, p, spriteFrames, laneDrawers(), threads);
}

void rasterizeCpuLanes(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                       const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                       const LaneDrawers& drawers, const FrameThreads& threads) {
    rasterizeAs<DrawPath::Lanes>(output, format, items, p, spriteFrames, drawers, threads);
}

// Draws with a default FrameThreads; how the bands are spread does not change the picture.
void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                  const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames) {
    rasterizeCpu(output, format, items, p, spriteFrames, FrameThreads{});
}

void rasterizeCpuPlain(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                       const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                       const FrameThreads& threads) {
    rasterizeAs<DrawPath::Plain>(output, format, items, p, spriteFrames, laneDrawers(), threads);
}

}  // namespace vorlen
