// Layers whose frames a source decodes on demand: a render decodes only the frames its live
// particles were born on, the host keeps the conversions for later renders within its budget, and
// a frame that cannot be decoded fails the render instead of passing for an empty layer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/images.h"
#include "host_fixture.h"

namespace vorlen::host::test {
namespace {

constexpr int32_t kEmitterLayer = 2;  // "Emitter Layer"
constexpr int32_t kLife = 18;         // "Life (sec)"
constexpr int64_t kPlateFrames = 600;

// Which frames a plate's source was asked to decode, and how often.
struct DecodeLog {
    std::mutex mutex;
    std::multiset<int64_t> decoded;
    int64_t failAt = -1;  // this frame's decode throws

    std::set<int64_t> distinct() {
        std::lock_guard lock(mutex);
        return {decoded.begin(), decoded.end()};
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return decoded.size();
    }
};

// The plate's frame at a time: one a composition frame, at 30 frames a second.
int64_t plateFrameAt(A_long time, A_u_long scale) {
    const double frame = scale > 0 ? std::floor(static_cast<double>(time) * 30 / scale + 1e-9) : 0;
    return static_cast<int64_t>(std::clamp<double>(frame, 0, kPlateFrames - 1));
}

// A 600-frame plate at the composition's rate whose frame n is a grey ramp of its own.
Layer plateLayer(DecodeLog& log) {
    FrameSource source;
    source.frameAt = plateFrameAt;
    source.decode = [&log](int64_t index) {
        {
            std::lock_guard lock(log.mutex);
            log.decoded.insert(index);
        }
        if (index == log.failAt) throw std::runtime_error("frame " + std::to_string(index) + " is damaged");
        Image image = makeImage(kCompWidth, kCompHeight);
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const float v = static_cast<float>((x + y + index) % 64) / 63.0f;
                image.at(x, y) = {v, 1 - v, 0.5f, 1};
            }
        return compactStill(std::move(image));
    };
    return sourceLayer(kEmitterLayer, "Plate", kCompWidth, kCompHeight, {kPlateFrames, 30},
                       std::move(source));
}

HostPtr plateHost(DecodeLog& log, double lifeSeconds) {
    HostPtr host = openTestHost();
    if (!host) return host;
    composition(*host).durationFrames = kPlateFrames;
    composition(*host).layers.push_back(plateLayer(log));
    setValue(*host, kEmitterLayer, kEmitterLayer);
    setValue(*host, kLife, lifeSeconds);
    return host;
}

RenderResult renderAt(Host& host, double frame) {
    RenderRequest request;
    request.frame = frame;
    return render(host, request);
}

// The frames a render of `frame` may read: back to the oldest birth that can still be alive
// (a life of `life` seconds at 30 frames a second, one frame either side for rounding).
bool withinLiveWindow(int64_t decoded, double frame, double lifeSeconds) {
    return decoded <= frame && decoded >= frame - lifeSeconds * 30 - 1;
}

TEST(HostFrameSource, RendersDecodeOnlyTheFramesTheirLiveParticlesWereBornOn) {
    struct Case {
        double life;
        double firstFrame;
    };
    for (const Case c : {Case{1.0, 500}, Case{3.0, 500}, Case{0.5, 20}}) {
        DecodeLog log;
        HostPtr host = plateHost(log, c.life);
        ASSERT_TRUE(host);
        ASSERT_EQ(renderAt(*host, c.firstFrame).err, PF_Err_NONE);
        for (const int64_t frame : log.distinct())
            EXPECT_TRUE(withinLiveWindow(frame, c.firstFrame, c.life))
                << "life " << c.life << ": frame " << frame;
        const size_t window = static_cast<size_t>(c.life * 30) + 2;
        EXPECT_LE(log.count(), window) << "life " << c.life;
        EXPECT_GE(log.count(), window - 3) << "life " << c.life << ": the emitter was read";
        // The next frames in order find all but their newest frame kept.
        for (int i = 1; i < 10; ++i) ASSERT_EQ(renderAt(*host, c.firstFrame + i).err, PF_Err_NONE);
        EXPECT_LE(log.count(), window + 9) << "life " << c.life;
        EXPECT_EQ(log.count(), log.distinct().size()) << "a kept frame was decoded again";
        EXPECT_LEDGER_BALANCED(*host);
    }
}

TEST(HostFrameSource, RendersAtOnceShareOneDecodeOfEachFrame) {
    DecodeLog log;
    HostPtr host = plateHost(log, 1.0);
    ASSERT_TRUE(host);
    std::atomic<int> failures{0};
    std::vector<std::thread> jobs;
    for (int j = 0; j < 4; ++j)
        jobs.emplace_back([&, j] {
            if (renderAt(*host, 500 + j).err != PF_Err_NONE) ++failures;
        });
    for (std::thread& job : jobs) job.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(log.count(), log.distinct().size());
    EXPECT_LE(log.count(), static_cast<size_t>(30 + 2 + 3));
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostFrameSource, TheBudgetBoundsWhatIsKeptNeverTheResult) {
    DecodeLog keptLog, tightLog;
    HostPtr kept = plateHost(keptLog, 1.0);
    HostPtr tight = plateHost(tightLog, 1.0);
    ASSERT_TRUE(kept && tight);
    setFrameCacheBytes(*tight, 0);  // nothing kept: every checkout decodes
    EXPECT_EQ(frameCacheBytes(*tight), 0u);
    EXPECT_EQ(frameCacheBytes(*kept), kDefaultFrameCacheBytes);
    for (double frame : {300.0, 301.0, 302.0}) {
        const RenderResult a = renderAt(*kept, frame), b = renderAt(*tight, frame);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(b.err, PF_Err_NONE);
        EXPECT_EQ(a.raw, b.raw) << "frame " << frame;
    }
    EXPECT_GT(tightLog.count(), keptLog.count());
    EXPECT_LEDGER_BALANCED(*tight);
}

TEST(HostFrameSource, AFrameThatCannotBeDecodedFailsTheRenderThatNeedsIt) {
    struct Case {
        int64_t damaged;
        double frame;
        bool fails;
    };
    for (const Case c :
         {Case{495, 500, true}, Case{500, 500, true}, Case{400, 500, false}, Case{501, 500, false}}) {
        DecodeLog log;
        log.failAt = c.damaged;
        HostPtr host = plateHost(log, 1.0);
        ASSERT_TRUE(host);
        if (c.fails) {
            EXPECT_THROW(
                {
                    try {
                        renderAt(*host, c.frame);
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(),
                                     ("frame " + std::to_string(c.damaged) + " is damaged").c_str());
                        throw;
                    }
                },
                std::runtime_error)
                << "damaged " << c.damaged;
        } else {
            EXPECT_EQ(renderAt(*host, c.frame).err, PF_Err_NONE) << "damaged " << c.damaged;
        }
        EXPECT_LEDGER_BALANCED(*host);
        // The failure is not kept: the next render asks again.
        log.failAt = -1;
        EXPECT_EQ(renderAt(*host, c.frame).err, PF_Err_NONE);
    }
}

