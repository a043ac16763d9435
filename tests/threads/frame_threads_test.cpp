// One frame on several threads: the host lends its threads through "AEGP Iterate Suite" and the
// module splits the frame by index, so every thread count gives the same bytes. Each scene is
// rendered at 1, 2, 3 and 8 threads, on the CPU and on the GPU (Mesa's lavapipe), for every shape
// and depth; the host's pool itself is checked through the suite as a module sees it.
//
// This program also runs under ThreadSanitizer in CI (scripts/test builds it with the tsan preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_data/param_ids.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kWidth = 96, kHeight = 72;
constexpr int32_t kSpriteLayer = 2;
const int32_t kThreadCounts[] = {1, 2, 3, 8};

// Shape popup values (choice numbers as the host shows them).
enum : int { kCircle = 1, kSoftCircle, kTriangle, kSquare, kLine, kCurveLine, kArrow, kCurvedArrow, kLayer };

Image spriteImage() {
    Image image = makeImage(12, 8);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) image.at(x, y) = {x / 11.0f, 0.4f, 1.0f - y / 7.0f, 0.8f};
    return image;
}

// A busy little frame: many particles, curl turbulence, motion blur, a camera, colours.
HostPtr openBusyScene(int shape, bool withCamera) {
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.width = kWidth, comp.height = kHeight;
    comp.layers.push_back(solidLayer(1, "Emitter", kWidth, kHeight, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    setValue(*host, ParamId_EmitterLayer, 1);
    setValue(*host, ParamId_BirthRate, 400);
    setValue(*host, ParamId_Life, 2);
    setValue(*host, ParamId_Speed, 60);
    setValue(*host, ParamId_Size, shape == kCurveLine || shape == kCurvedArrow ? 12 : 4);
    setValue(*host, ParamId_Shape, shape);
    setValue(*host, ParamId_ColorMode, 4);
    setValue(*host, ParamId_HueVariation, 60);
    setValue(*host, ParamId_Opacity, 80);
    setValue(*host, ParamId_AutoOrient, 1);
    setValue(*host, ParamId_TurbulenceAmount, 40);
    setValue(*host, ParamId_MotionBlur, 1);
    setValue(*host, ParamId_ShutterAngle, 180);
    if (shape == kLayer) {
        comp.layers.push_back(stillLayer(kSpriteLayer, "Sprite", spriteImage()));
        setValue(*host, ParamId_CustomLayer, kSpriteLayer);
    }
    if (withCamera) comp.camera = twoNodeCamera({48, 36, -250}, {48, 36, 0}, 250);
    return host;
}

std::vector<uint8_t> renderAt(Host& host, int32_t threads, int32_t depth) {
    setRenderThreads(host, threads);
    const RenderResult r = render(host, {.frame = 20, .depth = depth, .readBack = false});
    EXPECT_EQ(r.err, PF_Err_NONE);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(host, &open)) << open;
    return r.raw;
}

size_t drawnPixels(const std::vector<uint8_t>& raw) {
    size_t n = 0;
    for (uint8_t b : raw) n += b != 0;
    return n;
}

struct Case {
    int shape;
    bool gpu;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* names[] = {"",     "Circle",    "SoftCircle", "Triangle",    "Square",
                                  "Line", "CurveLine", "Arrow",      "CurvedArrow", "Layer"};
    return std::string(names[info.param.shape]) + (info.param.gpu ? "OnGpu" : "OnCpu");
}

class FrameThreads : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // A fresh host sets the backend up again, so the switch holds for this test's renders only.
        if (GetParam().gpu)
            setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
        else
            unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
        unsetenv("VORLEN_D3D11_FAIL");
    }
    void TearDown() override { setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1); }
};

TEST_P(FrameThreads, EveryThreadCountGivesTheSameBytes) {
    const Case c = GetParam();
    // Lavapipe is slow: the GPU cases take the camera scene only (projection is on the CPU either way).
    for (bool withCamera : {false, true}) {
        if (c.gpu && !withCamera) continue;
        HostPtr host = openBusyScene(c.shape, withCamera);
        ASSERT_TRUE(host);
        for (int32_t depth : {8, 16, 32}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (withCamera ? ", camera" : ""));
            const std::vector<uint8_t> one = renderAt(*host, 1, depth);
            ASSERT_GT(drawnPixels(one), one.size() / 50) << "the scene draws almost nothing";
            for (int32_t threads : kThreadCounts) {
                if (threads == 1) continue;
                const std::vector<uint8_t> many = renderAt(*host, threads, depth);
                EXPECT_TRUE(many == one) << threads << " threads differ from one";
            }
        }
        const std::vector<std::string> lines = debugLines(*host);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Vorlen GPU] DirectCompute initialized\n"),
                  c.gpu ? 1 : 0)
            << "the frames were drawn on the " << (c.gpu ? "CPU" : "GPU");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FrameThreads,
                         ::testing::Values(Case{kCircle, false}, Case{kSoftCircle, false},
                                           Case{kTriangle, false}, Case{kSquare, false}, Case{kLine, false},
                                           Case{kCurveLine, false}, Case{kArrow, false},
                                           Case{kCurvedArrow, false}, Case{kLayer, false},
                                           Case{kCircle, true}, Case{kSoftCircle, true},
                                           Case{kTriangle, true}, Case{kSquare, true}, Case{kLine, true},
                                           Case{kArrow, true}),
                         caseName);

