// The OBS filter's render thread without libobs: the newest frame wins, a submission never waits
// for a render, a skipped frame still goes into the emitter's past (so a rendered frame is the one
// a render of every frame gives), failures finish as frames without pixels, and stopping lets the
// running render finish and drops the waiting one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/param_table.h"
#include "obs/filter.h"
#include "obs/live_renderer.h"
#include "support/module_path.h"

namespace vorlen::test {
namespace {

using namespace std::chrono_literals;

// A door a render waits at until the test opens it. A wait that runs out (a submission that
// waited for the render, say) opens it by itself and says so, so a fault fails instead of hanging.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, 60s, [&] { return open_; })) timedOut_ = true;
    }
    void waitReached() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [&] { return reached_; })) timedOut_ = true;
    }
    bool timedOut() {
        std::lock_guard lock(mutex_);
        return timedOut_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, reached_ = false, timedOut_ = false;
};

// Frame `key` of a one-pixel source.
obs::LiveJob onePixelJob(uint64_t key) {
    obs::LiveJob j;
    j.key = key;
    j.frame = static_cast<int64_t>(key);
    auto input = std::make_shared<hostkit::Rgba8Frame>();
    input->width = input->height = 1;
    input->levels.assign(4, 0);
    j.input = input;
    return j;
}

// A renderer whose render of key 1 waits at the gate, and which logs what it renders and keeps.
class ObsLiveRenderer : public testing::Test {
  protected:
    void SetUp() override { start(); }

    // A new renderer and gate; `failKey3`, when set, is the render of key 3.
    void start(std::function<bool(const obs::LiveJob&)> failKey3 = nullptr, bool keepThrows = false) {
        renderer.reset();
        gate = std::make_unique<Gate>();
        {
            std::lock_guard lock(logMutex);
            events.clear();
        }
        renderer = std::make_unique<obs::LiveRenderer>(
            [this, failKey3](const obs::LiveJob& job, std::vector<uint8_t>& out) {
                if (job.key == 1) gate->pass();
                log("render " + std::to_string(job.key));
                if (job.key == 3 && failKey3) return failKey3(job);
                out.assign(4, static_cast<uint8_t>(job.key));
                return true;
            },
            [this, keepThrows](const obs::LiveJob& job) {
                log("keep " + std::to_string(job.key) + (job.restart ? " (restart)" : ""));
                if (keepThrows) throw std::runtime_error("keep");
            });
    }

    static obs::LiveJob job(uint64_t key) { return onePixelJob(key); }

    void log(const std::string& line) {
        std::lock_guard lock(logMutex);
        events.push_back(line);
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex);
        return events;
    }

    std::unique_ptr<Gate> gate;
    std::mutex logMutex;
    std::vector<std::string> events;
    std::unique_ptr<obs::LiveRenderer> renderer;  // last: stopped before the rest goes
};

// Frames handed over while one renders: only the newest waits; the ones it replaced are kept, in
// order, before it renders. Handing over and asking never wait for the running render.
TEST_F(ObsLiveRenderer, NewestWinsAndSkippedFramesAreKeptInOrder) {
    EXPECT_EQ(renderer->newest(), nullptr);
    bool startsAtOnce = false;
    const uint64_t first = renderer->submit(job(1), &startsAtOnce);
    EXPECT_TRUE(startsAtOnce);
    gate->waitReached();
    std::vector<uint64_t> serials;
    for (uint64_t key = 2; key <= 4; ++key) {
        serials.push_back(renderer->submit(job(key), &startsAtOnce));
        EXPECT_FALSE(startsAtOnce) << "frame " << key << " waits behind frame 1";
    }
    EXPECT_FALSE(renderer->waitFor(first, 1ms)) << "the first render is still at the gate";
    EXPECT_EQ(renderer->newest(), nullptr) << "nothing has finished";
    gate->open();
    ASSERT_TRUE(renderer->waitFor(serials.back(), 60s));
    EXPECT_FALSE(gate->timedOut()) << "a submission waited for the running render";

    EXPECT_EQ(logged(), (std::vector<std::string>{"render 1", "keep 2", "keep 3", "render 4"}));
    const std::shared_ptr<const obs::LiveFrame> newest = renderer->newest();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->key, 4u);
    EXPECT_EQ(newest->serial, serials.back());
    EXPECT_TRUE(newest->ok);
    EXPECT_EQ(newest->pixels, std::vector<uint8_t>(4, 4));
    const obs::LiveCounts counts = renderer->counts();
    EXPECT_EQ(counts.submitted, 4u);
    EXPECT_EQ(counts.rendered, 2u);
    EXPECT_EQ(counts.skipped, 2u);
    EXPECT_EQ(counts.failed, 0u);
}

