// The built module through the reference host: frames of a kernel shape are drawn
// on lavapipe, the backend's debug lines reach the host, the GPU and the CPU give
// the same picture, and global setdown returns the backend to fresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kEmitterLayer = 2, kBirthRate = 17, kShape = 41;
const std::string kInitialized = "[Vorlen GPU] DirectCompute initialized\n";

HostPtr openScene() {
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.layers.push_back(solidLayer(1, "Emitter", 120, 90, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    setValue(*host, kEmitterLayer, 1);
    setValue(*host, kBirthRate, 300);
    return host;
}

RenderResult renderChecked(Host& host, int32_t depth) {
    RenderResult r = render(host, {.frame = 12, .depth = depth});
    EXPECT_EQ(r.err, PF_Err_NONE);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(host, &open)) << open;
    return r;
}

float largestDifference(const Image& a, const Image& b) {
    float largest = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const Rgba &p = a.pixels[i], &q = b.pixels[i];
        largest = std::max({largest, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b),
                            std::fabs(p.a - q.a)});
    }
    return largest;
}

TEST(GpuModule, RendersOnLavapipeAndReportsThroughTheDebugSink) {
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
    unsetenv("VORLEN_D3D11_FAIL");
    HostPtr host = openScene();
    ASSERT_TRUE(host);
    ASSERT_TRUE(debugSinkInstalled(*host));

    for (int32_t shape : {1, 4, 5, 7}) {  // popup values: Circle, Square, Line, Arrow
        SCOPED_TRACE("shape popup " + std::to_string(shape));
        setValue(*host, kShape, shape);
        const RenderResult gpu = renderChecked(*host, 32);
        // The same frame on the CPU: the backend stays ready but this frame's buffers fail.
        setenv("VORLEN_D3D11_FAIL", "buffer", 1);
        const RenderResult cpu = renderChecked(*host, 32);
        unsetenv("VORLEN_D3D11_FAIL");
        ASSERT_EQ(gpu.image.pixels.size(), cpu.image.pixels.size());
        EXPECT_TRUE(std::any_of(cpu.image.pixels.begin(), cpu.image.pixels.end(),
                                [](const Rgba& p) { return p.a > 0.0f; }));
        // Particles turn, and the device's sine and cosine differ from the CPU's in the last bits.
        EXPECT_LE(largestDifference(gpu.image, cpu.image), 1e-4f);
    }
    EXPECT_EQ(debugLines(*host), std::vector<std::string>{kInitialized});

    // Global setdown releases the device; the next set-up starts fresh and initialises again.
    clearDebugLines(*host);
    EXPECT_EQ(globalSetdown(*host), PF_Err_NONE);
    globalSetup(*host);
    renderChecked(*host, 8);
    EXPECT_EQ(debugLines(*host), std::vector<std::string>{kInitialized});
}

TEST(GpuModule, WithoutADeviceTheModuleDrawsOnTheCpuAndLogsNothing) {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    unsetenv("VORLEN_D3D11_FAIL");
    HostPtr host = openScene();
    ASSERT_TRUE(host);
    const RenderResult r = renderChecked(*host, 16);
    EXPECT_TRUE(
        std::any_of(r.image.pixels.begin(), r.image.pixels.end(), [](const Rgba& p) { return p.a > 0.0f; }));
    EXPECT_TRUE(debugLines(*host).empty());
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
}

}  // namespace
}  // namespace vorlen
