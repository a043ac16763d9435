/*
 * Checks the CPU rasterizer by drawing short item lists into test-owned pixel buffers and probing
 * single pixels. Small helpers build the parameters and items, and draw() derives the pixel format
 * from the buffer's type, so the same items can run at several depths. Expected values come from
 * the item geometry, so changing a position, size or buffer dimension means working out the probed
 * pixels again. Some tests draw twice into one buffer and rely on the second draw clearing the
 * first. The sprite tests also pass frame headers that point into other TestWorld buffers, which
 * must outlive the draw.
 */
#include "raster/cpu_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raster/motion_samples.h"
#include "raster/pixel_access.h"
#include "raster/test_worlds.h"

namespace vorlen {
namespace {

using test::TestWorld;

EffectParams paramsFor(int32_t shape, int32_t mode = TransferMode_Normal) {
    EffectParams p{};
    p.shape = shape;
    p.transferMode = mode;
    return p;
}

// Fixes no shape despite its name: the shape comes from EffectParams, and the square, curve and
// sprite tests start from this item too. The radius goes into size, a half extent, so a sprite of
// size 50 spans 100 pixels.
DrawItem circle(float sx, float sy, float radius, UnitColor color, float alpha) {
    DrawItem item{};
    item.sx = sx;
    item.sy = sy;
    item.size = radius;
    item.r = color.r;
    item.g = color.g;
    item.b = color.b;
    item.alpha = alpha;
    item.lineWidth = 1;
    return item;
}

template <typename Pixel>
void draw(TestWorld<Pixel>& out, const std::vector<DrawItem>& items, const EffectParams& p,
          const std::vector<PF_EffectWorld>& sprites = {}) {
    // Types other than float and 16-bit fall through to ARGB32, so a new pixel type needs its own
    // branch here. Sprites carry no format of their own in this call, and the tests give them the
    // same pixel type as the output.
    constexpr PF_PixelFormat format = std::is_same_v<Pixel, PF_PixelFloat> ? PF_PixelFormat_ARGB128
                                      : std::is_same_v<Pixel, PF_Pixel16>  ? PF_PixelFormat_ARGB64
                                                                           : PF_PixelFormat_ARGB32;
    rasterizeCpu(out.world, format, items, p, sprites);
}

// Reading turns the raw value into a unit float and writing truncates it back, so a product
// landing just below a whole number would lose one step. Trying each raw value shows that none of
// them drifts.
TEST(PixelAccess, IntegerRoundTripsKeepEveryRawValue) {
    // The counter is an int because an A_u_char would wrap from 255 to 0 and the loop would not
    // end.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto c = static_cast<A_u_char>(raw);
        PF_Pixel8 p{c, c, c, c};
        PixelAccess<PF_Pixel8>::write(p, PixelAccess<PF_Pixel8>::read(p));
        ASSERT_EQ(p.alpha, raw);
        ASSERT_EQ(p.blue, raw);
    }
    // Full scale at this depth is 32768, not 65535, and the bound is inclusive so that full scale
    // is tested as well.
    for (int raw = 0; raw <= 32768; ++raw) {
        const auto c = static_cast<A_u_short>(raw);
        PF_Pixel16 p{c, c, c, c};
        PixelAccess<PF_Pixel16>::write(p, PixelAccess<PF_Pixel16>::read(p));
        ASSERT_EQ(p.alpha, raw);
        ASSERT_EQ(p.green, raw);
    }
}

TEST(PixelAccess, IntegerStoresClampAndTruncate) {
    PF_Pixel8 p8{};
    // Channels are given in the order alpha, red, green, blue. They cover above range, below
    // range, NaN, which must become 0, and 0.999, where 0.999 x 255 = 254.7 is cut to 254 instead
    // of rounding to 255.
    PixelAccess<PF_Pixel8>::write(p8,
                                  UnitPixel{1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.999f});
    EXPECT_EQ(p8.alpha, 255);
    EXPECT_EQ(p8.red, 0);
    EXPECT_EQ(p8.green, 0);
    EXPECT_EQ(p8.blue, 254);
    PF_Pixel16 p16{};
    PixelAccess<PF_Pixel16>::write(p16, UnitPixel{1.0f, 7.0f, 0.5f, -1.0f});
    EXPECT_EQ(p16.alpha, 32768);
    EXPECT_EQ(p16.red, 32768);
    EXPECT_EQ(p16.green, 16384);
    EXPECT_EQ(p16.blue, 0);
}

// Half green tells truncation from rounding: 0.5 x 255 = 127.5 must be stored as 127, while
// rounding to nearest would give 128.
TEST(CpuRasterizer, EightBitStoreTruncates) {
    TestWorld<PF_Pixel8> out(32, 24);
    draw(out, {circle(16, 12, 5, {1, 0.5f, 0}, 1)}, paramsFor(ShapeCode_Circle));
    const PF_Pixel8 centre = out.at(16, 12);
    EXPECT_EQ(centre.alpha, 255);
    EXPECT_EQ(centre.red, 255);
    EXPECT_EQ(centre.green, 127);
    EXPECT_EQ(centre.blue, 0);
}

// Two items of 0.8 at the same spot add up to 1.6. The 16-bit store has to clamp that to full
// scale rather than wrap, while float keeps the excess for later stages.
TEST(CpuRasterizer, AddAboveOneSaturatesIntegersAndStaysInFloat) {
    const std::vector<DrawItem> items{circle(16, 12, 5, {0.8f, 0.8f, 0.8f}, 1),
                                      circle(16, 12, 5, {0.8f, 0.8f, 0.8f}, 1)};
    const EffectParams p = paramsFor(ShapeCode_Circle, TransferMode_Add);
    TestWorld<PF_Pixel16> deep(32, 24);
    draw(deep, items, p);
    EXPECT_EQ(deep.at(16, 12).red, 32768);
    EXPECT_EQ(deep.at(16, 12).alpha, 32768);
    TestWorld<PF_PixelFloat> flt(32, 24);
    draw(flt, items, p);
    EXPECT_NEAR(flt.at(16, 12).red, 1.6f, 1e-5f);
}

TEST(CpuRasterizer, IntegerDepthsQuantiseAfterEveryBlend) {
    // Ten faint items: each 8-bit store rounds the alpha of 0.003 (0.77 of a step) down to 0,
    // so nothing accumulates; float keeps every contribution.
    const std::vector<DrawItem> items(10, circle(8, 8, 4, {1, 1, 1}, 0.003f));
    const EffectParams p = paramsFor(ShapeCode_Circle);
    TestWorld<PF_Pixel8> out8(16, 16);
    draw(out8, items, p);
    EXPECT_EQ(out8.at(8, 8).alpha, 0);
    TestWorld<PF_PixelFloat> outF(16, 16);
    draw(outF, items, p);
    // Normal blending leaves 0.997 of the remaining transparency per item, so ten items give 1 -
    // 0.997^10, about 0.0296.
    EXPECT_NEAR(outF.at(8, 8).alpha, 1.0f - std::pow(1.0f - 0.003f, 10.0f), 1e-5f);
}

// Starts from a buffer full of junk, so a pixel the clear skipped shows up as nonzero. The junk
// byte differs from the padding marker, which keeps pixel writes and padding writes apart.
template <typename Pixel>
void expectClearedAndPaddingKept() {
    TestWorld<Pixel> out(20, 10, 12);
    Pixel junk;
    std::memset(&junk, 0x5C, sizeof junk);
    out.fill(junk);
    // The item list is empty on purpose: the output must be cleared even when there is nothing to
    // draw.
    draw(out, {}, paramsFor(ShapeCode_Circle));
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const Pixel& px = out.at(x, y);
            ASSERT_TRUE(px.alpha == 0 && px.red == 0 && px.green == 0 && px.blue == 0) << x << "," << y;
        }
    EXPECT_TRUE(out.paddingIntact());