// Skipped frames wait to be kept within a cap in bytes: beyond it the oldest are dropped, and a
// restart of the clock one of them carried moves on to the next one kept.
TEST_F(ObsLiveRenderer, SkippedFramesBeyondTheCapAreDroppedOldestFirst) {
    renderer->setWaitingCap(2 * 4);  // two frames of one pixel
    renderer->submit(job(1));
    gate->waitReached();
    uint64_t last = 0;
    for (uint64_t key = 2; key <= 6; ++key) {
        obs::LiveJob j = job(key);
        j.restart = key == 3;
        last = renderer->submit(std::move(j));
    }
    gate->open();
    ASSERT_TRUE(renderer->waitFor(last, 60s));
    EXPECT_EQ(logged(), (std::vector<std::string>{"render 1", "keep 4 (restart)", "keep 5", "render 6"}));
    EXPECT_EQ(renderer->counts().skipped, 4u);
    EXPECT_EQ(renderer->counts().unkept, 2u);
}

// A render that fails or throws finishes as a frame without pixels (the filter passes its source
// through), and the worker goes on with the next frame; a keep that throws stops nothing.
TEST_F(ObsLiveRenderer, FailuresFinishWithoutPixelsAndTheWorkerGoesOn) {
    struct Case {
        const char* what;
        std::function<bool(const obs::LiveJob&)> renderKey3;
        bool keepThrows;
    };
    const std::vector<Case> cases = {
        {"render returns false", [](const obs::LiveJob&) { return false; }, false},
        {"render throws", [](const obs::LiveJob&) -> bool { throw std::runtime_error("render"); }, false},
        {"render throws a non-exception", [](const obs::LiveJob&) -> bool { throw 7; }, false},
        {"keep throws", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.renderKey3, c.keepThrows);
        // Frame 2 waits behind frame 1 and is replaced by frame 3: kept, not rendered.
        renderer->submit(job(1));
        gate->waitReached();
        renderer->submit(job(2));
        const uint64_t third = renderer->submit(job(3));
        gate->open();
        ASSERT_TRUE(renderer->waitFor(third, 60s));
        const std::shared_ptr<const obs::LiveFrame> shown = renderer->newest();
        EXPECT_EQ(shown->key, 3u);
        const bool fails = c.renderKey3 != nullptr;
        EXPECT_EQ(shown->ok, !fails);
        EXPECT_EQ(shown->pixels.empty(), fails);
        EXPECT_EQ(renderer->counts().failed, fails ? 1u : 0u);
        EXPECT_EQ(logged(), (std::vector<std::string>{"render 1", "keep 2", "render 3"}));
        ASSERT_TRUE(renderer->waitFor(renderer->submit(job(4)), 60s));
        EXPECT_TRUE(renderer->newest()->ok);
    }
}

