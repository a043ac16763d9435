// The simulation through the built module and the reference host: frames rendered in any order
// look the same, and a late frame reads only the layer frames its live particles were born in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/reference_host.h"
#include "pipeline/frame_capture.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kEmitterLayer = 2, kBirthRate = 17, kLife = 18, kSpeed = 37, kTurbulenceAmount = 76,
                  kSimScale = 87;

// A bright disc that travels across the layer, so each birth slice shows a different picture.
Layer travellingDisc() {
    return codeLayer(1, "Emitter", 160, 120, [](A_long time, A_u_long scale) {
        Image image = makeImage(160, 120, {0, 0, 0, 1});
        const double t = scale ? static_cast<double>(time) / scale : 0.0;
        const double cx = 20.0 + std::fmod(t * 40.0, 120.0), cy = 60.0;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 1600.0)
                    image.at(x, y) = {1.0f, 0.8f, 0.2f, 1.0f};
        return image;
    });
}

HostPtr openScene(double birthRate, double life) {
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.durationFrames = 400;
    comp.layers.push_back(travellingDisc());
    comp.effectLayerId = 1;
    setValue(*host, kEmitterLayer, 1);
    setValue(*host, kBirthRate, birthRate);
    setValue(*host, kLife, life);
    setValue(*host, kSpeed, 40);
    setValue(*host, kTurbulenceAmount, 30);
    return host;
}

struct Frame {
    RenderResult result;
    std::vector<VorlenCapturedParticle> particles;
};

Frame renderFrame(Host& host, double frame) {
    Frame f;
    VorlenFrameCapture capture{&f.particles,
                               [](void* user, const VorlenCapturedParticle* p, int32_t count) {
                                   auto& out = *static_cast<std::vector<VorlenCapturedParticle>*>(user);
                                   out.assign(p, p + count);
                               },
                               nullptr};
    RenderRequest request{.frame = frame, .depth = 32};
    if (captureAvailable(host)) request.capture = &capture;
    f.result = render(host, request);
    EXPECT_EQ(f.result.err, PF_Err_NONE);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(host, &open)) << open;
    return f;
}

void expectSameFrame(const Frame& a, const Frame& b) {
    EXPECT_EQ(a.result.raw, b.result.raw);
    ASSERT_EQ(a.particles.size(), b.particles.size());
    for (size_t k = 0; k < a.particles.size(); ++k)
        ASSERT_EQ(std::memcmp(&a.particles[k], &b.particles[k], sizeof a.particles[k]), 0)
            << "particle " << a.particles[k].index;
}

TEST(Timeline, RenderOrderDoesNotChangeAFrame) {
    HostPtr first = openScene(60, 2), second = openScene(60, 2);
    ASSERT_TRUE(first && second);
    renderFrame(*first, 100);
    const Frame after = renderFrame(*first, 50);
    const Frame fresh = renderFrame(*second, 50);
    expectSameFrame(after, fresh);
    if (captureAvailable(*first)) {
        EXPECT_GT(fresh.particles.size(), 10u);
    }
}

TEST(Timeline, HeldSimScaleFreezesTheFrame) {
    HostPtr host = openScene(60, 5);
    ASSERT_TRUE(host);
    setKey(*host, kSimScale, 0, 1.0, Interp::Hold);
    setKey(*host, kSimScale, 30, 0.0, Interp::Hold);
    const Frame at40 = renderFrame(*host, 40);
    const Frame at80 = renderFrame(*host, 80);
    expectSameFrame(at40, at80);
}

TEST(Timeline, LateFrameReadsOnlyTheSlicesOfLiveParticles) {
    HostPtr host = openScene(60, 1);
    ASSERT_TRUE(host);
    resetLedger(*host);
    renderFrame(*host, 300);
    const LedgerCounts counts = ledger(*host);
    // "Sim Scale" has no keyframes: read once and held; the emitter only where a particle can still be
    // alive: births of the last second, 30 frames (plus the slices the window straddles), not all 302.
    EXPECT_LE(counts.checkoutsByIndex.at(kSimScale), 2);
    const int64_t emitterReads = counts.checkoutsByIndex.at(kEmitterLayer);
    EXPECT_GE(emitterReads, 30);
    EXPECT_LE(emitterReads, 33);
    EXPECT_EQ(counts.checkoutsByIndex.count(23), 0u);  // "Use Emitter Layer" is on by default
}

// "Sim Scale" is read at each frame up to its last keyframe and once after it; a frame an hour in
// costs no more host calls than one a second after the key, and its clock is the frame-by-frame sum.
TEST(Timeline, SimScaleIsReadUpToItsLastKeyframe) {
    HostPtr host = openScene(60, 1);
    ASSERT_TRUE(host);
    setKey(*host, kSimScale, 0, 1.0);
    setKey(*host, kSimScale, 40, 0.5);
    setKey(*host, kSimScale, 70, 0.8, Interp::Hold);
    for (double frame : {100.0, 108000.0}) {
        SCOPED_TRACE(frame);
        resetLedger(*host);
        renderFrame(*host, frame);
        const int64_t reads = ledger(*host).checkoutsByIndex.at(kSimScale);
        EXPECT_GE(reads, 71);
        EXPECT_LE(reads, 74);
    }
}

// Past the old 30,000-particle mark, an hour and three hours in, the emitter still emits as densely
// as early on (a few thousand live particles, so chance moves the count by a few per cent at most).
TEST(Timeline, HoursInTheEmitterStillEmits) {
    HostPtr host = openScene(3000, 2);
    ASSERT_TRUE(host);
    if (!captureAvailable(*host)) GTEST_SKIP() << "no particle capture";
    // The disc repeats its path every 90 frames: compare frames at the same point of it.
    const Frame early = renderFrame(*host, 300);
    for (double frame : {30090.0, 108030.0, 324030.0}) {  // past the old cap, an hour, three hours
        SCOPED_TRACE(frame);
        const Frame late = renderFrame(*host, frame);
        ASSERT_FALSE(late.particles.empty());
        EXPECT_NEAR(static_cast<double>(late.particles.size()), static_cast<double>(early.particles.size()),
                    0.2 * static_cast<double>(early.particles.size()));
        EXPECT_GT(late.particles.front().index, 3000 * static_cast<int32_t>(frame / 30) - 6500);
    }
}

}  // namespace
}  // namespace vorlen
