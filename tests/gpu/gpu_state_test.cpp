// The backend's states and failure paths: every failure sends the frame to the
// CPU; initialisation failures are logged once and stick until global setdown (the
// compiler's rejection of the kernel for the process), frame failures affect that
// frame only.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gpu/gpu_fixture.h"

namespace vorlen {
namespace {

using test::GpuTest;
using test::TestWorld;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
const PF_PixelFloat kUntouched{-7.0f, -7.0f, -7.0f, -7.0f};

// Renders a small frame over a marked world; true when the GPU drew it. The world is
// checked to be untouched whenever the backend declines.
bool renderFrameOnGpu() {
    const auto items = test::makeItems(10, kWidth, kHeight, 3);
    TestWorld<PF_PixelFloat> out(kWidth, kHeight);
    out.fill(kUntouched);
    const bool drawn =
        tryRenderOnGpu(items, test::frameParams(ShapeCode_Circle), out.world, PF_PixelFormat_ARGB128);
    if (!drawn) {
        const PF_PixelFloat& px = out.at(kWidth / 2, kHeight / 2);
        EXPECT_EQ(px.alpha, kUntouched.alpha) << "a declined frame changed the output";
    }
    return drawn;
}

const std::string kInitialized = "[Vorlen GPU] DirectCompute initialized\n";

TEST_F(GpuTest, FirstEligibleFrameInitialisesOnceAndLogsIt) {
    EXPECT_EQ(computeBackendState(), GpuState::fresh);
    EXPECT_TRUE(renderFrameOnGpu());
    EXPECT_TRUE(renderFrameOnGpu());
    EXPECT_EQ(computeBackendState(), GpuState::ready);
    EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
    releaseComputeDevice();
    EXPECT_EQ(computeBackendState(), GpuState::fresh);
    EXPECT_TRUE(renderFrameOnGpu());
    EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
}

TEST_F(GpuTest, WithoutAHardwareDeviceFramesGoToTheCpuSilentlyAndTheProbeRepeats) {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");  // this machine has only lavapipe
    EXPECT_FALSE(probeComputeDevice());
    EXPECT_FALSE(renderFrameOnGpu());
    EXPECT_FALSE(renderFrameOnGpu());
    EXPECT_EQ(computeBackendState(), GpuState::fresh);
    EXPECT_TRUE(log.take().empty());
    // Nothing was remembered: once a device can be made, the next frame uses it.
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
    EXPECT_TRUE(renderFrameOnGpu());
}

TEST_F(GpuTest, InitialisationFailureIsLoggedOnceAndSticksUntilSetdown) {
    struct Case {
        const char* fail;
        std::string line;       // the whole line, or its start for the compiler's text
        bool stickyForProcess;  // the compiler's answer is kept past setdown
    };
    const Case cases[] = {
        {"device", "[Vorlen GPU] Failed to create D3D11 device: 0x887A0004\n", false},
        {"compile", "[Vorlen GPU] HLSL compile error: VorlenKernel: error: ", true},
        {"shader", "[Vorlen GPU] Failed to create compute shader: 0x80004005\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        releaseComputeDevice();
        forgetKernelCompile();
        setenv("VORLEN_D3D11_FAIL", c.fail, 1);
        EXPECT_FALSE(initComputeDevice());
        EXPECT_EQ(computeBackendState(), GpuState::failed);
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
        // The cause is gone, but nothing is retried until global setdown.
        unsetenv("VORLEN_D3D11_FAIL");
        EXPECT_FALSE(renderFrameOnGpu());
        EXPECT_FALSE(initComputeDevice());
        EXPECT_TRUE(log.take().empty());
        releaseComputeDevice();
        if (c.stickyForProcess) {
            // A module set up again neither probes, compiles nor logs again: frames go to the CPU.
            EXPECT_FALSE(renderFrameOnGpu());
            EXPECT_TRUE(log.take().empty());
            forgetKernelCompile();
        }
        EXPECT_TRUE(renderFrameOnGpu());
        EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
    }
}

// Set up again after global setdown (another instance of a front end), the backend makes a new device
// from the kernel compiled before: the compiler is not asked again.
TEST_F(GpuTest, CompiledKernelOutlivesSetdown) {
    ASSERT_TRUE(renderFrameOnGpu());
    releaseComputeDevice();
    setenv("VORLEN_D3D11_FAIL", "compile", 1);  // a compiler asked again would fail
    EXPECT_TRUE(renderFrameOnGpu());
    EXPECT_EQ(computeBackendState(), GpuState::ready);
    EXPECT_EQ(log.take(), (std::vector<std::string>{kInitialized, kInitialized}));
}

TEST_F(GpuTest, FrameResourceFailureSendsOnlyThatFrameToTheCpu) {
    for (const char* fail : {"buffer", "map"}) {
        SCOPED_TRACE(fail);
        ASSERT_TRUE(renderFrameOnGpu());
        setenv("VORLEN_D3D11_FAIL", fail, 1);
        EXPECT_FALSE(renderFrameOnGpu());
        EXPECT_EQ(computeBackendState(), GpuState::ready);
        unsetenv("VORLEN_D3D11_FAIL");
        EXPECT_TRUE(renderFrameOnGpu());
    }
    EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
}

TEST_F(GpuTest, FramesWithoutPixelsOrBeyondTheDeviceGoToTheCpu) {
    ASSERT_TRUE(renderFrameOnGpu());
    const auto items = test::makeItems(4, 16, 16, 5);
    const EffectParams p = test::frameParams(ShapeCode_Square);
    for (auto [w, h] : {std::pair{0, 16}, std::pair{16, 0}}) {
        TestWorld<PF_Pixel8> empty(w, h);
        EXPECT_FALSE(tryRenderOnGpu(items, p, empty.world, PF_PixelFormat_ARGB32));
        EXPECT_TRUE(empty.paddingIntact());
    }
    // Lavapipe's storage buffers stop at 128 MiB: a float frame just above that cannot
    // have its output buffer, and the backend stays ready for the next frame.
    TestWorld<PF_PixelFloat> huge(4097, 2048);
    EXPECT_FALSE(tryRenderOnGpu(items, p, huge.world, PF_PixelFormat_ARGB128));
    EXPECT_EQ(computeBackendState(), GpuState::ready);
    EXPECT_TRUE(renderFrameOnGpu());
}

TEST_F(GpuTest, EmptyListGivesATransparentFrame) {
    for (const PF_PixelFormat format :
         {PF_PixelFormat_ARGB128, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB32}) {
        TestWorld<PF_PixelFloat> out(kWidth, kHeight);  // big enough for every depth
        out.fill(kUntouched);
        out.world.rowbytes = kWidth * static_cast<int32_t>(format == PF_PixelFormat_ARGB128  ? 16
                                                           : format == PF_PixelFormat_ARGB64 ? 8
                                                                                             : 4);
        ASSERT_TRUE(tryRenderOnGpu({}, test::frameParams(ShapeCode_Line), out.world, format));
        const auto* bytes = static_cast<const uint8_t*>(out.world.data);
        const size_t used = static_cast<size_t>(out.world.rowbytes) * kHeight;
        EXPECT_TRUE(std::all_of(bytes, bytes + used, [](uint8_t b) { return b == 0; })) << format;
    }
}

// Renders from several threads share the device, context and kernel: each thread's
// frames equal the frame one thread draws alone.
TEST_F(GpuTest, ConcurrentRendersGiveTheSameImages) {
    constexpr int kThreads = 4;
    constexpr int kFramesPerThread = 3;
    std::vector<std::vector<DrawItem>> lists;
    std::vector<TestWorld<PF_PixelFloat>> expected;
    for (int t = 0; t < kThreads; ++t) {
        lists.push_back(test::makeItems(20, kWidth, kHeight, 40 + t, {.maxCoc = 2, .maxMotion = 10}));
        bool drawn = false;
        expected.push_back(test::renderGpu<PF_PixelFloat>(
            lists.back(), test::frameParams(ShapeCode_Arrow, TransferMode_Screen, true), kWidth, kHeight,
            drawn));
        ASSERT_TRUE(drawn);
    }
    releaseComputeDevice();  // the threads race for the first initialisation too
    log.take();
    std::vector<int> matching(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFramesPerThread; ++f) {
                bool drawn = false;
                auto out = test::renderGpu<PF_PixelFloat>(
                    lists[t], test::frameParams(ShapeCode_Arrow, TransferMode_Screen, true), kWidth, kHeight,
                    drawn);
                if (drawn && test::countDifferences(out, expected[t], 0.0f, nullptr) == 0) ++matching[t];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matching[t], kFramesPerThread) << "thread " << t;
    EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
}

// Without a device, concurrent renders probe at the same time (outside the backend's lock) and all
// decline untouched; a device that appears afterwards is found by the next frame of any of them.
TEST_F(GpuTest, ConcurrentRendersWithoutADeviceAllDeclineAndALaterDeviceIsFound) {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    constexpr int kThreads = 4;
    std::vector<int> declined(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < 20; ++f) declined[t] += renderFrameOnGpu() ? 0 : 1;
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(declined[t], 20) << "thread " << t;
    EXPECT_EQ(computeBackendState(), GpuState::fresh);
    EXPECT_TRUE(log.take().empty());
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
    EXPECT_TRUE(renderFrameOnGpu());
    EXPECT_EQ(log.take(), std::vector<std::string>{kInitialized});
}

}  // namespace
}  // namespace vorlen