    // An item reaching past the right edge writes only the row's pixels, never its padding.
    draw(out, {circle(19, 5, 30, {1, 1, 1}, 1)}, paramsFor(ShapeCode_Circle));
    EXPECT_TRUE(out.paddingIntact());
    // Both probes lie inside the disc of radius 30 around (19, 5): (19, 9) is 4 pixels away and
    // (0, 0) about 19.6. They prove that the item was drawn, so the padding check above is not
    // passing on an empty draw.
    EXPECT_GT(out.at(19, 9).alpha, 0);
    EXPECT_GT(out.at(0, 0).alpha, 0);
}

TEST(CpuRasterizer, ClearsEveryDepthAndKeepsRowPadding) {
    expectClearedAndPaddingKept<PF_Pixel8>();
    expectClearedAndPaddingKept<PF_Pixel16>();
    expectClearedAndPaddingKept<PF_PixelFloat>();
}

TEST(CpuRasterizer, UnaddressableOutputsAreLeftAlone) {
    const std::vector<DrawItem> items{circle(2, 2, 5, {1, 1, 1}, 1)};
    // A zero or negative size leaves the buffer with no pixel rows, just its single guard byte,
    // and paddingIntact() then checks all bytes. A stray write of even one pixel would therefore
    // change the marker.
    for (auto [w, h, padding] : {std::tuple{0, 4, 0}, std::tuple{4, 0, 0}, std::tuple{-3, 4, 0}}) {
        TestWorld<PF_Pixel8> out(w, h, padding);
        draw(out, items, paramsFor(ShapeCode_Circle));
        EXPECT_TRUE(out.paddingIntact());
    }
    TestWorld<PF_Pixel8> noData(8, 8);
    // There is nothing to compare without pixels, so this draw passes by returning without
    // touching the null pointer.
    noData.world.data = nullptr;
    draw(noData, items, paramsFor(ShapeCode_Circle));
    TestWorld<PF_PixelFloat> shortRows(8, 8);
    // The stride is shortened before fill() so that fill() and at() use the same one. Rows now
    // overlap, but pixel (7, 7) starts at byte 7 x 32 + 7 x 16 = 336, well inside the buffer
    // allocated for the full stride. The 0.25 must survive, which shows that the draw did not even
    // clear.
    shortRows.world.rowbytes = 8 * 4;  // a quarter of what float pixels need
    shortRows.fill(PF_PixelFloat{0.25f, 0.25f, 0.25f, 0.25f});
    draw(shortRows, items, paramsFor(ShapeCode_Circle));
    EXPECT_EQ(shortRows.at(7, 7).alpha, 0.25f);
}

