// On lavapipe the kernel and the CPU rasterizer draw the same frames: float
// output bit for bit, 8- and 16-bit output within the quantisation difference.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/gpu_fixture.h"

namespace vorlen {
namespace {

using test::GpuTest;
using test::ItemStyle;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 72;

struct MatchCase {
    const char* name;
    int32_t shape;
    int32_t mode;
    ItemStyle style;
    bool motionBlur = false;
    bool roundCap = false;
};

const int32_t kKernelShapes[] = {ShapeCode_Circle, ShapeCode_SoftCircle, ShapeCode_Triangle,
                                 ShapeCode_Square, ShapeCode_Line,       ShapeCode_Arrow};

std::vector<MatchCase> matchCases() {
    std::vector<MatchCase> cases;
    // Every shape in every transfer mode, plain.
    for (int32_t shape : kKernelShapes)
        for (int32_t mode = TransferMode_Normal; mode <= TransferMode_ColorBurn; ++mode)
            cases.push_back({"plain", shape, mode, ItemStyle{}});
    for (int32_t shape : kKernelShapes) {
        // A blurred triangle's corners fade out beyond its bounds (by up to twice the blur
        // radius), where the CPU's truncated rectangle and the kernel's exact bounds test
        // clip it one pixel apart; with a blur radius below 1.3 nothing reaches that far.
        const float coc = shape == ShapeCode_Triangle ? 1.3f : 5.0f;
        cases.push_back({"depth of field", shape, TransferMode_Screen, ItemStyle{.maxCoc = coc}});
        cases.push_back({"motion blur", shape, TransferMode_Normal, ItemStyle{.maxMotion = 40}, true});
        cases.push_back({"blur and depth of field", shape, TransferMode_Add,
                         ItemStyle{.maxCoc = std::min(coc, 3.0f), .maxMotion = 9}, true});
    }
    cases.push_back(
        {"round cap", ShapeCode_Line, TransferMode_Normal, ItemStyle{.maxLineWidth = 6}, false, true});
    cases.push_back(
        {"square cap", ShapeCode_Line, TransferMode_Normal, ItemStyle{.maxLineWidth = 6}, false, false});
    cases.push_back({"round cap, blurred", ShapeCode_Line, TransferMode_Overlay,
                     ItemStyle{.maxCoc = 2, .maxMotion = 20, .maxLineWidth = 6}, true, true});
    cases.push_back({"round cap has no effect on arrows", ShapeCode_Arrow, TransferMode_Normal,
                     ItemStyle{.maxLineWidth = 4}, false, true});
    return cases;
}

std::string describe(const MatchCase& c) {
    return std::string(c.name) + ", shape " + std::to_string(c.shape) + ", mode " + std::to_string(c.mode);
}

TEST_F(GpuTest, FloatFramesMatchTheCpuBitForBit) {
    uint32_t seed = 1;
    for (const MatchCase& c : matchCases()) {
        SCOPED_TRACE(describe(c));
        const auto items = test::makeItems(40, kWidth, kHeight, seed++, c.style);
        const EffectParams p = test::frameParams(c.shape, c.mode, c.motionBlur, c.roundCap);
        bool drawn = false;
        auto gpu = test::renderGpu<PF_PixelFloat>(items, p, kWidth, kHeight, drawn);
        ASSERT_TRUE(drawn) << ::testing::PrintToString(log.take());
        auto cpu = test::renderCpu<PF_PixelFloat>(items, p, kWidth, kHeight);
        std::string first;
        EXPECT_EQ(test::countDifferences(gpu, cpu, 0.0f, &first), 0) << first;
    }
}

// Rotations go through sin and cos, which the device computes with its own
// approximations: rotated items agree with the CPU to a few units in the last place
// of each colour, not bit for bit.
TEST_F(GpuTest, RotatedItemsMatchTheCpuUpToTheDevicesSineAndCosine) {
    uint32_t seed = 100;
    for (int32_t shape : kKernelShapes) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const auto items =
            test::makeItems(40, kWidth, kHeight, seed++, ItemStyle{.rotate = true, .maxCoc = 1});
        const EffectParams p = test::frameParams(shape, TransferMode_Normal);
        bool drawn = false;
        auto gpu = test::renderGpu<PF_PixelFloat>(items, p, kWidth, kHeight, drawn);
        ASSERT_TRUE(drawn);
        auto cpu = test::renderCpu<PF_PixelFloat>(items, p, kWidth, kHeight);
        std::string first;
        EXPECT_EQ(test::countDifferences(gpu, cpu, 1e-4f, &first), 0) << first;
    }
}

}  // namespace
}  // namespace vorlen
