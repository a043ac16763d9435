// CPU rasterizer throughput: the same frame at the three pixel depths, and the
// costlier shapes (curves, sprites with depth of field, motion blur) beside plain discs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/cpu_rasterizer.h"

namespace {

using namespace vorlen;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;

// Owns a pixel buffer together with the PF_EffectWorld that describes it. world.data points into
// pixels, so the vector must keep its size and the object must outlive each use of world, copies
// of it included.
template <typename Pixel>
struct BenchWorld {
    std::vector<Pixel> pixels;
    PF_EffectWorld world{};
    BenchWorld(int32_t width, int32_t height) : pixels(static_cast<size_t>(width) * height) {
        world.width = width;
        world.height = height;
        // Rows are packed without padding: 640 float pixels of 16 bytes give a rowbytes of 10240.
        world.rowbytes = width * static_cast<int32_t>(sizeof(Pixel));
        world.data = pixels.data();
    }
};

// A deterministic scatter of items over the frame.
std::vector<DrawItem> scatter(int count, float size, int trailPoints) {
    std::vector<DrawItem> items(static_cast<size_t>(count));
    uint32_t state = 12345;
    // A linear congruential generator that wraps modulo 2^32. Dropping the low 8 bits leaves 24,
    // which a float holds exactly, so the result runs from 0 up to but not including 1.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    // Each item takes eight numbers in a fixed order, whatever the size and trail arguments, so
    // the shapes are drawn at the same positions. An added or moved call shifts the values that
    // follow it.
    for (DrawItem& item : items) {
        item.sx = next() * kWidth;
        item.sy = next() * kHeight;
        item.size = size * (0.5f + next());
        item.alpha = 0.3f + 0.7f * next();
        item.r = next();
        item.g = next();
        item.b = next();
        item.lineWidth = 2;
        item.rotZ = next() * 360;
        item.spriteFrame = 0;
        for (int k = 0; k < trailPoints; ++k) {
            // rotZ is in degrees, hence the conversion to radians. Point k lies 3k pixels from the
            // item and its direction turns by 0.2 radians per point, which bends the trail: of 12
            // points the first is the item's own position and the last is 33 pixels away, turned
            // by 2.2 radians.
            const float a = item.rotZ * 0.017453292f + 0.2f * k;
            item.trail.push_back({item.sx - k * 3 * std::cos(a), item.sy - k * 3 * std::sin(a)});
        }
    }
    return items;
}

EffectParams params(int32_t shape) {
    EffectParams p{};
    p.shape = shape;
    p.transferMode = TransferMode_Normal;
    return p;
}

// Pixel sets the buffer and row size while Format is what the rasterizer is told, so both must
// name the same depth.
template <typename Pixel, PF_PixelFormat Format>
void BM_CirclesByDepth(benchmark::State& state) {
    BenchWorld<Pixel> out(kWidth, kHeight);
    const std::vector<DrawItem> items = scatter(2000, 6, 0);
    const EffectParams p = params(ShapeCode_Circle);
    for (auto _ : state) {
        rasterizeCpu(out.world, Format, items, p, {});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_CirclesByDepth<PF_Pixel8, PF_PixelFormat_ARGB32>)
    ->Name("Circles/8bit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CirclesByDepth<PF_Pixel16, PF_PixelFormat_ARGB64>)
    ->Name("Circles/16bit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CirclesByDepth<PF_PixelFloat, PF_PixelFormat_ARGB128>)
    ->Name("Circles/float")
    ->Unit(benchmark::kMillisecond);

// Every shape in float, eight lanes at a time (second argument 1) and one pixel at a time (0).
void BM_Shape(benchmark::State& state) {
    const auto shape = static_cast<int32_t>(state.range(0));
    const bool lanes = state.range(1) != 0;
    const bool curve = shape == ShapeCode_CurveLine || shape == ShapeCode_CurvedArrow;
    BenchWorld<PF_PixelFloat> out(kWidth, kHeight);
    const std::vector<DrawItem> items = scatter(2000, curve ? 24 : 6, curve ? 12 : 0);
    const EffectParams p = params(shape);
    for (auto _ : state) {
        if (lanes)
            rasterizeCpu(out.world, PF_PixelFormat_ARGB128, items, p, {});
        else
            rasterizeCpuPlain(out.world, PF_PixelFormat_ARGB128, items, p, {});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_Shape)
    ->ArgsProduct({benchmark::CreateDenseRange(ShapeCode_Circle, ShapeCode_CurvedArrow, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Motion blur multiplies the work by the sample count (16 here).
void BM_MotionBlur(benchmark::State& state) {
    BenchWorld<PF_PixelFloat> out(kWidth, kHeight);
    std::vector<DrawItem> items = scatter(2000, 6, 0);
    // Apart from this offset and the motionBlur flag, the setup equals Circles/float, so the two
    // rows compare directly.
    for (DrawItem& item : items) item.mbDx = 40;
    EffectParams p = params(ShapeCode_Circle);
    p.motionBlur = true;
    for (auto _ : state) {
        rasterizeCpu(out.world, PF_PixelFormat_ARGB128, items, p, {});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_MotionBlur)->Unit(benchmark::kMillisecond);

// Layer sprites: sharp (one sample per pixel) and with depth of field (a 7 x 7 grid), in float and
// in 8 bits (the second argument).
template <typename Pixel>
void drawSprites(benchmark::State& state, PF_PixelFormat format, Pixel solid) {
    const float coc = static_cast<float>(state.range(0));
    BenchWorld<Pixel> sprite(64, 48);
    for (Pixel& px : sprite.pixels) px = solid;
    BenchWorld<Pixel> out(kWidth, kHeight);
    std::vector<DrawItem> items = scatter(2000, 6, 0);
    for (DrawItem& item : items) item.cocRadius = coc;
    const std::vector<PF_EffectWorld> frames{sprite.world};
    const EffectParams p = params(ShapeCode_Layer);
    for (auto _ : state) {
        rasterizeCpu(out.world, format, items, p, frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}

void BM_Sprites(benchmark::State& state) {
    if (state.range(1) == 8)
        drawSprites(state, PF_PixelFormat_ARGB32, PF_Pixel8{255, 128, 179, 230});
    else
        drawSprites(state, PF_PixelFormat_ARGB128, PF_PixelFloat{1, 0.5f, 0.7f, 0.9f});
}
BENCHMARK(BM_Sprites)->ArgsProduct({{0, 6}, {32, 8}})->Unit(benchmark::kMillisecond);

}  // namespace
