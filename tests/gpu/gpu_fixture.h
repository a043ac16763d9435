// Shared set-up for the GPU backend tests: the backend runs the real kernel on
// Mesa's lavapipe (admitted by the stand-in's own switch), debug-output lines are
// collected, and every test starts and ends with the backend fresh.
#pragma once

#include <gtest/gtest.h>
#include <standin_debug_output.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "frame_data/draw_item.h"
#include "frame_data/effect_params.h"
#include "raster/cpu_rasterizer.h"
#include "raster/gpu/compute_backend.h"
#include "raster/test_worlds.h"

namespace vorlen::test {

// Lines the backend sent to OutputDebugStringA.
class DebugLines {
  public:
    static void sink(const char* line, void* user) {
        auto* self = static_cast<DebugLines*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
        unsetenv("VORLEN_D3D11_FAIL");
        releaseComputeDevice();
        forgetKernelCompile();
        d3d11standin::setDebugOutputSink(&DebugLines::sink, &log);
    }
    void TearDown() override {
        releaseComputeDevice();
        forgetKernelCompile();
        unsetenv("VORLEN_D3D11_FAIL");
        setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
        d3d11standin::setDebugOutputSink(nullptr, nullptr);
    }
    DebugLines log;
};

template <typename Pixel>
constexpr PF_PixelFormat formatOf() {
    if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) return PF_PixelFormat_ARGB128;
    if constexpr (std::is_same_v<Pixel, PF_Pixel16>) return PF_PixelFormat_ARGB64;
    return PF_PixelFormat_ARGB32;
}

inline EffectParams frameParams(int32_t shape, int32_t mode = TransferMode_Normal, bool motionBlur = false,
                                bool roundCap = false) {
    EffectParams p{};
    p.shape = shape;
    p.transferMode = mode;
    p.motionBlur = motionBlur;
    p.roundCap = roundCap;
    return p;
}

// What varies in a generated draw list beyond position, size and colour.
struct ItemStyle {
    bool rotate = false;     // rotZ (and for discs a tilt) other than 0
    float maxCoc = 0;        // depth of field: cocRadius from 0 to this
    float maxMotion = 0;     // motion-blur displacement up to this many pixels
    float maxLineWidth = 3;  // line width from 0.5 to this
};

// A deterministic list of `count` items spread over a width x height frame.
inline std::vector<DrawItem> makeItems(int count, int32_t width, int32_t height, uint32_t seed,
                                       const ItemStyle& style = {}) {
    uint32_t state = seed * 747796405u + 2891336453u;
    auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    };
    std::vector<DrawItem> items;
    for (int i = 0; i < count; ++i) {
        DrawItem d{};
        d.sx = next(-4.0f, static_cast<float>(width) + 4.0f);
        d.sy = next(-4.0f, static_cast<float>(height) + 4.0f);
        d.size = next(2.0f, 18.0f);
        d.lineWidth = next(0.5f, style.maxLineWidth);
        d.r = next(0.0f, 1.0f);
        d.g = next(0.0f, 1.0f);
        d.b = next(0.0f, 1.0f);
        d.alpha = next(0.25f, 1.0f);
        if (style.rotate) {
            d.rotZ = next(-180.0f, 180.0f);
            d.rotX = next(-60.0f, 60.0f);
            d.rotY = next(-60.0f, 60.0f);
        }
        d.cocRadius = next(0.0f, style.maxCoc);
        d.mbDx = next(-style.maxMotion, style.maxMotion);
        d.mbDy = next(-style.maxMotion, style.maxMotion);
        items.push_back(d);
    }
    return items;
}

template <typename Pixel>
TestWorld<Pixel> renderCpu(const std::vector<DrawItem>& items, const EffectParams& p, int32_t w, int32_t h) {
    TestWorld<Pixel> out(w, h);
    rasterizeCpu(out.world, formatOf<Pixel>(), items, p, {});
    return out;
}

// The GPU's frame; `drawn` tells whether the backend took it.
template <typename Pixel>
TestWorld<Pixel> renderGpu(const std::vector<DrawItem>& items, const EffectParams& p, int32_t w, int32_t h,
                           bool& drawn, int32_t paddingBytes = 0) {
    TestWorld<Pixel> out(w, h, paddingBytes);
    drawn = tryRenderOnGpu(items, p, out.world, formatOf<Pixel>());
    return out;
}

template <typename Pixel>
float channel(const Pixel& px, int c) {
    const auto v = c == 0 ? px.alpha : c == 1 ? px.red : c == 2 ? px.green : px.blue;
    return static_cast<float>(v);
}

// Pixels where the two frames differ by more than `tolerance` in any channel
// (raw units; 0 means bit for bit for floats), with the first one described.
template <typename Pixel>
int countDifferences(TestWorld<Pixel>& a, TestWorld<Pixel>& b, float tolerance, std::string* first) {
    int count = 0;
    for (int32_t y = 0; y < a.world.height; ++y)
        for (int32_t x = 0; x < a.world.width; ++x) {
            const Pixel& pa = a.at(x, y);
            const Pixel& pb = b.at(x, y);
            bool differs = false;
            if (std::is_same_v<Pixel, PF_PixelFloat> && tolerance == 0.0f)
                differs = std::memcmp(&pa, &pb, sizeof(Pixel)) != 0;
            for (int c = 0; c < 4; ++c)
                if (std::fabs(channel(pa, c) - channel(pb, c)) > tolerance) differs = true;
            if (!differs) continue;
            if (count++ == 0 && first)
                *first = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): argb " +
                         std::to_string(channel(pa, 0)) + " " + std::to_string(channel(pa, 1)) + " " +
                         std::to_string(channel(pa, 2)) + " " + std::to_string(channel(pa, 3)) + " vs " +
                         std::to_string(channel(pb, 0)) + " " + std::to_string(channel(pb, 1)) + " " +
                         std::to_string(channel(pb, 2)) + " " + std::to_string(channel(pb, 3));
        }
    return count;
}

}  // namespace vorlen::test