// Birth samples are read slice by slice on the host's threads. Layers whose pixels change with every
// frame make a sample taken from the wrong slice show; a late frame reaches back over more slices
// than one batch of checkouts holds (128 slices). Colour comes from the emitter, size and opacity from "Mod
// Layer".
TEST(FrameThreadsBirths, EverySliceSampledTheSameOnAnyThreadCount) {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    ASSERT_TRUE(host) << error;
    Composition& comp = composition(*host);
    comp.width = kWidth, comp.height = kHeight;
    const auto changing = [](int salt) {
        return [salt](A_long time, A_u_long) {
            Image image = makeImage(kWidth, kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const uint32_t h = static_cast<uint32_t>(time * 7919 + salt * 104729 + y * 131 + x * 31);
                    image.at(x, y) = {(h * 37 % 256) / 255.0f, (h * 11 % 256) / 255.0f,
                                      (h * 23 % 256) / 255.0f, (h * 5 % 256) / 255.0f};
                }
            return image;
        };
    };
    comp.layers.push_back(codeLayer(1, "Emitter", kWidth, kHeight, changing(1)));
    comp.layers.push_back(codeLayer(2, "Modifier", kWidth, kHeight, changing(2), true));
    comp.effectLayerId = 1;
    setValue(*host, ParamId_EmitterLayer, 1);
    setValue(*host, ParamId_BirthRate, 600);
    setValue(*host, ParamId_Life, 6);
    setValue(*host, ParamId_Threshold, 0);
    setValue(*host, ParamId_ColorMode, 2);  // from the emitter
    setValue(*host, ParamId_UseEmitterLayer, 0);
    setValue(*host, ParamId_ModLayer, 2);
    setValue(*host, ParamId_ModSize, 300);
    setValue(*host, ParamId_ModOpacity, -50);
    for (double frame : {10.0, 200.0}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<uint8_t> one;
        for (int32_t threads : kThreadCounts) {
            setRenderThreads(*host, threads);
            const RenderResult r = render(*host, {.frame = frame, .depth = 16, .readBack = false});
            ASSERT_EQ(r.err, PF_Err_NONE);
            std::string open;
            EXPECT_TRUE(ledgerBalanced(*host, &open)) << open;
            if (threads == 1) {
                one = r.raw;
                ASSERT_GT(drawnPixels(one), one.size() / 50) << "the scene draws almost nothing";
            } else {
                EXPECT_TRUE(r.raw == one) << threads << " threads differ from one";
            }
        }
    }
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
}

// A host without the suite (Premiere offers no AEGP suites) gets the same frame, drawn serially.
TEST(FrameThreadsHost, WithoutTheSuiteTheFrameIsTheSame) {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    HostPtr host = openBusyScene(kCircle, true);
    ASSERT_TRUE(host);
    const std::vector<uint8_t> lent = renderAt(*host, 3, 16);
    EXPECT_GE(ledger(*host).suitesAcquired["AEGP Iterate Suite"], 1);
    Faults faults;
    faults.missingSuites.insert("AEGP Iterate Suite");
    setFaults(*host, faults);
    resetLedger(*host);
    EXPECT_TRUE(renderAt(*host, 3, 16) == lent);
    EXPECT_EQ(ledger(*host).suitesAcquired.count("AEGP Iterate Suite"), 0u);
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
}

// The suite as a module sees it, inside a command.
template <typename Body>
void withIterateSuite(Host& host, Body body) {
    withCommandData(host, {}, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        const void* table = nullptr;
        ASSERT_EQ(in.pica_basicP->AcquireSuite(kAEGPIterateSuite, kAEGPIterateSuiteVersion1, &table),
                  kSPNoError);
        body(*static_cast<const AEGP_IterateSuite1*>(table));
        in.pica_basicP->ReleaseSuite(kAEGPIterateSuite, kAEGPIterateSuiteVersion1);
    });
}

struct Visits {
    std::mutex mutex;
    std::multiset<A_long> indices;
    std::set<A_long> threads;
    A_long failAt = -1;
};

