// Compositing the module's output over the incoming frame: the fast path (transparent and opaque
// pixels taken as they are, unit levels from a table, inline rounding) against the plain formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/pages.h"
#include "host/sealed_pixels.h"
#include "hostkit/frame_history.h"
#include "hostkit/pixels.h"

namespace vorlen::hostkit {
namespace {

TEST(Compositing, MatchesThePlainFormulaForEveryPairOfAlphas) {
    const uint8_t colours[] = {0, 1, 2, 77, 127, 128, 200, 253, 254, 255};
    constexpr int kPerRow = 256;
    std::vector<uint8_t> top(kPerRow * 4), under(kPerRow * 4), underArgb(kPerRow * 4), out(kPerRow * 4),
        outWorld(kPerRow * 4);
    for (int topAlpha = 0; topAlpha < 256; ++topAlpha)
        for (uint8_t t : colours)
            for (uint8_t b : colours) {
                for (int underAlpha = 0; underAlpha < kPerRow; ++underAlpha) {
                    uint8_t* argb = &top[static_cast<size_t>(underAlpha) * 4];
                    argb[0] = static_cast<uint8_t>(topAlpha), argb[1] = t, argb[2] = b, argb[3] = t ^ b;
                    uint8_t* rgba = &under[static_cast<size_t>(underAlpha) * 4];
                    rgba[0] = b, rgba[1] = t, rgba[2] = static_cast<uint8_t>(255 - b);
                    rgba[3] = static_cast<uint8_t>(underAlpha);
                }
                host::rgbaRowToArgb(under.data(), underArgb.data(), kPerRow);
                compositeOver(top.data(), under.data(), out.data(), kPerRow);
                compositeOverWorld(top.data(), underArgb.data(), outWorld.data(), kPerRow);
                for (int i = 0; i < kPerRow; ++i) {
                    const uint8_t* argb = &top[static_cast<size_t>(i) * 4];
                    const uint8_t straight[4] = {argb[1], argb[2], argb[3], argb[0]};
                    const std::array<uint8_t, 4> expected =
                        overPlain(straight, &under[static_cast<size_t>(i) * 4]);
                    const uint8_t* got = &out[static_cast<size_t>(i) * 4];
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got))
                        << "top alpha " << topAlpha << ", under alpha " << i << ", colours " << int(t) << ", "
                        << int(b);
                    ASSERT_EQ(0, std::memcmp(expected.data(), &outWorld[static_cast<size_t>(i) * 4], 4))
                        << "over the world's order: top alpha " << topAlpha << ", under alpha " << i;
                }
            }
}

// The composite in blocks of pixels: rows of every length around a block's edges, the top's alphas
// laid out so that blocks are all transparent, all opaque, or mixed (one odd pixel at every place
// in a block), over inputs given as RGBA and as the world's ARGB; each pixel must be overPlain's.
TEST(Compositing, BlocksOfEveryMixMatchThePlainFormula) {
    struct Pattern {
        const char* name;
        uint8_t (*alpha)(int32_t x, int32_t odd);
    };
    const Pattern patterns[] = {
        {"transparent", [](int32_t, int32_t) -> uint8_t { return 0; }},
        {"opaque", [](int32_t, int32_t) -> uint8_t { return 255; }},
        {"transparent, one opaque", [](int32_t x, int32_t odd) -> uint8_t { return x == odd ? 255 : 0; }},
        {"opaque, one transparent", [](int32_t x, int32_t odd) -> uint8_t { return x == odd ? 0 : 255; }},
        {"transparent, one partial", [](int32_t x, int32_t odd) -> uint8_t { return x == odd ? 128 : 0; }},
        {"every alpha", [](int32_t x, int32_t odd) -> uint8_t { return static_cast<uint8_t>(x * 37 + odd); }},
    };
    for (const Pattern& pattern : patterns)
        for (int32_t count : {1, 3, 15, 16, 17, 31, 32, 33, 47, 256})
            for (int32_t odd : {0, 1, 7, 15, 16, 30}) {
                SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(count) +
                             " pixels, odd one at " + std::to_string(odd));
                std::vector<uint8_t> top(static_cast<size_t>(count) * 4), under(top.size()),
                    underArgb(top.size()), out(top.size()), outWorld(top.size());
                for (int32_t x = 0; x < count; ++x) {
                    uint8_t* t = &top[static_cast<size_t>(x) * 4];
                    t[0] = pattern.alpha(x, odd), t[1] = static_cast<uint8_t>(x * 5), t[2] = 200, t[3] = 17;
                    uint8_t* u = &under[static_cast<size_t>(x) * 4];
                    // Transparent input every fifth pixel, with colour left in it.
                    u[0] = 90, u[1] = static_cast<uint8_t>(x), u[2] = 250,
                    u[3] = x % 5 == 0 ? 0 : static_cast<uint8_t>(x * 11);
                }
                host::rgbaRowToArgb(under.data(), underArgb.data(), count);
                compositeOver(top.data(), under.data(), out.data(), count);
                compositeOverWorld(top.data(), underArgb.data(), outWorld.data(), count);
                for (int32_t x = 0; x < count; ++x) {
                    const uint8_t* argb = &top[static_cast<size_t>(x) * 4];
                    const uint8_t straight[4] = {argb[1], argb[2], argb[3], argb[0]};
                    const std::array<uint8_t, 4> expected =
                        overPlain(straight, &under[static_cast<size_t>(x) * 4]);
                    ASSERT_EQ(0, std::memcmp(expected.data(), &out[static_cast<size_t>(x) * 4], 4))
                        << "pixel " << x;
                    ASSERT_EQ(0, std::memcmp(expected.data(), &outWorld[static_cast<size_t>(x) * 4], 4))
                        << "pixel " << x << " over the world's order";
                }
            }
}

