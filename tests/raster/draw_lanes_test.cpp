// The lane drawing against the pixel-at-a-time drawing it replaces: the same bytes for every
// shape, transfer mode, depth and cap, with motion blur and depth of field, items hanging over every
// edge of a frame whose width is not a whole number of lanes, and items far outside the frame or
// not finite.
#include "raster/draw_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/cpu_rasterizer.h"
#include "raster/test_worlds.h"

namespace vorlen {
namespace {

using test::TestWorld;

constexpr int32_t kWidth = 67, kHeight = 45;

// A fixed scatter of overlapping items of every size, some beyond the frame's edges.
std::vector<DrawItem> scatter() {
    std::vector<DrawItem> items;
    uint32_t state = 7;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 60; ++i) {
        DrawItem item{};
        item.sx = next() * (kWidth + 30) - 15;
        item.sy = next() * (kHeight + 30) - 15;
        item.size = 1 + next() * (i % 7 == 0 ? 30 : 9);
        item.alpha = 0.05f + next();
        item.r = next() * (i % 5 == 0 ? 2.0f : 1.0f);  // Add and Screen above 1 in float
        item.g = next();
        item.b = i % 4 == 0 ? 0.0f : next();  // Color Burn's black channel
        item.lineWidth = 0.5f + next() * 6;
        item.rotZ = next() * 360;
        item.rotX = i % 3 == 0 ? next() * 80 : 0;
        item.rotY = i % 6 == 0 ? next() * 80 : 0;
        item.cocRadius = i % 4 == 1 ? next() * 5 : 0;
        item.mbDx = (next() - 0.5f) * 50;
        item.mbDy = (next() - 0.5f) * 20;
        // A bending trail with a sharp corner, a repeated point and (now and then) one point only.
        const int points = i % 9 == 0 ? 1 : 2 + i % 11;
        for (int k = 0; k < points; ++k) {
            const float bend = k == points / 2 ? 2.5f : 0.3f;
            const Point2 last = k == 0 ? Point2{item.sx, item.sy} : item.trail.back();
            const float a = item.rotZ * 0.017453292f + bend * static_cast<float>(k);
            const float step = k == 3 ? 0.0f : 2 + 4 * next();
            item.trail.push_back({last.x - step * std::cos(a), last.y - step * std::sin(a)});
        }
        items.push_back(item);
    }
    return items;
}

// Items no sane scene makes: far away, huge, not finite.
std::vector<DrawItem> hostile() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<DrawItem> items;
    const Point2 ends[][2] = {
        {{-1e8f, 20}, {1e8f, 22}}, {{30, -1e20f}, {31, 1e20f}}, {{5, 5}, {inf, 9}},  {{nan, 3}, {40, 30}},
        {{-inf, 10}, {inf, 12}},   {{70000, 10}, {-70000, 30}}, {{10, 10}, {10, 10}}};
    for (const auto& e : ends) {
        DrawItem item{};
        item.sx = e[0].x;
        item.sy = e[0].y;
        item.size = 6;
        item.alpha = 0.8f;
        item.r = item.g = item.b = 0.6f;
        item.lineWidth = 3;
        item.trail = {e[0], {20, 20}, e[1]};
        items.push_back(item);
    }
    DrawItem wide{};
    wide.sx = 30, wide.sy = 20, wide.size = 1e7f, wide.alpha = 0.5f, wide.r = 1, wide.lineWidth = 1e6f;
    wide.cocRadius = 1e5f;
    wide.trail = {{30, 20}, {40, 25}};
    items.push_back(wide);
    return items;
}

template <typename Pixel>
constexpr PF_PixelFormat formatOf() {
    return std::is_same_v<Pixel, PF_PixelFloat> ? PF_PixelFormat_ARGB128
           : std::is_same_v<Pixel, PF_Pixel16>  ? PF_PixelFormat_ARGB64
                                                : PF_PixelFormat_ARGB32;
}

// The lanes' builds this processor runs: the baseline always, AVX2 and AVX-512 where it has them.
std::vector<LaneDrawers> buildsHere() {
    std::vector<LaneDrawers> builds{baselineLaneDrawers()};
    if (avx2LanesRunHere()) builds.push_back(avx2LaneDrawers());
    if (avx512LanesRunHere()) builds.push_back(avx512LaneDrawers());
    return builds;
}

// Draws the items one pixel at a time and by every build of the lanes into padded worlds; true
// when every byte (padding included) agrees.
template <typename Pixel>
bool sameBothWays(const std::vector<DrawItem>& items, const EffectParams& p) {
    TestWorld<Pixel> plain(kWidth, kHeight, 12);
    rasterizeCpuPlain(plain.world, formatOf<Pixel>(), items, p, {});
    for (const LaneDrawers& build : buildsHere()) {
        TestWorld<Pixel> lanes(kWidth, kHeight, 12);
        rasterizeCpuLanes(lanes.world, formatOf<Pixel>(), items, p, {}, build);
        if (lanes.bytes != plain.bytes || !lanes.paddingIntact()) {
            ADD_FAILURE() << "the " << build.name << " lanes differ";
            return false;
        }
    }
    return true;
}

const int32_t kShapes[] = {ShapeCode_Circle,    ShapeCode_SoftCircle, ShapeCode_Triangle,
                           ShapeCode_Square,    ShapeCode_Line,       ShapeCode_Arrow,
                           ShapeCode_CurveLine, ShapeCode_CurvedArrow};