A_Err visit(void* refcon, A_long thread, A_long i, A_long) {
    auto& v = *static_cast<Visits*>(refcon);
    std::lock_guard lock(v.mutex);
    v.indices.insert(i);
    v.threads.insert(thread);
    return i == v.failAt ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

TEST(FrameThreadsHost, PoolRunsEveryIndexOnceOnItsThreads) {
    std::string error;
    HostPtr host = openHost(test::modulePath(), HostOptions{.faults = {}, .renderThreads = 3}, &error);
    ASSERT_TRUE(host) << error;
    withIterateSuite(*host, [](const AEGP_IterateSuite1& suite) {
        A_long threads = 0;
        ASSERT_EQ(suite.AEGP_GetNumThreads(&threads), PF_Err_NONE);
        EXPECT_EQ(threads, 3);

        Visits all;
        ASSERT_EQ(suite.AEGP_IterateGeneric(1000, &all, visit), PF_Err_NONE);
        EXPECT_EQ(all.indices.size(), 1000u);
        EXPECT_EQ(std::set<A_long>(all.indices.begin(), all.indices.end()).size(), 1000u);
        for (A_long t : all.threads) EXPECT_TRUE(t >= 0 && t < 3) << t;

        Visits once;
        ASSERT_EQ(suite.AEGP_IterateGeneric(PF_Iterations_ONCE_PER_PROCESSOR, &once, visit), PF_Err_NONE);
        EXPECT_EQ(once.indices.size(), 3u);

        Visits failing;
        failing.failAt = 0;
        EXPECT_EQ(suite.AEGP_IterateGeneric(1000, &failing, visit), PF_Err_OUT_OF_MEMORY);
        EXPECT_LT(failing.indices.size(), 1000u) << "indices after the error are skipped";
    });
    EXPECT_TRUE(ledgerBalanced(*host));
}

// Renders at once (-j) share one pool; each still sees every index of its own batch, and each
// caller leaves only once its batch's helpers have (Visits lives on the caller's stack). Batches
// of two or three indices on eight threads have helpers arrive at batches already handed out all
// the time: a caller must never sleep on one that only looked in and went. A pool that loses such
// a wake-up hangs; the watchdog turns that into a failure.
TEST(FrameThreadsHost, BatchesFromSeveralCallersShareThePool) {
    struct Case {
        int32_t threads, callers, rounds;
        A_long smallest, largest;  // indices a batch
    };
    for (const Case c : {Case{2, 2, 50, 64, 64}, Case{8, 3, 50, 64, 64}, Case{8, 3, 20000, 2, 3}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.callers) + " callers, " +
                     std::to_string(c.smallest) + " indices");
        std::string error;
        HostPtr host =
            openHost(test::modulePath(), HostOptions{.faults = {}, .renderThreads = c.threads}, &error);
        ASSERT_TRUE(host) << error;
        std::atomic<int> complete{0};
        auto caller = [&] {
            withIterateSuite(*host, [&](const AEGP_IterateSuite1& suite) {
                for (int round = 0; round < c.rounds; ++round) {
                    Visits v;
                    const A_long n = c.smallest + round % (c.largest - c.smallest + 1);
                    if (suite.AEGP_IterateGeneric(n, &v, visit) == PF_Err_NONE &&
                        v.indices.size() == static_cast<size_t>(n))
                        ++complete;
                }
            });
        };
        std::vector<std::thread> callers;
        for (int t = 0; t < c.callers; ++t) callers.emplace_back(caller);
        const int all = c.rounds * c.callers;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (complete.load() < all && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (complete.load() < all) {
            ADD_FAILURE() << "a caller waited forever for its helpers (" << complete.load()
                          << " batches done)";
            std::_Exit(1);  // the stranded callers cannot be joined
        }
        for (std::thread& t : callers) t.join();
    }
}

// Frames of one instance rendered from several threads at once, as MLT calls a filter: the
// integration memo is shared by all of them and every frame is the bytes a serial render gives.
TEST(FrameThreadsHost, ConcurrentFramesOfOneInstanceMatchSerialOnes) {
    HostPtr host = openBusyScene(kCircle, false);
    ASSERT_TRUE(host);
    setRenderThreads(*host, 2);
    std::vector<std::vector<uint8_t>> serial;
    for (int f = 0; f < 8; ++f) serial.push_back(render(*host, {.frame = 30.0 + f, .readBack = false}).raw);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<uint8_t>> together(8);
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&, t] {
                // Each caller plays two frames in order; the rounds start from opposite ends.
                for (int k = 0; k < 2; ++k) {
                    const int f = round == 0 ? t * 2 + k : 7 - (t * 2 + k);
                    together[static_cast<size_t>(f)] =
                        render(*host, {.frame = 30.0 + f, .readBack = false}).raw;
                }
            });
        for (std::thread& c : callers) c.join();
        for (int f = 0; f < 8; ++f)
            EXPECT_EQ(together[static_cast<size_t>(f)], serial[static_cast<size_t>(f)]) << f;
    }
    std::string open;
    EXPECT_TRUE(ledgerBalanced(*host, &open)) << open;
}

}  // namespace
}  // namespace vorlen