// The pages of every frame a source decoded, watched: what is still alive once a render is over is
// what the host's frame cache holds.
struct WatchedPages {
    std::mutex mutex;
    std::vector<std::weak_ptr<const SealedPixels>> pages;

    size_t alive() {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(
            std::count_if(pages.begin(), pages.end(), [](const auto& p) { return !p.expired(); }));
    }
};

constexpr size_t kWorld8FrameBytes = size_t{kCompWidth} * kCompHeight * 4;

// A plate whose frames are decoded as 8-bit worlds (as a front end hands its frames over), so an
// 8-bit render at full size is lent their pages as they are; `shift` tells plates apart.
FrameSource world8Plate(WatchedPages& watched, int32_t shift) {
    FrameSource source;
    source.frameAt = plateFrameAt;
    source.decode = [&watched, shift](int64_t index) {
        StillPixels frame;
        frame.form = StillPixels::Form::World8;
        frame.width = kCompWidth;
        frame.height = kCompHeight;
        frame.world = std::make_shared<const SealedPixels>(kWorld8FrameBytes, [&](uint8_t* bytes) {
            for (size_t i = 0; i < kWorld8FrameBytes; i += 4) {
                const auto level =
                    static_cast<uint8_t>((i / 4 + static_cast<size_t>(index + shift)) % 64 * 4);
                bytes[i] = 255;
                bytes[i + 1] = bytes[i + 2] = bytes[i + 3] = level;
            }
        });
        std::lock_guard lock(watched.mutex);
        watched.pages.push_back(frame.world);
        return frame;
    };
    return source;
}

