// Renders and panel edits where the module once went wrong: a draft moving particles along a
// different turbulence field from the final, non-finite pixels from colours near the float
// limit, and stored records ignored by a host that cannot report handle sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "frame_data/records.h"
#include "host/panel.h"
#include "reliability_fixture.h"

namespace vorlen::test {
namespace {

using namespace vorlen::host;

TEST(DraftRender, MovesTurbulentParticlesAlongTheFinalField) {
    HostPtr h = openSmallScene(96, 72);
    ASSERT_TRUE(h);
    setValue(*h, ParamId_TurbulenceAmount, 100);
    setValue(*h, ParamId_TurbulenceSpeed, 100);
    const CapturedRender final = renderCaptured(*h, {.frame = 20});
    ASSERT_GT(final.particles.size(), 10u);
    for (A_u_long den : {2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "1/" << den);
        const CapturedRender draft =
            renderCaptured(*h, {.frame = 20, .downsampleX = {1, den}, .downsampleY = {1, den}});
        ASSERT_EQ(draft.particles.size(), final.particles.size());
        for (size_t i = 0; i < final.particles.size(); ++i) {
            EXPECT_EQ(draft.particles[i].x, final.particles[i].x) << "particle " << i;
            EXPECT_EQ(draft.particles[i].y, final.particles[i].y) << "particle " << i;
        }
    }
}

GradientRecord flatGradient(float value) {
    GradientRecord g = defaultGradientRecord();
    for (int32_t k = 0; k < g.stopCount; ++k) g.stops[k].red = g.stops[k].green = g.stops[k].blue = value;
    return g;
}

float largestChannel(const Image& image) {
    float largest = 0;
    for (const Rgba& p : image.pixels) largest = std::max({largest, p.r, p.g, p.b});
    return largest;
}

struct ColourCase {
    const char* name;
    float gradientValue;  // 0: the emitter's colour
    float emitterValue;
    int32_t transferMode;
};

// Colours near the float limit overflow while blending: the pixel keeps 0 instead, on the CPU
// and in the kernel alike; finite colours above 1 stay as they are.
TEST(NonFiniteColour, IsNeverStoredAndTheGpuAgrees) {
    const ColourCase cases[] = {
        {"gradient 1e30, Screen", 1e30f, 1, 3},
        {"gradient 3e38, Add", 3e38f, 1, 2},
        {"emitter 65504, Screen", 0, 65504, 3},
        {"emitter 65504, Multiply", 0, 65504, 4},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostPtr h = openSmallScene();
        ASSERT_TRUE(h);
        composition(*h).layers[0] =
            solidLayer(1, "Emitter", 48, 36, {c.emitterValue, c.emitterValue, 0.5f, 1});
        setValue(*h, ParamId_BirthRate, 200);
        setValue(*h, ParamId_Shape, 1);  // Circle: a shape the kernel draws
        setValue(*h, ParamId_TransferMode, c.transferMode);
        setValue(*h, ParamId_ColorMode, c.gradientValue != 0 ? 3 : 2);  // Over Life, From Emitter
        ASSERT_TRUE(setGradientValue(*h, flatGradient(c.gradientValue)));
        Image images[2];
        for (bool gpu : {false, true}) {
            useGpu(gpu);
            const CapturedRender r = renderCaptured(*h, {.frame = 15, .depth = 32});
            EXPECT_EQ(r.result.err, PF_Err_NONE);
            EXPECT_EQ(firstNonFinite(r.result.image), "") << (gpu ? "GPU" : "CPU");
            EXPECT_EQ(firstNonFinite(r.particles), "");
            images[gpu] = r.result.image;
        }
        useGpu(true);
        ASSERT_EQ(images[0].pixels.size(), images[1].pixels.size());
        for (size_t i = 0; i < images[0].pixels.size(); ++i) {
            const Rgba &p = images[0].pixels[i], &q = images[1].pixels[i];
            ASSERT_TRUE(p.a == q.a && p.r == q.r && p.g == q.g && p.b == q.b) << "pixel " << i;
        }
    }
}

TEST(NonFiniteColour, FiniteHighDynamicRangeStaysUnclamped) {
    HostPtr h = openSmallScene();
    ASSERT_TRUE(h);
    setValue(*h, ParamId_BirthRate, 200);
    setValue(*h, ParamId_TransferMode, 2);  // Add
    setValue(*h, ParamId_ColorMode, 3);
    ASSERT_TRUE(setGradientValue(*h, flatGradient(4.0f)));
    const RenderResult r = render(*h, {.frame = 15, .depth = 32});
    EXPECT_GT(largestChannel(r.image), 4.0f);
}

GradientRecord redGreenGradient() {
    GradientRecord g = defaultGradientRecord();
    g.stops[0] = {0.0f, 1, 0, 0};
    g.stops[1] = {0.5f, 0, 1, 0};
    g.stops[2] = {1.0f, 0, 0, 1};
    return g;
}

// A host without host_get_handle_size (or one that answers 0) cannot say a handle is too small,
// so the stored gradient is used as it is, by the render and by the panel.
TEST(UnknownHandleSize, KeepsTheStoredRecord) {
    HostPtr h = openSmallScene();
    ASSERT_TRUE(h);
    setValue(*h, ParamId_ColorMode, 3);
    ASSERT_TRUE(setGradientValue(*h, redGreenGradient()));
    const RenderResult known = render(*h, {.frame = 15, .depth = 16});

    Faults noSize;
    noSize.noHandleSize = true;
    setFaults(*h, noSize);
    const RenderResult unknown = render(*h, {.frame = 15, .depth = 16});
    EXPECT_EQ(unknown.err, PF_Err_NONE);
    EXPECT_TRUE(known.raw == unknown.raw);

    // The panel edits the stored value in place: a click on the strip inserts a fourth stop.
    auto panel = openPanel(*h);
    const PF_Rect f = controlFrame(*h, ParamId_ColorGradient);
    const PanelEventResult click = clickControl(*panel, ParamId_ColorGradient, f.left + 4 + 48, f.top + 14);
    EXPECT_TRUE(click.changed);
    setFaults(*h, {});  // reading the value back goes through FLATTEN, which needs the size
    const std::optional<GradientRecord> g = gradientValue(*h);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stopCount, 4);
    EXPECT_EQ(g->stops[0].red, 1.0f);
    EXPECT_LEDGER_BALANCED(*h);
}

}  // namespace
}  // namespace vorlen::test
