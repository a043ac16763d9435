// The composition model's layers, read through their pixel functions.
#include <gtest/gtest.h>

#include "host/composition.h"

namespace vorlen::host {
namespace {

TEST(HostComposition, NumberedSequenceHoldsTheFrameBeforeEachGap) {
    // Frames at composition frames 0, 1, 4 and 5 (plates 0, 1, 2, 5, 6 less one), marked by red.
    std::vector<Image> frames;
    for (float v : {0.1f, 0.2f, 0.5f, 0.6f}) frames.push_back(makeImage(2, 2, {v, 0, 0, 1}));
    const Layer layer = numberedSequenceLayer(1, "Plate", frames, {0, 1, 4, 5}, 30, 1);
    EXPECT_EQ(layer.duration.value, 6);
    EXPECT_EQ(layer.duration.scale, 30u);
    struct Case {
        A_long time;  // ticks at 30 per second: one per frame
        float red;
    };
    const Case cases[] = {{-5, 0.1f}, {0, 0.1f}, {1, 0.2f}, {2, 0.2f},
                          {3, 0.2f},  {4, 0.5f}, {5, 0.6f}, {9, 0.6f}};
    for (const Case& c : cases) EXPECT_EQ(layer.pixels(c.time, 30).pixels[0].r, c.red) << c.time;
    // Another time scale: 1 s at 600 ticks per second is frame 30, past the end.
    EXPECT_EQ(layer.pixels(600, 600).pixels[0].r, 0.6f);
    EXPECT_EQ(layer.pixels(20 * 3, 600).pixels[0].r, 0.2f);  // 0.1 s is frame 3
}

}  // namespace
}  // namespace vorlen::host
