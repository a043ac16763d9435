// Layer sprites through the reference host: which custom-layer frame each particle
// shows, how many frames are checked out, and that every one is checked back in.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frame_data/param_ids.h"
#include "host/reference_host.h"
#include "pipeline/frame_capture.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kWidth = 96, kHeight = 72;
constexpr int32_t kSpriteLayer = 2;
constexpr double kShapeLayer = 9;                                   // "Shape" popup
constexpr double kPlayOnce = 2, kRandomStill = 5, kRandomLoop = 7;  // "Time Type" popup

struct Sprite {
    int32_t frame;
    double birthTime;
};

void collectSprites(void* user, const VorlenCapturedDrawItem* items, int32_t count) {
    auto& out = *static_cast<std::vector<Sprite>*>(user);
    for (int32_t i = 0; i < count; ++i) out.push_back({items[i].spriteFrame, items[i].birthTime});
}

class CustomLayerThroughHost : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        host_ = openHost(test::modulePath(), {}, &error);
        ASSERT_TRUE(host_) << error;
        ASSERT_TRUE(captureAvailable(*host_));
        Composition& comp = composition(*host_);
        comp.width = kWidth, comp.height = kHeight;
        comp.durationFrames = 600;  // 20 s: longer than any custom layer below
        comp.layers.push_back(solidLayer(1, "Emitter", kWidth, kHeight, {1, 1, 1, 1}));
        comp.effectLayerId = 1;
        setValue(*host_, ParamId_EmitterLayer, 1);
        setValue(*host_, ParamId_Shape, kShapeLayer);
        setValue(*host_, ParamId_CustomLayer, kSpriteLayer);
        setValue(*host_, ParamId_Life, 10);
        setValue(*host_, ParamId_Speed, 20);
    }

    // A 16 x 12 custom layer lasting `duration` whose pixels are made on request; it
    // remembers the layer times it was asked for.
    void addSpriteLayer(A_Time duration) {
        Layer layer = codeLayer(kSpriteLayer, "Sprite", 16, 12, [this](A_long time, A_u_long) {
            std::lock_guard lock(timesMutex_);
            requestedTimes_.insert(time);
            return makeImage(16, 12, {1, 0.5f, 0.25f, 1});
        });
        layer.duration = duration;
        composition(*host_).layers.push_back(layer);
    }

    std::vector<Sprite> renderSprites(double frame, RenderResult* result = nullptr) {
        std::vector<Sprite> sprites;
        VorlenFrameCapture capture{&sprites, nullptr, collectSprites};
        resetLedger(*host_);
        requestedTimes_.clear();
        RenderResult r = render(*host_, {.frame = frame, .depth = 8, .capture = &capture});
        EXPECT_EQ(r.err, PF_Err_NONE);
        std::string open;
        EXPECT_TRUE(ledgerBalanced(*host_, &open)) << open;  // every sprite frame checked in
        if (result) *result = std::move(r);
        // The host also fills the render's own parameter array with the layer at the frame's time.
        requestedTimes_.erase(static_cast<A_long>(frame * composition(*host_).timeStep));
        return sprites;
    }

    int64_t spriteCheckouts() const {
        const LedgerCounts counts = ledger(*host_);
        const auto found = counts.checkoutsByIndex.find(ParamId_CustomLayer);
        return found == counts.checkoutsByIndex.end() ? 0 : found->second;
    }

    HostPtr host_;
    std::mutex timesMutex_;
    std::set<A_long> requestedTimes_;
};

TEST_F(CustomLayerThroughHost, PlayOnceEndsWithTheLayersOwnDuration) {
    addSpriteLayer(A_Time{2, 1});  // 2 s = 60 ticks, much shorter than the 20 s effect layer
    setValue(*host_, ParamId_TimeType, kPlayOnce);
    setValue(*host_, ParamId_BirthRate, 20);
    const double frame = 90;  // 3 s: particles up to 3 s old
    RenderResult result;
    const std::vector<Sprite> sprites = renderSprites(frame, &result);
    ASSERT_GT(sprites.size(), 40u);
    int shown = 0, hidden = 0;
    for (const Sprite& s : sprites) {
        const double ticks = 30.0 * (3.0 - s.birthTime);
        if (std::fabs(ticks - 60.0) < 0.5) continue;  // too close to the end to call
        if (ticks < 60.0) {
            EXPECT_GE(s.frame, 0) << "age " << ticks << " ticks";
            ++shown;
        } else {
            EXPECT_EQ(s.frame, -1) << "age " << ticks << " ticks";
            ++hidden;
        }
    }
    EXPECT_GT(shown, 0);
    EXPECT_GT(hidden, 0);
    for (A_long t : requestedTimes_) EXPECT_LT(t, 60);
    EXPECT_GT(spriteCheckouts(), 0);

    // The shown sprites are drawn: the frame is not empty.
    float alpha = 0;
    for (const Rgba& px : result.image.pixels) alpha += px.a;
    EXPECT_GT(alpha, 1.0f);
}

TEST_F(CustomLayerThroughHost, LoopsStayInsideTheLayer) {
    addSpriteLayer(A_Time{1, 1});
    setValue(*host_, ParamId_TimeType, kRandomLoop);
    setValue(*host_, ParamId_BirthRate, 30);
    const std::vector<Sprite> sprites = renderSprites(150);
    ASSERT_FALSE(sprites.empty());
    for (const Sprite& s : sprites) EXPECT_GE(s.frame, 0);
    ASSERT_FALSE(requestedTimes_.empty());
    for (A_long t : requestedTimes_) {
        EXPECT_GE(t, 0);
        EXPECT_LT(t, 30);
    }
}

TEST_F(CustomLayerThroughHost, BeyondTwoHundredTimesCachedFramesAreReused) {
    addSpriteLayer(A_Time{1000, 1});  // 30000 ticks: random still frames are almost all distinct
    setValue(*host_, ParamId_TimeType, kRandomStill);
    setValue(*host_, ParamId_BirthRate, 400);
    const std::vector<Sprite> sprites = renderSprites(30);
    ASSERT_GT(sprites.size(), 300u);
    EXPECT_EQ(spriteCheckouts(), 200);
    for (const Sprite& s : sprites) {
        EXPECT_GE(s.frame, 0);
        EXPECT_LT(s.frame, 200);
    }
}

TEST_F(CustomLayerThroughHost, FailedCheckoutsDrawNothingAndLeakNothing) {
    addSpriteLayer(A_Time{2, 1});
    setValue(*host_, ParamId_BirthRate, 20);
    Faults faults;
    faults.failCheckoutIndices = {ParamId_CustomLayer};
    setFaults(*host_, faults);
    RenderResult result;
    const std::vector<Sprite> sprites = renderSprites(30, &result);
    ASSERT_FALSE(sprites.empty());
    for (const Sprite& s : sprites) EXPECT_EQ(s.frame, -1);
    for (const Rgba& px : result.image.pixels) ASSERT_EQ(px.a, 0.0f);
}

}  // namespace
}  // namespace vorlen
