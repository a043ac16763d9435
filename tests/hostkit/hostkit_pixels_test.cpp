// Compositing the module's output over the incoming frame: the fast path (transparent and opaque
// pixels taken as they are, unit levels from a table, inline rounding) against the plain formula.
#include <gtest/gtest.h>

#include <cstdint>

#include "hostkit/pixels.h"

namespace vorlen::hostkit {
namespace {

// Runs compositeOver on rows of 256 pixels and holds every output byte to what overPlain gives for
// the same pixel. A row has one top alpha and one pair of colours while the under alpha climbs
// from 0 to 255, so all 65,536 alpha pairs meet each of the 100 colour pairs.
TEST(Compositing, MatchesThePlainFormulaForEveryPairOfAlphas) {
    const uint8_t colours[] = {0, 1, 2, 77, 127, 128, 200, 253, 254, 255};
    constexpr int kPerRow = 256;
    std::vector<uint8_t> top(kPerRow * 4), under(kPerRow * 4), out(kPerRow * 4);
    for (int topAlpha = 0; topAlpha < 256; ++topAlpha)
        for (uint8_t t : colours)
            for (uint8_t b : colours) {
                for (int underAlpha = 0; underAlpha < kPerRow; ++underAlpha) {
                    uint8_t* argb = &top[static_cast<size_t>(underAlpha) * 4];
                    // The top row is in ARGB order and the under row in RGBA. The third colour is
                    // mixed from the other two, so 200 and 77 give 133.
                    argb[0] = static_cast<uint8_t>(topAlpha), argb[1] = t, argb[2] = b, argb[3] = t ^ b;
                    uint8_t* rgba = &under[static_cast<size_t>(underAlpha) * 4];
                    rgba[0] = b, rgba[1] = t, rgba[2] = static_cast<uint8_t>(255 - b);
                    rgba[3] = static_cast<uint8_t>(underAlpha);
                }
                compositeOver(top.data(), under.data(), out.data(), kPerRow);
                for (int i = 0; i < kPerRow; ++i) {
                    const uint8_t* argb = &top[static_cast<size_t>(i) * 4];
                    // Reordered to RGBA, the order of the under row and the output.
                    const uint8_t straight[4] = {argb[1], argb[2], argb[3], argb[0]};
                    const std::array<uint8_t, 4> expected =
                        overPlain(straight, &under[static_cast<size_t>(i) * 4]);
                    const uint8_t* got = &out[static_cast<size_t>(i) * 4];
                    // Stops at the first wrong pixel, as one fault could otherwise report
                    // millions.
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got))
                        << "top alpha " << topAlpha << ", under alpha " << i << ", colours " << int(t) << ", "
                        << int(b);
                }
            }
}

}  // namespace
}  // namespace vorlen::hostkit