// A frame's pixels serve a later render once nothing holds the frame (neither the newest slot nor
// a drawing that showed it): no frame-sized buffer per render, and a frame still held is never
// written.
TEST(ObsLiveRendererPixels, AFrameNoLongerHeldLendsItsPixelsToTheNextRender) {
    std::mutex mutex;
    std::vector<const uint8_t*> handed;  // the buffer each render was handed, null when none
    obs::LiveRenderer renderer(
        [&](const obs::LiveJob& job, std::vector<uint8_t>& out) {
            {
                std::lock_guard lock(mutex);
                handed.push_back(out.capacity() > 0 ? out.data() : nullptr);
            }
            out.assign(4096, static_cast<uint8_t>(job.key));
            return true;
        },
        [](const obs::LiveJob&) {});
    auto render = [&](uint64_t key) {
        EXPECT_TRUE(renderer.waitFor(renderer.submit(onePixelJob(key)), 60s));
        return renderer.newest();
    };
    std::shared_ptr<const obs::LiveFrame> first = render(1);
    const uint8_t* firstPixels = first->pixels.data();
    const std::shared_ptr<const obs::LiveFrame> second = render(2);  // the first is still held here
    first.reset();                                                   // and now by nothing
    render(3);
    render(4);  // the second, still held, is not lent; the third is still the newest until now
    EXPECT_EQ(second->pixels, std::vector<uint8_t>(4096, 2));
    std::lock_guard lock(mutex);
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed[0], nullptr);
    EXPECT_EQ(handed[1], nullptr);
    EXPECT_EQ(handed[2], firstPixels);
    EXPECT_EQ(handed[3], nullptr);
}

// Stopping (as the filter is destroyed) while a frame renders lets that render finish and drops
// the frame waiting behind it; the renderer is then destroyed without a wait.
TEST_F(ObsLiveRenderer, StopWhileARenderRunsFinishesItAndDropsTheWaitingFrame) {
    renderer->submit(job(1));
    gate->waitReached();
    const uint64_t waiting = renderer->submit(job(2));
    std::thread stopper([&] { renderer->stop(); });
    // Returns once stop has begun (never because frame 2 finished: the worker is at the gate).
    EXPECT_FALSE(renderer->waitFor(waiting, 60s));
    gate->open();
    stopper.join();
    EXPECT_EQ(logged(), std::vector<std::string>{"render 1"});
    EXPECT_EQ(renderer->counts().rendered, 1u);
    EXPECT_FALSE(gate->timedOut());
    renderer.reset();
}

