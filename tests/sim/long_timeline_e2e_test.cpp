// Frames far into a timeline through the built module and the reference host: up to the
// 10,000,000-frame limit particles are born on the emitter, their count holds and their births are
// spread as at frame 300; frames where float seconds are still exact keep the bytes they always had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_data/param_ids.h"
#include "host/reference_host.h"
#include "pipeline/frame_capture.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kWidth = 160, kHeight = 90;
constexpr double kDiscX = 80.0, kDiscY = 45.0, kDiscRadius = 20.0;

// A white disc on black: only its pixels emit (and the edge pixels bilinear sampling reaches).
Image disc() {
    Image image = makeImage(kWidth, kHeight, {0, 0, 0, 1});
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if ((x + 0.5 - kDiscX) * (x + 0.5 - kDiscX) + (y + 0.5 - kDiscY) * (y + 0.5 - kDiscY) <
                kDiscRadius * kDiscRadius)
                image.at(x, y) = {1, 1, 1, 1};
    return image;
}

struct Look {
    double birthRate;
    A_u_long timeScale = 30;  // ticks per second, one tick a frame
    double turbulence = 0;    // "Amount"
};

HostPtr openDisc(const Look& look) {
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.width = kWidth;
    comp.height = kHeight;
    comp.timeScale = look.timeScale;
    comp.durationFrames = 10'000'001;
    comp.layers.push_back(stillLayer(1, "Disc", disc()));
    comp.effectLayerId = 1;
    setValue(*host, ParamId_EmitterLayer, 1);
    setValue(*host, ParamId_BirthRate, look.birthRate);
    setValue(*host, ParamId_Life, 1);
    setValue(*host, ParamId_Speed, look.turbulence > 0 ? 40 : 0);
    setValue(*host, ParamId_TurbulenceAmount, look.turbulence);
    return host;
}

std::vector<VorlenCapturedParticle> particlesAt(Host& host, double frame) {
    std::vector<VorlenCapturedParticle> particles;
    VorlenFrameCapture capture{&particles,
                               [](void* user, const VorlenCapturedParticle* p, int32_t count) {
                                   static_cast<std::vector<VorlenCapturedParticle>*>(user)->assign(p,
                                                                                                   p + count);
                               },
                               nullptr};
    EXPECT_EQ(render(host, {.frame = frame, .depth = 8, .capture = &capture}).err, PF_Err_NONE);
    return particles;
}

// Frames up to the limit, at two birth rates: 2000 a second (the float clock lost it from about 2.3 h
// on) and 9999 (from 17 minutes on, and past 2^31 indices after 60 hours).
TEST(LongTimeline, LateFramesLookLikeFrame300) {
    if (!captureAvailable(*openDisc({2000}))) GTEST_SKIP() << "the module has no capture export";
    for (double rate : {2000.0, 9999.0}) {
        HostPtr host = openDisc({rate});
        ASSERT_TRUE(host);
        const size_t early = particlesAt(*host, 300).size();
        ASSERT_GT(early, 100u);
        for (double frame : {300.0, 60'000.0, 432'000.0, 648'000.0, 9'999'990.0, 10'000'000.0}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", frame " + std::to_string(frame));
            const std::vector<VorlenCapturedParticle> particles = particlesAt(*host, frame);
            // Chance moves the count by a few per cent; a float clock gave five times as many.
            EXPECT_GT(particles.size(), early * 7 / 10);
            EXPECT_LT(particles.size(), early * 13 / 10);
            const double now = frame / 30.0;
            std::vector<double> births;
            for (const VorlenCapturedParticle& q : particles) {
                const double dx = q.x - kDiscX, dy = q.y - kDiscY;
                ASSERT_LE(std::sqrt(dx * dx + dy * dy), kDiscRadius + 2.0) << "particle " << q.index;
                // Each birth at its own index's time (to the float's rounding where float time is
                // exact), within the last second of life.
                const double own = static_cast<double>(q.index) / rate;
                ASSERT_NEAR(q.birthTime, own, std::max(1e-6, own * 0x1p-24)) << "particle " << q.index;
                ASSERT_LE(q.birthTime, now + 1e-6);
                ASSERT_GE(q.birthTime, now - 1.0 - 1e-6);
                births.push_back(q.birthTime);
            }
            std::sort(births.begin(), births.end());
            // Spread evenly: no two share a time, and no gap is far beyond what the disc's acceptance
            // leaves (a float clock bunched them into 1/32 s bursts).
            EXPECT_EQ(std::adjacent_find(births.begin(), births.end()), births.end());
            for (size_t k = 1; k < births.size(); ++k) ASSERT_LT(births[k] - births[k - 1], 0.05);
        }
    }
}

// FNV-1a of the frame's bytes.
uint64_t digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Where float seconds are exact (below 8192 s at 30 fps and up to 2047 births a second, 4096 s at
// 60 fps, 1024 s at 9999 a second) a frame is the bytes the float clock always gave: the digests
// are of frames rendered before long timelines changed the arithmetic.
TEST(LongTimeline, FramesWhereFloatTimeIsExactKeepTheirBytes) {
    struct Case {
        Look look;
        double frame;
        uint64_t digest;
    };
    const Case cases[] = {
        {{2000}, 300, 16267227322857688810ull},
        {{2000}, 108'000, 14993462047974312923ull},
        {{2000}, 245'759, 14219459844636548533ull},
        {{500, 30, 60}, 245'759, 13582605805646427839ull},
        {{500, 60, 60}, 245'759, 13249139650540430535ull},
        {{9999}, 30'719, 14507323482956093939ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.look.birthRate) + " at " + std::to_string(c.look.timeScale) +
                     " fps, frame " + std::to_string(c.frame));
        HostPtr host = openDisc(c.look);
        ASSERT_TRUE(host);
        const RenderResult r = render(*host, {.frame = c.frame, .depth = 16});
        ASSERT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(digest(r.raw), c.digest);
    }
}

}  // namespace
}  // namespace vorlen
