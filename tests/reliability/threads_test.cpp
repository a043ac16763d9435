// The module declares threaded rendering: eight threads render the frames of one effect
// instance at once, on the CPU and on the GPU path (lavapipe), and every frame must come out
// byte for byte as it does when rendered alone. Under the tsan preset this also shows the
// renders share no data unguarded:
//   cmake --preset tsan && cmake --build --preset tsan --target Vorlen vorlen_reliability_tests
//   ctest --preset tsan -R Threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
};

TEST(Threads, EightThreadsRenderWhatOneDoes) {
    const ThreadCase cases[] = {
        {"CPU, curve lines, 16-bit", false, 6, 16},
        {"CPU, soft circles, float", false, 2, 32},
        {"GPU, soft circles, float", true, 2, 32},
        {"GPU, arrows, 8-bit", true, 7, 8},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        useGpu(true);
        if (!c.gpu) unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");  // as on a machine without a GPU
        HostPtr h = openSmallScene(24, 18);
        ASSERT_TRUE(h);
        setValue(*h, ParamId_BirthRate, 20);
        setValue(*h, ParamId_Life, 1.5);
        setValue(*h, ParamId_Shape, c.shapePopup);
        setValue(*h, ParamId_TurbulenceAmount, 60);
        setValue(*h, ParamId_MotionBlur, 1);
        const auto started = std::chrono::steady_clock::now();
        const auto serial = renderSerially(*h, c.depth);
        EXPECT_EQ(renderInParallel(*h, c.depth, serial), std::vector<int32_t>{});
        EXPECT_LEDGER_BALANCED(*h);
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