HostPtr world8PlateHost(FrameSource source) {
    HostPtr host = openTestHost();
    if (!host) return host;
    composition(*host).durationFrames = kPlateFrames;
    composition(*host).layers.push_back(
        sourceLayer(kEmitterLayer, "Plate", kCompWidth, kCompHeight, {kPlateFrames, 30}, std::move(source)));
    setValue(*host, kEmitterLayer, kEmitterLayer);
    setValue(*host, kLife, 1.0);
    return host;
}

TEST(HostFrameSource, KeptFramesLiveNoLongerThanTheirLayerAndWithinTheBudget) {
    struct Case {
        const char* what;
        uint64_t budgetFrames;  // 0: the default budget
        bool layerReplaced;     // by another plate, whose frames later renders read
        size_t aliveAtMost;
    };
    for (const Case c : {Case{"frames of a layer that is gone", 0, true, 0},
                         Case{"lent frames over the budget", 4, false, 4}}) {
        WatchedPages first, second;
        HostPtr host = world8PlateHost(world8Plate(first, 0));
        ASSERT_TRUE(host);
        if (c.budgetFrames > 0) setFrameCacheBytes(*host, c.budgetFrames * kWorld8FrameBytes);
        ASSERT_EQ(renderAt(*host, 100).err, PF_Err_NONE) << c.what;
        ASSERT_GT(first.pages.size(), 20u) << c.what << ": the render read the plate";
        if (c.layerReplaced) {
            composition(*host).layers.back() = sourceLayer(kEmitterLayer, "Plate", kCompWidth, kCompHeight,
                                                           {kPlateFrames, 30}, world8Plate(second, 0));
            for (double frame : {200.0, 300.0}) ASSERT_EQ(renderAt(*host, frame).err, PF_Err_NONE) << c.what;
            EXPECT_GT(second.alive(), 20u) << c.what << ": the new plate's frames are kept";
        }
        EXPECT_LE(first.alive(), c.aliveAtMost) << c.what;
        EXPECT_LEDGER_BALANCED(*host);
    }
}

// A source made where a gone one was (the same address, as an allocator may hand out) is a new
// layer: its renders show its own frames, never the conversions kept for the other.
TEST(HostFrameSource, ASourceAtAGoneSourcesAddressIsServedItsOwnFrames) {
    alignas(FrameSource) unsigned char place[sizeof(FrameSource)];
    const auto sourceAt = [&](FrameSource source) {
        return std::shared_ptr<const FrameSource>(new (place) FrameSource(std::move(source)),
                                                  [](const FrameSource* gone) { gone->~FrameSource(); });
    };
    WatchedPages old, fresh, reference;
    HostPtr host = world8PlateHost(world8Plate(old, 0));
    HostPtr expected = world8PlateHost(world8Plate(reference, 7));
    ASSERT_TRUE(host && expected);
    Layer& plate = composition(*host).layers.back();
    plate.source = sourceAt(world8Plate(old, 0));
    const RenderResult before = renderAt(*host, 100);
    ASSERT_EQ(before.err, PF_Err_NONE);
    plate.source.reset();
    plate.source = sourceAt(world8Plate(fresh, 7));
    ASSERT_EQ(plate.source.get(), static_cast<const void*>(place));
    const RenderResult a = renderAt(*host, 100), b = renderAt(*expected, 100);
    ASSERT_EQ(a.err, PF_Err_NONE);
    ASSERT_EQ(b.err, PF_Err_NONE);
    EXPECT_EQ(a.raw, b.raw);
    EXPECT_NE(before.raw, b.raw) << "the two plates render alike: the test tells nothing";
    EXPECT_GT(fresh.pages.size(), 20u) << "the new source's frames were decoded";
    EXPECT_LEDGER_BALANCED(*host);
}

}  // namespace
}  // namespace vorlen::host::test