// The expected counts follow half the blur length, rounded down and held between 2 and 16, once
// the length exceeds 1 pixel. For example 5.9 / 2 = 2.95 gives 2 and 31.9 / 2 = 15.95 gives 15,
// while 100 stops at 16.
TEST(CpuRasterizer, MotionBlurSampleCounts) {
    struct CountCase {
        float dx, dy;
        int expected;
    };
    const CountCase cases[] = {{0, 0, 1},    {1, 0, 1}, {0, 1, 1},      {1.1f, 0, 2}, {4, 0, 2},
                               {0, 5.9f, 2}, {6, 0, 3}, {0, 31.9f, 15}, {32, 0, 16},  {100, 0, 16}};
    for (const CountCase& c : cases) {
        DrawItem item{};
        item.mbDx = c.dx;
        item.mbDy = c.dy;
        EXPECT_EQ(motionSampleCount(item, true), c.expected) << c.dx << ", " << c.dy;
        // With motion blur switched off the offset is ignored, whatever its length.
        EXPECT_EQ(motionSampleCount(item, false), 1);
    }
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN, infinity or an oversized float to int is undefined in C++, so such lengths
    // must be caught before the conversion. Either end of the range is accepted, since what
    // matters is that the sample loop stays bounded.
    for (float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        DrawItem item{};
        item.mbDx = bad;
        const int n = motionSampleCount(item, true);
        EXPECT_TRUE(n == 1 || n == kMaxMotionSamples) << bad;
    }
}

TEST(CpuRasterizer, MotionBlurSpreadsSamplesAroundTheParticle) {
    EffectParams p = paramsFor(ShapeCode_Circle);
    p.motionBlur = true;
    // Radius 1 is small enough that the discs at 18 and 22 leave x 20 uncovered, so the gap
    // between the samples can be checked.
    DrawItem item = circle(20, 10, 1, {1, 1, 1}, 1);
    item.mbDx = 4;  // two samples, at x 18 and 22, each at half opacity
    TestWorld<PF_PixelFloat> out(40, 20);
    draw(out, {item}, p);
    EXPECT_NEAR(out.at(18, 10).alpha, 0.5f, 1e-6f);
    EXPECT_NEAR(out.at(22, 10).alpha, 0.5f, 1e-6f);
    EXPECT_EQ(out.at(20, 10).alpha, 0.0f);

    item.mbDx = 1;  // too short to blur: one full sample at the particle
    draw(out, {item}, p);
    EXPECT_NEAR(out.at(20, 10).alpha, 1.0f, 1e-6f);

    // Trails move with the samples.
    p.shape = ShapeCode_CurveLine;
    p.roundCap = true;
    DrawItem curve = item;
    // The copied item still has mbDx at 1, which would slant the offsets, so it is reset to keep
    // them vertical.
    curve.mbDx = 0;
    curve.mbDy = 8;  // four samples at y offsets -4, -4/3, +4/3, +4
    curve.lineWidth = 1;
    curve.trail = {{10, 10}, {30, 10}};
    draw(out, {curve}, p);
    EXPECT_NEAR(out.at(20, 6).alpha, 0.25f, 1e-6f);
    // The outermost samples move the line from y 10 to 6 and 14, each with a quarter of the
    // opacity. The inner two sit 4/3 pixels from y 10, further than half the line width of 1, so y
    // 10 stays empty.
    EXPECT_NEAR(out.at(20, 14).alpha, 0.25f, 1e-6f);
    EXPECT_EQ(out.at(20, 10).alpha, 0.0f);
}

