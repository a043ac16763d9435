// The module declares threaded rendering: eight threads render the frames of one effect
// instance at once, on the CPU and on the GPU path (lavapipe), and every frame must come out
// byte for byte as it does when rendered alone. Under the tsan preset this also shows the
// renders share no data unguarded:
//   cmake --preset tsan && cmake --build --preset tsan --target Vorlen vorlen_reliability_tests
//   ctest --preset tsan -R Threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "reliability_fixture.h"

namespace vorlen::test {
namespace {

using namespace vorlen::host;

constexpr int32_t kFrames = 200;
constexpr int32_t kThreads = 8;

std::vector<std::vector<uint8_t>> renderSerially(Host& h, int32_t depth) {
    std::vector<std::vector<uint8_t>> frames(kFrames);
    for (int32_t f = 0; f < kFrames; ++f) {
        RenderResult r = render(h, {.frame = static_cast<double>(f), .depth = depth});
        EXPECT_EQ(r.err, PF_Err_NONE) << "frame " << f;
        frames[static_cast<size_t>(f)] = std::move(r.raw);
    }
    return frames;
}

// Frames handed out one at a time to whichever thread is free; returns the frames that differ.
std::vector<int32_t> renderInParallel(Host& h, int32_t depth,
                                      const std::vector<std::vector<uint8_t>>& serial) {
    std::atomic<int32_t> next{0};
    std::vector<std::vector<int32_t>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int32_t f = next++; f < kFrames; f = next++) {
                const RenderResult r = render(h, {.frame = static_cast<double>(f), .depth = depth});
                if (r.err != PF_Err_NONE || r.raw != serial[static_cast<size_t>(f)])
                    wrong[static_cast<size_t>(t)].push_back(f);
            }
        });
    for (std::thread& t : threads) t.join();
    std::vector<int32_t> all;
    for (const auto& w : wrong) all.insert(all.end(), w.begin(), w.end());
    return all;
}

struct ThreadCase {
    const char* name;
    bool gpu;
    int32_t shapePopup;
    int32_t depth;
    bool movingEmitter = false;  // a layer of fixed moving frames, whose conversions the host keeps
};

// A disc crossing the layer: the host converts each time once and every render thread shares it.
void useMovingEmitter(Host& h) {
    Composition& comp = composition(h);
    const int32_t w = comp.width, hgt = comp.height;
    comp.layers[0] = codeLayer(
        1, "Emitter", w, hgt,
        [w, hgt](A_long time, A_u_long scale) {
            Image image = makeImage(w, hgt, {0, 0, 0, 1});
            const double cx = std::fmod(scale ? 8.0 * time / scale : 0.0, static_cast<double>(w));
            for (int32_t y = 0; y < hgt; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if ((x - cx) * (x - cx) + (y - hgt / 2.0) * (y - hgt / 2.0) < 36.0)
                        image.at(x, y) = {1, 1, 1, 1};
            return image;
        },
        true);
}

HostPtr openThreadScene(const ThreadCase& c) {
    HostPtr h = openSmallScene(24, 18);
    if (!h) return h;
    if (c.movingEmitter) useMovingEmitter(*h);
    setValue(*h, ParamId_BirthRate, 20);
    setValue(*h, ParamId_Life, 1.5);
    setValue(*h, ParamId_Shape, c.shapePopup);
    setValue(*h, ParamId_TurbulenceAmount, 60);
    setValue(*h, ParamId_MotionBlur, 1);
    return h;
}

TEST(Threads, EightThreadsRenderWhatOneDoes) {
    const ThreadCase cases[] = {
        {"CPU, curve lines, 16-bit", false, 6, 16},
        {"CPU, soft circles, float", false, 2, 32},
        {"GPU, soft circles, float", true, 2, 32},
        {"GPU, arrows, 8-bit", true, 7, 8},
        {"CPU, soft circles, 8-bit, moving emitter", false, 2, 8, true},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        useGpu(true);
        if (!c.gpu) unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");  // as on a machine without a GPU
        HostPtr h = openThreadScene(c);
        ASSERT_TRUE(h);
        const auto started = std::chrono::steady_clock::now();
        const auto serial = renderSerially(*h, c.depth);
        const auto drawn = [](const std::vector<uint8_t>& frame) {
            return std::any_of(frame.begin(), frame.end(), [](uint8_t byte) { return byte != 0; });
        };
        EXPECT_TRUE(std::any_of(serial.begin(), serial.end(), drawn)) << "no particle in any frame";
        EXPECT_EQ(renderInParallel(*h, c.depth, serial), std::vector<int32_t>{});
        EXPECT_LEDGER_BALANCED(*h);
        if (c.movingEmitter) {  // again on a fresh host, so the threads race to convert each time first
            HostPtr fresh = openThreadScene(c);
            ASSERT_TRUE(fresh);
            EXPECT_EQ(renderInParallel(*fresh, c.depth, serial), std::vector<int32_t>{});
            EXPECT_LEDGER_BALANCED(*fresh);
        }
        bool gpuUsed = false;
        for (const std::string& line : debugLines(*h))
            gpuUsed |= line.find("initialized") != std::string::npos;
        EXPECT_EQ(gpuUsed, c.gpu);
        std::printf("%s: %.1f s\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    useGpu(true);
}

}  // namespace
}  // namespace vorlen::test