TEST(DrawLanes, SameBytesAsOnePixelAtATime) {
    const std::vector<DrawItem> items = scatter();
    for (int32_t shape : kShapes)
        for (int32_t mode = 0; mode <= TransferMode_ColorBurn + 1; ++mode)
            for (bool roundCap : {false, true})
                for (bool motionBlur : {false, true}) {
                    EffectParams p{};
                    p.shape = shape;
                    p.transferMode = mode;
                    p.roundCap = roundCap;
                    p.motionBlur = motionBlur;
                    SCOPED_TRACE("shape " + std::to_string(shape) + ", mode " + std::to_string(mode) +
                                 (roundCap ? ", round cap" : "") + (motionBlur ? ", motion blur" : ""));
                    EXPECT_TRUE(sameBothWays<PF_Pixel8>(items, p)) << "8-bit";
                    EXPECT_TRUE(sameBothWays<PF_Pixel16>(items, p)) << "16-bit";
                    EXPECT_TRUE(sameBothWays<PF_PixelFloat>(items, p)) << "float";
                }
}

TEST(DrawLanes, FarAwayAndNonFiniteItemsMatchToo) {
    const std::vector<DrawItem> items = hostile();
    for (int32_t shape : kShapes)
        for (bool roundCap : {false, true}) {
            EffectParams p{};
            p.shape = shape;
            p.transferMode = TransferMode_Screen;
            p.roundCap = roundCap;
            SCOPED_TRACE("shape " + std::to_string(shape) + (roundCap ? ", round cap" : ""));
            EXPECT_TRUE(sameBothWays<PF_Pixel8>(items, p));
            EXPECT_TRUE(sameBothWays<PF_PixelFloat>(items, p));
        }
}

// Lines and arrows longer than the frame is wide, at every angle, thin and thick, sharp and out of
// focus: the lanes measure only the columns near each one.
TEST(DrawLanes, LongStrokesAtEveryAngleMatchToo) {
    std::vector<DrawItem> items;
    for (int i = 0; i < 40; ++i) {
        DrawItem item{};
        item.sx = 5.0f + static_cast<float>(i * 37 % 57);
        item.sy = 3.0f + static_cast<float>(i * 11 % 39);
        item.size = 70.0f + static_cast<float>(i % 5) * 40.0f;
        item.rotZ = static_cast<float>(i) * 4.6f + (i % 2 == 0 ? 0.0f : 0.37f);  // level and steep too
        item.lineWidth = i % 3 == 0 ? 0.4f : 1.0f + static_cast<float>(i % 7);
        item.cocRadius = i % 4 == 1 ? 3.5f : 0.0f;
        item.alpha = 0.3f + static_cast<float>(i % 6) * 0.12f;
        item.r = 0.9f, item.g = 0.5f, item.b = 0.2f;
        item.mbDx = i % 5 == 2 ? 9.0f : 0.0f;
        item.mbDy = i % 5 == 2 ? -4.0f : 0.0f;
        items.push_back(item);
    }
    for (int32_t shape : {ShapeCode_Line, ShapeCode_Arrow})
        for (bool roundCap : {false, true}) {
            EffectParams p{};
            p.shape = shape;
            p.transferMode = TransferMode_Add;
            p.roundCap = roundCap;
            p.motionBlur = true;
            SCOPED_TRACE("shape " + std::to_string(shape) + (roundCap ? ", round cap" : ""));
            EXPECT_TRUE(sameBothWays<PF_Pixel8>(items, p)) << "8-bit";
            EXPECT_TRUE(sameBothWays<PF_PixelFloat>(items, p)) << "float";
        }
}

// Colours and opacities out of every usual range take the blend's checks for values that are not
// finite; colours within it leave them out; samples too faint to give any pixel anything are not
// drawn. Every way gives the plain drawing's bytes in every mode.
TEST(DrawLanes, ColoursAndOpacitiesOfAnySizeMatchToo) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Paint {
        float r, g, b, alpha;
    };
    const Paint paints[] = {{1000, -1000, 0.0005f, 1000},  // the largest values the short blend takes
                            {1001, 0.5f, 0.5f, 0.7f},      {0.5f, 0.5f, 0.5f, 1001},
                            {1e30f, -1e30f, 1e-30f, 0.6f}, {inf, -inf, nan, 0.9f},
                            {0.4f, 0.3f, 0.2f, 3e38f},     {0.4f, 0.3f, 0.2f, nan},
                            {0.4f, 0.3f, 0.2f, 0.001f},    {0.4f, 0.3f, 0.2f, 0.00099f},
                            {0.4f, 0.3f, 0.2f, -0.5f}};  // the faintest opacity that still draws, and less
    std::vector<DrawItem> items = scatter();
    for (size_t i = 0; i < items.size(); ++i) {
        const Paint& paint = paints[i % std::size(paints)];
        items[i].r = paint.r, items[i].g = paint.g, items[i].b = paint.b, items[i].alpha = paint.alpha;
    }
    for (int32_t shape : {ShapeCode_SoftCircle, ShapeCode_Circle})  // a Circle covers whole pixels fully
        for (int32_t mode = 0; mode <= TransferMode_ColorBurn + 1; ++mode) {
            EffectParams p{};
            p.shape = shape;
            p.transferMode = mode;
            SCOPED_TRACE("shape " + std::to_string(shape) + ", mode " + std::to_string(mode));
            EXPECT_TRUE(sameBothWays<PF_Pixel8>(items, p)) << "8-bit";
            EXPECT_TRUE(sameBothWays<PF_Pixel16>(items, p)) << "16-bit";
            EXPECT_TRUE(sameBothWays<PF_PixelFloat>(items, p)) << "float";
        }
}

}  // namespace
}  // namespace vorlen
