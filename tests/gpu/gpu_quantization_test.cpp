// 8- and 16-bit output: the kernel blends in float for the whole frame and the
// backend converts once, while the CPU stores integers after every blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gpu/gpu_fixture.h"

namespace vorlen {
namespace {

using test::GpuTest;
using test::TestWorld;

constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 60;

// The largest difference of alpha or of colour weighted by alpha (what the pixel
// contributes when composited), in raw channel units. A colour under a tiny alpha
// can differ by far more: there the truncated alpha weighs the blend differently.
template <typename Pixel>
float largestDifference(TestWorld<Pixel>& a, TestWorld<Pixel>& b, float scale, bool alphaOnly) {
    float largest = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const float alphaA = test::channel(a.at(x, y), 0), alphaB = test::channel(b.at(x, y), 0);
            largest = std::max(largest, std::fabs(alphaA - alphaB));
            for (int c = 1; c < 4 && !alphaOnly; ++c) {
                const float weightedA = test::channel(a.at(x, y), c) * alphaA / scale;
                const float weightedB = test::channel(b.at(x, y), c) * alphaB / scale;
                largest = std::max(largest, std::fabs(weightedA - weightedB));
            }
        }
    return largest;
}

// The conversion of one float channel: clamped to 0..1, scaled, truncated.
float expectedChannel(float v, float scale) {
    return std::trunc(std::min(v > 0.0f ? v : 0.0f, 1.0f) * scale);
}

// The CPU truncates after every blend (less than one unit each time, always down)
// and a later blend carries an earlier error on, at most doubled (Overlay and Hard
// Light have slope 2), so with the few overlaps of these lists both agree within
// this many units of alpha and of alpha-weighted colour, at either depth.
constexpr float kQuantizationTolerance = 8.0f;

template <typename Pixel>
void checkAgainstFloatAndCpu(float scale, const char* depth) {
    uint32_t seed = 7;
    for (int32_t shape : {ShapeCode_Circle, ShapeCode_SoftCircle, ShapeCode_Triangle, ShapeCode_Square,
                          ShapeCode_Line, ShapeCode_Arrow})
        for (int32_t mode = TransferMode_Normal; mode <= TransferMode_ColorBurn; ++mode) {
            SCOPED_TRACE(std::string(depth) + " shape " + std::to_string(shape) + " mode " +
                         std::to_string(mode));
            const auto items = test::makeItems(12, kWidth, kHeight, seed++, {.maxCoc = 1});
            const EffectParams p = test::frameParams(shape, mode);
            bool drawnFloat = false, drawn = false;
            auto floats = test::renderGpu<PF_PixelFloat>(items, p, kWidth, kHeight, drawnFloat);
            auto gpu = test::renderGpu<Pixel>(items, p, kWidth, kHeight, drawn, 12);
            ASSERT_TRUE(drawnFloat && drawn);
            EXPECT_TRUE(gpu.paddingIntact());
            // Exactly the float frame, converted once.
            int mismatches = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    for (int c = 0; c < 4; ++c)
                        if (test::channel(gpu.at(x, y), c) !=
                            expectedChannel(test::channel(floats.at(x, y), c), scale))
                            ++mismatches;
            EXPECT_EQ(mismatches, 0);
            auto cpu = test::renderCpu<Pixel>(items, p, kWidth, kHeight);
            // "Add" may pile up above 1: the kernel carries that through later blends while
            // the CPU clamps each time, so only alpha (always "over") is compared there.
            const bool alphaOnly = mode == TransferMode_Add;
            EXPECT_LE(largestDifference(gpu, cpu, scale, alphaOnly), kQuantizationTolerance);
        }
}

TEST_F(GpuTest, EightBitFramesAreTheFloatFrameConvertedOnceAndCloseToTheCpu) {
    checkAgainstFloatAndCpu<PF_Pixel8>(255.0f, "8-bit");
}

TEST_F(GpuTest, SixteenBitFramesAreTheFloatFrameConvertedOnceAndCloseToTheCpu) {
    checkAgainstFloatAndCpu<PF_Pixel16>(32768.0f, "16-bit");
}

// One fully covered pixel per item (alpha 1, the centre of a circle): its colour
// arrives exactly and shows the conversion's rounding, clamping and saturation.
TEST_F(GpuTest, ConversionTruncatesClampsAndSaturates) {
    struct Case {
        float value;
        int expected8;
        int expected16;
    };
    const Case cases[] = {{1.0f, 255, 32768}, {0.999f, 254, 32735}, {0.5f, 127, 16384},
                          {-0.25f, 0, 0},     {1.6f, 255, 32768},   {0.0f, 0, 0}};
    std::vector<DrawItem> items;
    for (size_t i = 0; i < std::size(cases); ++i) {
        DrawItem d{};
        d.sx = 4.0f + 8.0f * static_cast<float>(i);
        d.sy = 4.0f;
        d.size = 3.0f;
        d.alpha = 1.0f;
        d.r = cases[i].value;
        d.g = d.b = 0.5f;
        items.push_back(d);
    }
    const EffectParams p = test::frameParams(ShapeCode_Circle);
    bool drawn8 = false, drawn16 = false;
    auto out8 = test::renderGpu<PF_Pixel8>(items, p, 64, 8, drawn8);
    auto out16 = test::renderGpu<PF_Pixel16>(items, p, 64, 8, drawn16);
    ASSERT_TRUE(drawn8 && drawn16);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("value " + std::to_string(cases[i].value));
        const int32_t x = 4 + 8 * static_cast<int32_t>(i);
        EXPECT_EQ(out8.at(x, 4).alpha, 255);
        EXPECT_EQ(out8.at(x, 4).red, cases[i].expected8);
        EXPECT_EQ(out16.at(x, 4).alpha, 32768);
        EXPECT_EQ(out16.at(x, 4).red, cases[i].expected16);
    }
}

}  // namespace
}  // namespace vorlen