TEST(CpuRasterizer, HostileItemsStayBounded) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Builds an ordinary item with a usable trail and then lets the caller spoil it, so each entry
    // differs from a drawable item in a single respect and every shape has data to work on.
    auto with = [](auto change) {
        DrawItem item = circle(10, 8, 3, {1, 1, 1}, 1);
        item.lineWidth = 2;
        item.trail = {{10, 8}, {14, 8}, {14, 12}};
        change(item);
        return item;
    };
    const std::vector<DrawItem> hostile{
        with([&](DrawItem& i) { i.sx = nan; }),
        with([&](DrawItem& i) { i.sy = inf; }),
        with([&](DrawItem& i) { i.sx = -1e30f; }),
        with([&](DrawItem& i) { i.size = inf; }),
        with([&](DrawItem& i) { i.size = 1e30f; }),
        with([&](DrawItem& i) { i.size = -5; }),
        with([&](DrawItem& i) { i.size = 0; }),
        with([&](DrawItem& i) { i.lineWidth = inf; }),
        with([&](DrawItem& i) { i.cocRadius = inf; }),
        with([&](DrawItem& i) { i.cocRadius = nan; }),
        with([&](DrawItem& i) { i.rotZ = inf; }),
        with([&](DrawItem& i) { i.mbDx = inf; }),
        with([&](DrawItem& i) { i.mbDy = nan; }),
        with([&](DrawItem& i) {
            // A NaN in the middle point spoils both trail segments, as each of them ends there.
            i.trail[1] = {nan, 3};
        }),
        with([&](DrawItem& i) {
            i.trail[2] = {1e30f, -inf};
        }),
        with([&](DrawItem& i) { i.alpha = nan; }),
        with([&](DrawItem& i) { i.spriteFrame = 1 << 30; }),
    };
    // Walks the shape codes as consecutive integers, so a code placed after ShapeCode_Layer would
    // need this bound moved. No sprite frames are passed, so for the layer shape every frame index
    // is out of range.
    for (int32_t shape = ShapeCode_Circle; shape <= ShapeCode_Layer; ++shape) {
        for (bool blur : {false, true}) {
            EffectParams p = paramsFor(shape);
            p.motionBlur = blur;
            // The 8 padding bytes per row reveal writes past the right edge, and the guard byte
            // reveals one just past the last row.
            TestWorld<PF_Pixel8> out(24, 16, 8);
            draw(out, hostile, p);
            EXPECT_TRUE(out.paddingIntact()) << "shape " << shape;
            TestWorld<PF_PixelFloat> outF(24, 16);
            // Has no expectation of its own: it passes by finishing, which an extent of infinity
            // or 1e30 must not prevent at float depth either.
            draw(outF, hostile, p);
        }
    }
    // A huge disc still covers the frame it overlaps.
    TestWorld<PF_Pixel8> out(24, 16);
    // Dropping oversized items would also satisfy the checks above. Opposite corners being opaque
    // shows that the extent is cut to the frame instead.
    draw(out, {with([](DrawItem& i) { i.size = 1e30f; })}, paramsFor(ShapeCode_Square));
    EXPECT_EQ(out.at(0, 0).alpha, 255);
    EXPECT_EQ(out.at(23, 15).alpha, 255);
}

// ---- Layer sprites ----

// A sprite frame of solid halves: red on the left, blue on the right.
TestWorld<PF_PixelFloat> splitSprite(int32_t width, int32_t height, int32_t padding = 0) {
    TestWorld<PF_PixelFloat> sprite(width, height, padding);
    // Integer division gives an odd width its extra column on the blue side: a width of 5 has 2
    // red and 3 blue columns.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            sprite.at(x, y) = x < width / 2 ? PF_PixelFloat{1, 1, 0, 0} : PF_PixelFloat{1, 0, 0, 1};
    return sprite;
}

