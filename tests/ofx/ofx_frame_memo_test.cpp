// The bundle's one memo of layer frames, shared by every instance: one budget for all of them, the
// least recently used frame of any instance out first, an instance's frames gone with it, and a
// kept frame's bytes the very bytes a fresh conversion gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/pages.h"
#include "host/sealed_pixels.h"
#include "ofx/frame_memo.h"

namespace vorlen::ofxtest {
namespace {

constexpr int32_t kWidth = 16, kHeight = 8;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

// A straight 8-bit image covering the frame, its bytes made from `seed`.
struct TestImage {
    std::vector<uint8_t> bytes;
    ofx::ImageView view;
    explicit TestImage(int seed) : bytes(kFrameBytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed * 71);
        view.data = bytes.data();
        view.x2 = kWidth, view.y2 = kHeight;
        view.rowBytes = kWidth * 4;
        view.depth = 8;
        view.premultiplied = false;
    }
};

std::shared_ptr<const host::SealedPixels> fetch(ofx::FrameMemo& memo, uint64_t owner, const TestImage& image,
                                                const std::string& label = {}) {
    return keptLayerWorld(memo, owner, image.view, {kWidth, kHeight, kWidth, kHeight}, label).world;
}

bool isFreshConversion(const std::shared_ptr<const host::SealedPixels>& world, const TestImage& image) {
    return std::memcmp(world->data(), ofx::layerWorld8(image.view, kWidth, kHeight).world->data(),
                       kFrameBytes) == 0;
}

bool isKept(ofx::FrameMemo& memo, const std::shared_ptr<const host::SealedPixels>& world) {
    for (const ofx::FrameMemo::Kept& k : memo.kept)
        if (k.world == world) return true;
    return false;
}

TEST(OfxFrameMemo, InstancesTogetherStayWithinOneBudgetLeastRecentlyUsedOut) {
    ofx::FrameMemo memo(3 * kFrameBytes);
    const uint64_t a = ofx::newFrameOwner(), b = ofx::newFrameOwner(), c = ofx::newFrameOwner();
    const TestImage one(1), two(2), three(3), four(4);
    const auto aOne = fetch(memo, a, one);
    const auto bTwo = fetch(memo, b, two);
    const auto cThree = fetch(memo, c, three);
    EXPECT_EQ(memo.bytes, 3 * kFrameBytes);
    // A hit: a's frame is served again, with the bytes a fresh conversion gives, and is now the newest.
    EXPECT_EQ(fetch(memo, a, one), aOne);
    EXPECT_EQ(
        std::memcmp(aOne->data(), ofx::layerWorld8(one.view, kWidth, kHeight).world->data(), kFrameBytes), 0);
    // Another instance's frame is not served for the same image: the memo keeps what each one made.
    EXPECT_NE(fetch(memo, c, one), aOne);
    EXPECT_FALSE(isKept(memo, bTwo));  // the least recently used of all went
    fetch(memo, b, four);
    EXPECT_FALSE(isKept(memo, cThree));
    EXPECT_TRUE(isKept(memo, aOne));
    EXPECT_EQ(memo.bytes, 3 * kFrameBytes);
    EXPECT_EQ(memo.kept.size(), 3u);
}

// A label the host gave before finds the frame without comparing every byte (the host promises a new
// label for changed pixels); a few rows are compared, so a host caught reusing a label for other
// pixels gets the fresh frame and, from then on, the comparison of every byte. A new label for the
// same pixels takes the kept frame once every byte is compared.
TEST(OfxFrameMemo, AHostsLabelFindsTheKeptFrameAndAReusedLabelIsCaught) {
    const std::string label = ofx::imageLabel("Source", 3, "image 7");
    struct Case {
        const char* what;
        std::string second;  // the label of the second fetch
        int changedRow;      // -1: the same pixels (rows from the bottom, as OpenFX lays them)
        bool served;         // the kept frame is served
        bool distrusted;
    };
    const Case cases[] = {
        {"the same label and pixels", label, -1, true, false},
        {"the same label, a row between the checked ones changed", label, 3, true, false},
        {"the same label, a checked row changed", label, 0, false, true},
        {"another label, the same pixels", ofx::imageLabel("Source", 3, "image 8"), -1, true, false},
        {"another label, a row between the checked ones changed", ofx::imageLabel("Source", 3, "image 8"), 3,
         false, false},
        {"the same identifier of another clip", ofx::imageLabel("Emitter", 3, "image 7"), -1, false, false},
        {"no label, a row between the checked ones changed", "", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ofx::FrameMemo memo(10 * kFrameBytes);
        const uint64_t owner = ofx::newFrameOwner();
        const TestImage one(1);
        const auto first = fetch(memo, owner, one, c.second.empty() ? std::string() : label);
        TestImage again(1);
        if (c.changedRow >= 0) again.bytes[static_cast<size_t>(c.changedRow) * kWidth * 4 + 5] ^= 0x40;
        const auto second = fetch(memo, owner, again, c.second);
        EXPECT_EQ(second == first, c.served);
        if (!c.served) {
            EXPECT_TRUE(isFreshConversion(second, again));
        }
        EXPECT_EQ(memo.distrusted.contains(owner), c.distrusted);
        if (!c.distrusted) continue;
        // Distrusted: a change the checked rows miss shows too.
        TestImage third(1);
        third.bytes[3 * kWidth * 4 + 9] ^= 0x21;
        EXPECT_TRUE(isFreshConversion(fetch(memo, owner, third, label), third));
        ofx::forgetFrames(memo, owner);
        EXPECT_FALSE(memo.distrusted.contains(owner));
    }
}

// What a render in sequence will not fetch again goes: the owner's most recently used frames stay,
// another instance's are left alone.
TEST(OfxFrameMemo, KeepingTheNewestDropsTheOwnersOthersOnly) {
    ofx::FrameMemo memo(20 * kFrameBytes);
    const uint64_t owner = ofx::newFrameOwner(), other = ofx::newFrameOwner();
    std::vector<std::shared_ptr<const host::SealedPixels>> frames;
    for (int seed = 0; seed < 5; ++seed) frames.push_back(fetch(memo, owner, TestImage(seed)));
    const auto others = fetch(memo, other, TestImage(9));
    fetch(memo, owner, TestImage(0));  // used again: the newest
    ofx::keepNewest(memo, owner, 2);
    EXPECT_TRUE(isKept(memo, frames[0]));
    EXPECT_TRUE(isKept(memo, frames[4]));
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(isKept(memo, frames[static_cast<size_t>(i)])) << i;
    EXPECT_TRUE(isKept(memo, others));
    EXPECT_EQ(memo.bytes, 3 * kFrameBytes);
}

TEST(OfxFrameMemo, ADestroyedInstancesFramesAreReleased) {
    ofx::FrameMemo memo(10 * kFrameBytes);
    const uint64_t gone = ofx::newFrameOwner(), stays = ofx::newFrameOwner();
    std::weak_ptr<const host::SealedPixels> goneOne = fetch(memo, gone, TestImage(1));
    std::weak_ptr<const host::SealedPixels> goneTwo = fetch(memo, gone, TestImage(2));
    const auto kept = fetch(memo, stays, TestImage(1));
    ofx::forgetFrames(memo, gone);
    EXPECT_TRUE(goneOne.expired());
    EXPECT_TRUE(goneTwo.expired());
    EXPECT_EQ(memo.bytes, kFrameBytes);
    EXPECT_EQ(fetch(memo, stays, TestImage(1)), kept);
}

TEST(OfxFrameMemo, BudgetIsSettableAndNoneKeepsNothing) {
    ::setenv("VORLEN_OFX_FRAME_CACHE_MB", "0.5", 1);
    EXPECT_EQ(ofx::frameMemoBudget(), size_t{1} << 19);
    ::setenv("VORLEN_OFX_FRAME_CACHE_MB", "lots", 1);
    EXPECT_LE(ofx::frameMemoBudget(), size_t{2} << 30);  // not a number: the default
    ::unsetenv("VORLEN_OFX_FRAME_CACHE_MB");
    EXPECT_LE(ofx::frameMemoBudget(), size_t{2} << 30);
    ofx::FrameMemo none(0);
    const TestImage one(1);
    EXPECT_EQ(std::memcmp(fetch(none, 1, one)->data(),
                          ofx::layerWorld8(one.view, kWidth, kHeight).world->data(), kFrameBytes),
              0);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_TRUE(none.kept.empty());
}

// A past that still grows gains a frame a render: while the budget has room for it, its size is
// asked for ahead, and the next new frame takes the pages made for it. A past that no longer grows,
// or a full budget, asks for none.
TEST(OfxFrameMemo, TheNextFrameIsAskedForOnlyWhileThePastGrowsWithinTheBudget) {
    struct Case {
        const char* name;
        size_t count, budgetFrames;
        bool asked;
    };
    const Case cases[] = {
        {"growing, room in the budget", 3, 3, true},
        {"as many kept as the next render needs", 2, 4, false},
        {"no room in the budget", 3, 2, false},
    };
    int32_t height = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A frame size of its own, so no pages released before are taken for these.
        const ofx::LayerShape shape{kWidth, ++height, kWidth, height};
        const size_t bytes = size_t{kWidth} * static_cast<size_t>(height) * 4;
        std::vector<std::vector<uint8_t>> images;
        const auto image = [&](int seed) {
            images.emplace_back(bytes);
            for (size_t i = 0; i < bytes; ++i) images.back()[i] = static_cast<uint8_t>(i * 5 + seed * 29);
            ofx::ImageView view;
            view.data = images.back().data();
            view.x2 = kWidth, view.y2 = height;
            view.rowBytes = kWidth * 4;
            view.depth = 8;
            view.premultiplied = false;
            return view;
        };
        ofx::FrameMemo memo(c.budgetFrames * bytes);
        const uint64_t owner = ofx::newFrameOwner();
        EXPECT_EQ(ofx::nextFrameBytes(memo, owner, c.count), 0u);  // nothing kept: no size to go by
        for (int seed = 0; seed < 2; ++seed) keptLayerWorld(memo, owner, image(seed), shape);
        ofx::keepNewest(memo, owner, c.count);
        const size_t next = ofx::nextFrameBytes(memo, owner, c.count);
        EXPECT_EQ(next, c.asked ? bytes : 0u);
        if (!c.asked) continue;
        host::awaitPagesAhead();
        ASSERT_EQ(host::keptPagesFor(bytes), 0u);
        host::preparePagesAhead(next, 1);
        host::awaitPagesAhead();
        EXPECT_EQ(host::keptPagesFor(bytes), host::canPopulatePages() ? 1u : 0u);
        const ofx::ImageView view = image(2);
        const auto made = keptLayerWorld(memo, owner, view, shape).world;
        EXPECT_EQ(host::keptPagesFor(bytes), 0u);
        EXPECT_EQ(std::memcmp(made->data(), ofx::layerWorld(view, shape).world->data(), bytes), 0);
    }
}

}  // namespace
}  // namespace vorlen::ofxtest