// A front end's incoming frame, kept once in the world's order: rows of any stride in, the same
// levels out, counted once in the kept bytes.
TEST(FrameHistory, IncomingFramesAreKeptOnceInTheWorldsOrder) {
    constexpr int32_t kWidth = 5, kHeight = 3, kStride = kWidth * 4 + 8;
    std::vector<uint8_t> rows(static_cast<size_t>(kStride) * kHeight, 0xEE);
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth * 4; ++x) {
            rows[static_cast<size_t>(y) * kStride + x] = static_cast<uint8_t>(y * 50 + x * 3);
            rgba.push_back(static_cast<uint8_t>(y * 50 + x * 3));
        }
    const FramePtr frame = copyToFrame(rows.data(), kStride, kWidth, kHeight);
    ASSERT_EQ(frame->form, host::StillPixels::Form::World8);
    std::vector<uint8_t> back(rgba.size());
    host::argbRowToRgba(frame->world->data(), back.data(), kWidth * kHeight);
    EXPECT_EQ(back, rgba);
    EXPECT_TRUE(samePixels(*frame, *copyToFrame(rows.data(), kStride, kWidth, kHeight)));
    rows[1] ^= 1;
    EXPECT_FALSE(samePixels(*frame, *copyToFrame(rows.data(), kStride, kWidth, kHeight)));

    FrameHistory history;
    keepFrame(history, 0, frame);
    EXPECT_EQ(history.bytesHeld, rgba.size());
}

// The digest made in the copy's pass is frameDigest's, whatever the frame's size against the bands
// the copy digests (runs of eight pixels, a shorter last one).
TEST(FrameHistory, TheCopysDigestIsTheFramesDigest) {
    for (int32_t width : {1, 3, 8, 97})
        for (int32_t height : {1, 7, 15, 16, 17, 33}) {
            std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u);
            uint64_t digest = 0;
            const FramePtr frame =
                copyToFrame(reinterpret_cast<const uint8_t*>(pixels.data()), width, height, &digest);
            EXPECT_EQ(digest, frameDigest(pixels.data(), pixels.size())) << width << " x " << height;
            EXPECT_TRUE(samePixels(*frame, *copyToFrame(reinterpret_cast<const uint8_t*>(pixels.data()),
                                                        static_cast<size_t>(width) * 4, width, height)));
        }
}

// A kept past that still grows has its next frame's pages made ahead, off the render
// path; one at its length or its cap (it drops a frame for each it gains) has none made, so the
// pages mapped at once never exceed what it will hold and the frame coming in. Pages kept serve
// the next frame, whose bytes are the ones it was handed.
TEST(FrameHistory, AGrowingPastHasItsNextFramesPagesMadeAhead) {
    struct Case {
        const char* name;
        int64_t oldestNeeded;  // for frame 2, the third kept
        size_t capFrames;
        size_t pagesKept;  // afterwards: made ahead, or the dropped frame's
        bool madeAhead;    // which (a system that cannot fault pages in ahead makes none)
    };
    const Case cases[] = {
        {"growing", -10, 10, 1, true},
        {"a frame short of its length", -1, 10, 1, true},
        {"at its length", 0, 10, 0, false},
        {"past its length", 1, 10, 1, false},
        {"at its cap", -10, 2, 1, false},
        {"the next frame would pass the cap", -10, 3, 0, false},
        {"the cap leaves room for one more", -10, 4, 1, true},
    };
    int32_t height = 61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A frame size of its own, so no pages released before are taken for these.
        constexpr int32_t kWidth = 97;
        const size_t bytes = size_t{kWidth} * static_cast<size_t>(++height) * 4;
        std::vector<uint8_t> rows(bytes);
        auto frameNumbered = [&](int64_t f) {
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(f));
            return copyToFrame(rows.data(), size_t{kWidth} * 4, kWidth, height);
        };
        FrameHistory history;
        for (int64_t f = 0; f < 3; ++f) keepFrame(history, f, frameNumbered(f));
        host::awaitPagesAhead();
        ASSERT_EQ(host::keptPagesFor(bytes), 0u);
        trimHistory(history, c.oldestNeeded, c.capFrames * bytes, 2);
        host::awaitPagesAhead();
        const size_t pagesKept = c.madeAhead && !host::canPopulatePages() ? 0 : c.pagesKept;
        EXPECT_EQ(host::keptPagesFor(bytes), pagesKept);

        const FramePtr next = frameNumbered(3);
        std::vector<uint8_t> back(bytes);
        host::argbRowToRgba(next->world->data(), back.data(), kWidth * height);
        EXPECT_EQ(back, rows);
        EXPECT_EQ(host::keptPagesFor(bytes), std::max<size_t>(pagesKept, 1) - 1);
    }
}

}  // namespace
}  // namespace vorlen::hostkit