// The item is green because the split sprite holds no green, so any tint from the item's own
// colour would show in the output.
DrawItem spriteItem(float sx, float sy, float size, int32_t frame) {
    DrawItem item = circle(sx, sy, size, {0, 1, 0}, 1);
    item.spriteFrame = frame;
    return item;
}

TEST(CpuRasterizerSprite, LongerSideSpansTwiceTheSize) {
    // Sixteen padding bytes equal one float pixel, so taking the stride from the width alone would
    // shift the picture by one more pixel on each row.
    TestWorld<PF_PixelFloat> sprite = splitSprite(200, 100, 16);
    TestWorld<PF_PixelFloat> out(160, 120);
    draw(out, {spriteItem(80, 60, 50, 0)}, paramsFor(ShapeCode_Layer), {sprite.world});
    // 100 x 50 screen pixels: columns 30..129, rows 35..84; the item's own colour is not used.
    EXPECT_EQ(out.at(29, 60).alpha, 0.0f);
    EXPECT_EQ(out.at(30, 60).alpha, 1.0f);
    EXPECT_EQ(out.at(30, 60).red, 1.0f);
    EXPECT_EQ(out.at(129, 60).blue, 1.0f);
    EXPECT_EQ(out.at(130, 60).alpha, 0.0f);
    EXPECT_EQ(out.at(80, 34).alpha, 0.0f);
    EXPECT_EQ(out.at(80, 35).alpha, 1.0f);
    EXPECT_EQ(out.at(80, 84).alpha, 1.0f);
    EXPECT_EQ(out.at(80, 85).alpha, 0.0f);
    EXPECT_EQ(out.at(80, 60).green, 0.0f);

    // A portrait frame: the height spans twice the size.
    TestWorld<PF_PixelFloat> tall = splitSprite(50, 100);
    draw(out, {spriteItem(80, 60, 40, 0)}, paramsFor(ShapeCode_Layer), {tall.world});
    // Height 100 maps to 2 x 40 = 80 pixels and width 50 to 40, so the frame covers rows 20..99
    // and columns 60..99.
    EXPECT_EQ(out.at(80, 20).alpha, 1.0f);
    EXPECT_EQ(out.at(80, 19).alpha, 0.0f);
    EXPECT_EQ(out.at(60, 60).alpha, 1.0f);
    EXPECT_EQ(out.at(59, 60).alpha, 0.0f);
}

TEST(CpuRasterizerSprite, DepthOfFieldAveragesAGrid) {
    TestWorld<PF_PixelFloat> sprite = splitSprite(200, 100);
    DrawItem item = spriteItem(80, 60, 50, 0);
    item.cocRadius = 3;  // a 4 x 4 grid spanning -3 .. +3 screen pixels
    TestWorld<PF_PixelFloat> out(160, 120);
    draw(out, {item}, paramsFor(ShapeCode_Layer), {sprite.world});
    // The grid offsets are -3, -1, +1 and +3, and red meets blue at screen x 80. From x 80 the
    // columns fall on 77 and 79 in red and on 81 and 83 in blue.
    const PF_PixelFloat middle = out.at(80, 60);  // two grid columns on each half
    EXPECT_NEAR(middle.red, 0.5f, 1e-6f);
    EXPECT_NEAR(middle.blue, 0.5f, 1e-6f);
    EXPECT_NEAR(middle.alpha, 1.0f, 1e-6f);
    EXPECT_NEAR(out.at(76, 60).red, 1.0f, 1e-6f);    // all samples on the red half
    EXPECT_NEAR(out.at(30, 60).alpha, 0.5f, 1e-6f);  // half the grid falls off the left edge
    // From x 27 the grid columns fall on 24, 26, 28 and 30, and only 30 is inside the sprite,
    // which leaves a quarter of the alpha.
    EXPECT_NEAR(out.at(27, 60).alpha, 0.25f, 1e-6f);
    EXPECT_EQ(out.at(26, 60).alpha, 0.0f);  // the grid reaches 3 pixels out, no further
}

