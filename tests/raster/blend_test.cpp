#include "raster/blend.h"

#include <gtest/gtest.h>

#include "frame_data/effect_params.h"

namespace vorlen {
namespace {

TEST(BlendChannel, EveryMode) {
    struct ChannelCase {
        int32_t mode;
        float s, d, expected;
    };
    const ChannelCase cases[] = {
        {TransferMode_Normal, 0.3f, 0.9f, 0.3f},
        {TransferMode_Add, 0.8f, 0.5f, 1.3f},
        {TransferMode_Screen, 0.5f, 0.5f, 0.75f},
        {TransferMode_Multiply, 0.5f, 0.4f, 0.2f},
        {TransferMode_Overlay, 0.5f, 0.25f, 0.25f},  // dark destination: multiply
        {TransferMode_Overlay, 0.5f, 0.75f, 0.75f},  // light destination: screen
        {TransferMode_SoftLight, 0.25f, 0.5f, 0.375f},
        {TransferMode_SoftLight, 0.75f, 0.25f, 0.375f},
        {TransferMode_HardLight, 0.25f, 0.5f, 0.25f},  // decided by the source, not the destination
        {TransferMode_HardLight, 0.75f, 0.5f, 0.75f},
        {TransferMode_ColorBurn, 0.5f, 0.75f, 0.5f},
        {TransferMode_ColorBurn, 0.5f, 0.2f, 0.0f},     // never below 0
        {TransferMode_ColorBurn, 0.0009f, 0.9f, 0.0f},  // black source
        {TransferMode_ColorBurn, 0.0f, 1.0f, 0.0f},     // no division by zero
        {0, 0.3f, 0.9f, 0.3f},                          // unknown modes are Normal
        {99, 0.3f, 0.9f, 0.3f},
    };
    for (const ChannelCase& c : cases)
        EXPECT_NEAR(blendChannel(c.s, c.d, c.mode), c.expected, 1e-6f)
            << "mode " << c.mode << " s " << c.s << " d " << c.d;
}

TEST(BlendPixel, AlphaThresholds) {
    UnitPixel dst{0, 0, 0, 0};
    blendPixel(UnitColor{1, 1, 1}, 0.0009f, dst, TransferMode_Normal);
    EXPECT_EQ(dst.a, 0.0f);
    // 0.001 blends, but a result alpha of only 0.001 is too little to take a colour.
    blendPixel(UnitColor{1, 1, 1}, 0.001f, dst, TransferMode_Normal);
    EXPECT_NEAR(dst.a, 0.001f, 1e-9f);
    EXPECT_EQ(dst.r, 0.0f);
    blendPixel(UnitColor{1, 1, 1}, 0.001f, dst, TransferMode_Normal);
    EXPECT_NEAR(dst.a, 0.001999f, 1e-8f);
    EXPECT_NEAR(dst.r, 0.5f, 1e-3f);  // the new half of the alpha is white, the old half kept black
}

TEST(BlendPixel, OverTransparentEveryModeIsNormal) {
    for (int32_t mode = TransferMode_Normal; mode <= TransferMode_ColorBurn; ++mode) {
        UnitPixel dst{0, 0, 0, 0};
        blendPixel(UnitColor{0.2f, 0.6f, 0.9f}, 0.4f, dst, mode);
        EXPECT_NEAR(dst.a, 0.4f, 1e-6f) << "mode " << mode;
        EXPECT_NEAR(dst.r, 0.2f, 1e-6f) << "mode " << mode;
        EXPECT_NEAR(dst.g, 0.6f, 1e-6f) << "mode " << mode;
        EXPECT_NEAR(dst.b, 0.9f, 1e-6f) << "mode " << mode;
    }
}

TEST(BlendPixel, OverOpaqueTheModeAppliesFully) {
    UnitPixel dst{1, 0.5f, 0.5f, 0.5f};
    blendPixel(UnitColor{0.8f, 0.8f, 0.8f}, 1.0f, dst, TransferMode_Add);
    EXPECT_NEAR(dst.r, 1.3f, 1e-6f);  // not clamped
    EXPECT_NEAR(dst.a, 1.0f, 1e-6f);

    dst = UnitPixel{1, 0.5f, 1.0f, 0.25f};
    blendPixel(UnitColor{0.4f, 0.4f, 0.4f}, 1.0f, dst, TransferMode_Multiply);
    EXPECT_NEAR(dst.r, 0.2f, 1e-6f);
    EXPECT_NEAR(dst.g, 0.4f, 1e-6f);
    EXPECT_NEAR(dst.b, 0.1f, 1e-6f);

    // Half-transparent destination: the mode is faded in by the destination's alpha.
    dst = UnitPixel{0.5f, 0.5f, 0.5f, 0.5f};
    blendPixel(UnitColor{0.4f, 0.4f, 0.4f}, 1.0f, dst, TransferMode_Multiply);
    EXPECT_NEAR(dst.r, 0.4f + 0.5f * (0.2f - 0.4f), 1e-6f);
}

TEST(BlendPixel, TwoNormalHalvesGiveThreeQuartersWeightedToTheLater) {
    UnitPixel dst{0, 0, 0, 0};
    blendPixel(UnitColor{1, 0, 0}, 0.5f, dst, TransferMode_Normal);
    blendPixel(UnitColor{0, 0, 1}, 0.5f, dst, TransferMode_Normal);
    EXPECT_NEAR(dst.a, 0.75f, 1e-6f);
    EXPECT_NEAR(dst.r, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(dst.b, 2.0f / 3.0f, 1e-6f);
}

}  // namespace
}  // namespace vorlen