// The filter's render thread on the effect: a moving square emits (particles born where it is
// bright), frames 1 to 8 are handed over while frame 0 renders, so only frame 9 renders after it.
// Frame 9 is exactly the frame rendering all ten in turn gives, as the skipped frames were kept;
// rendering frame 9 straight after frame 0, without them, gives another picture.
TEST(ObsLiveRendererEffect, RenderedFrameAfterSkippedOnesIsTheFrameOfEveryFrameRendered) {
    constexpr int32_t width = 64, height = 48;
    constexpr double fps = 30;
    auto square = [](int n) {
        auto frame = std::make_shared<hostkit::Rgba8Frame>();
        frame->form = host::StillPixels::Form::Levels8;
        frame->width = width;
        frame->height = height;
        frame->levels.assign(static_cast<size_t>(width) * height * 4, 0);
        for (int y = 16; y < 28; ++y)
            for (int x = 4 + 5 * n; x < 16 + 5 * n && x < width; ++x)
                for (int c = 0; c < 4; ++c) frame->levels[(static_cast<size_t>(y) * width + x) * 4 + c] = 255;
        return frame;
    };
    auto makeFilter = [] {
        std::string error;
        std::unique_ptr<obs::Filter> filter = obs::makeFilter(
            modulePath(), [](const std::string&) {}, &error);
        EXPECT_TRUE(filter) << error;
        obs::FilterValues values;
        for (const auto& p : hostkit::pluginParams()) values.values.push_back(p.defaultValue);
        values.settings =
            R"json({"Birth Rate": 3000, "Life (sec)": 2, "Particle/Speed": 20, "Shape": "Square"})json";
        obs::setValues(*filter, values);
        return filter;
    };

    std::unique_ptr<obs::Filter> every = makeFilter();
    ASSERT_TRUE(every);
    std::vector<uint8_t> reference;
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(obs::renderFrame(*every, n, fps, square(n), nullptr, reference).ok);

    std::unique_ptr<obs::Filter> live = makeFilter();
    ASSERT_TRUE(live);
    Gate gate;
    obs::LiveRenderer renderer(
        [&](const obs::LiveJob& job, std::vector<uint8_t>& out) {
            if (job.frame == 0) gate.pass();
            return obs::renderFrame(*live, job.frame, job.fps, job.input, job.emitter, out).ok;
        },
        [&](const obs::LiveJob& job) { obs::keepFrame(*live, job.frame, job.fps, job.input, job.emitter); });
    auto job = [&](int n) {
        obs::LiveJob j;
        j.key = static_cast<uint64_t>(n) + 1;
        j.frame = n;
        j.fps = fps;
        j.input = square(n);
        return j;
    };
    renderer.submit(job(0));
    gate.waitReached();
    uint64_t last = 0;
    for (int n = 1; n < 10; ++n) last = renderer.submit(job(n));
    gate.open();
    ASSERT_TRUE(renderer.waitFor(last, 60s));
    EXPECT_EQ(renderer.counts().rendered, 2u);
    EXPECT_EQ(renderer.counts().skipped, 8u);
    const std::shared_ptr<const obs::LiveFrame> shown = renderer.newest();
    ASSERT_TRUE(shown && shown->ok);
    EXPECT_EQ(shown->frame, 9);
    EXPECT_TRUE(shown->pixels == reference)
        << "frame 9 after skipped frames differs from frame 9 of every frame";

    std::unique_ptr<obs::Filter> without = makeFilter();
    ASSERT_TRUE(without);
    std::vector<uint8_t> gap;
    ASSERT_TRUE(obs::renderFrame(*without, 0, fps, square(0), nullptr, gap).ok);
    ASSERT_TRUE(obs::renderFrame(*without, 9, fps, square(9), nullptr, gap).ok);
    EXPECT_FALSE(gap == reference)
        << "the skipped frames' emitter makes no difference: the check shows nothing";
}

// A source at rest (a still image read back at every tick) hands over equal frames as new
// objects: they are kept as the first, so the host converts it once, and the picture is the same.
TEST(ObsFilterKeptFrames, EqualFramesAreKeptAsOne) {
    auto frame = [](uint8_t level) {
        auto f = std::make_shared<hostkit::Rgba8Frame>();
        f->form = host::StillPixels::Form::Levels8;
        f->width = 16;
        f->height = 8;
        f->levels.assign(16 * 8 * 4, level);
        return f;
    };
    std::string error;
    std::unique_ptr<obs::Filter> filter = obs::makeFilter(
        modulePath(), [](const std::string&) {}, &error);
    ASSERT_TRUE(filter) << error;
    std::vector<uint8_t> shared, apart;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(obs::renderFrame(*filter, n, 30, frame(200), nullptr, shared).ok);
    obs::keepFrame(*filter, 3, 30, frame(100), nullptr);
    const auto& kept = filter->history->frames;
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.at(1), kept.at(0));
    EXPECT_EQ(kept.at(2), kept.at(0));
    EXPECT_NE(kept.at(3), kept.at(0)) << "a changed frame is its own";

    std::unique_ptr<obs::Filter> one = obs::makeFilter(
        modulePath(), [](const std::string&) {}, &error);
    ASSERT_TRUE(one) << error;
    const auto still = frame(200);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(obs::renderFrame(*one, n, 30, still, nullptr, apart).ok);
    EXPECT_TRUE(shared == apart);
}

}  // namespace
}  // namespace vorlen::test