TEST(CpuRasterizerSprite, FaintFramesDrawNothing) {
    // Float frames need a summed alpha of 0.001; integer frames any raw alpha at all.
    struct FaintCase {
        float alpha;
        bool draws;
    };
    for (const FaintCase c : {FaintCase{0.0009f, false}, FaintCase{0.002f, true}}) {
        TestWorld<PF_PixelFloat> sprite(8, 8);
        // The colour channels are at full value, so whether the frame draws depends on its alpha
        // alone.
        sprite.fill(PF_PixelFloat{c.alpha, 1, 1, 1});
        TestWorld<PF_PixelFloat> out(32, 32);
        draw(out, {spriteItem(16, 16, 8, 0)}, paramsFor(ShapeCode_Layer), {sprite.world});
        EXPECT_EQ(out.at(16, 16).alpha > 0, c.draws) << c.alpha;
    }
    for (A_u_char alpha : {A_u_char{0}, A_u_char{255}}) {
        TestWorld<PF_Pixel8> sprite(8, 8);
        sprite.fill(PF_Pixel8{alpha, 255, 255, 255});
        TestWorld<PF_Pixel8> out(32, 32);
        draw(out, {spriteItem(16, 16, 8, 0)}, paramsFor(ShapeCode_Layer), {sprite.world});
        EXPECT_EQ(out.at(16, 16).alpha, alpha);
    }
}

TEST(CpuRasterizerSprite, PaddedIntegerFramesReadTheRightRows) {
    // Six padding bytes make a row 4 x 8 + 6 = 38 bytes, not a multiple of the 8-byte pixel, so
    // rows have to be stepped in bytes. Red encodes the source row and blue the source column,
    // which makes a wrong row or a swapped axis visible.
    TestWorld<PF_Pixel16> sprite(4, 4, 6);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            sprite.at(x, y) =
                PF_Pixel16{32768, static_cast<A_u_short>(y * 8192), 0, static_cast<A_u_short>(x * 8192)};
    TestWorld<PF_Pixel16> out(16, 16, 10);
    draw(out, {spriteItem(8, 8, 4, 0)}, paramsFor(ShapeCode_Layer), {sprite.world});
    // 8 x 8 screen pixels from (4, 4): each source pixel covers 2 x 2.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // The steps of 8192 are exact quarters of full scale, so equality is fair. Output (9,
            // 7) has x 5 and y 3, which reads source column 2 and row 1: blue 16384 and red 8192.
            EXPECT_EQ(out.at(4 + x, 4 + y).red, (y / 2) * 8192) << x << "," << y;
            EXPECT_EQ(out.at(4 + x, 4 + y).blue, (x / 2) * 8192) << x << "," << y;
        }
    EXPECT_TRUE(out.paddingIntact());
}

TEST(CpuRasterizerSprite, MissingOrUnusableFramesDrawNothing) {
    TestWorld<PF_PixelFloat> good = splitSprite(8, 8);
    TestWorld<PF_PixelFloat> noPixels = splitSprite(8, 8);
    noPixels.world.data = nullptr;
    TestWorld<PF_PixelFloat> zeroWide = splitSprite(8, 8);
    zeroWide.world.width = 0;
    TestWorld<PF_PixelFloat> zeroHigh = splitSprite(8, 8);
    zeroHigh.world.height = 0;
    // The vector copies the headers but not the pixels, so the four TestWorlds must stay alive
    // while it is in use. Indices 1 to 3 are the unusable frames, 4 is past the end and -1 stands
    // for no frame.
    const std::vector<PF_EffectWorld> frames{good.world, noPixels.world, zeroWide.world, zeroHigh.world};
    struct SpriteCase {
        int32_t frame;
        float rotX, rotY;
        bool draws;
    };
    // The last two cases turn a good frame edge-on. In floating point the cosine of 90 degrees
    // comes out tiny rather than zero, so a plain comparison with zero would not catch them.
    const SpriteCase cases[] = {{0, 0, 0, true},  {-1, 0, 0, false}, {4, 0, 0, false},  {1, 0, 0, false},
                                {2, 0, 0, false}, {3, 0, 0, false},  {0, 90, 0, false}, {0, 0, 90, false}};
    for (const SpriteCase& c : cases) {
        DrawItem item = spriteItem(16, 16, 6, c.frame);
        item.rotX = c.rotX;
        item.rotY = c.rotY;
        TestWorld<PF_PixelFloat> out(32, 32);
        draw(out, {item}, paramsFor(ShapeCode_Layer), frames);
        EXPECT_EQ(out.at(16, 16).alpha > 0, c.draws)
            << "frame " << c.frame << " rot " << c.rotX << "/" << c.rotY;
    }
}

}  // namespace
}  // namespace vorlen
