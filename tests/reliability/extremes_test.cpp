// Hostile but possible values: every numeric parameter at the ends of its valid range, every
// slider keyframed into NaN or infinity, layers of one pixel and of 8192 x 1, outputs of 0 and 1
// pixel on a side, downsampling from 1/1 to 1/16. Each render returns success, leaves the ledger
// balanced and stores no NaN or infinity in an output pixel or a particle.
#include <gtest/gtest.h>

#include <limits>

#include "reliability_fixture.h"

namespace vorlen::test {
namespace {

using namespace vorlen::host;

void expectSoundRender(Host& h, const RenderRequest& request = {.frame = 15, .depth = 32}) {
    const CapturedRender r = renderCaptured(h, request);
    EXPECT_EQ(r.result.err, PF_Err_NONE);
    EXPECT_EQ(firstNonFinite(r.result.image), "");
    EXPECT_EQ(firstNonFinite(r.particles), "");
    EXPECT_LEDGER_BALANCED(h);
}

bool numeric(const ParamSpec& s) {
    return s.type == PF_Param_FLOAT_SLIDER || s.type == PF_Param_ANGLE || s.type == PF_Param_POPUP;
}

// The ends of what the host accepts: a slider's valid range, a popup's first and last choice,
// and for angles (which have no range) ten turns either way.
std::pair<double, double> validEnds(const ParamSpec& s) {
    if (s.type == PF_Param_FLOAT_SLIDER) return {s.validMin, s.validMax};
    if (s.type == PF_Param_ANGLE) return {-3600, 3600};
    int32_t choices = 1;
    for (const char* c = s.choices; *c; ++c) choices += *c == '|';
    return {1, choices};
}

TEST(ExtremeValues, EveryParameterAtBothEndsOfItsRange) {
    HostPtr h = openSmallScene(32, 24);
    ASSERT_TRUE(h);
    setValue(*h, ParamId_TurbulenceAmount, 50);  // so that the turbulence sliders matter
    for (const ParamSpec& s : paramTable()) {
        if (!numeric(s)) continue;
        const auto [low, high] = validEnds(s);
        for (double v : {low, high}) {
            SCOPED_TRACE(testing::Message() << s.name << " (" << s.id << ") = " << v);
            setValue(*h, s.id, v);
            expectSoundRender(*h);
            if (HasFailure()) return;
        }
        setValue(*h, s.id, s.dflt);
    }
}

// A keyframe holding NaN or infinity (or a double beyond the float range) makes the value
// between keys non-finite; "Sim Scale" is also read at every earlier frame.
TEST(ExtremeValues, SlidersKeyframedIntoNonFiniteValues) {
    HostPtr h = openSmallScene(32, 24);
    ASSERT_TRUE(h);
    setValue(*h, ParamId_TurbulenceAmount, 50);
    const double hostile[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300};
    for (const ParamSpec& s : paramTable()) {
        if (s.type != PF_Param_FLOAT_SLIDER) continue;
        for (double v : hostile) {
            SCOPED_TRACE(testing::Message() << s.name << " (" << s.id << ") keyed to " << v);
            setKey(*h, s.id, 0, v);
            setKey(*h, s.id, 30, s.dflt);
            expectSoundRender(*h);
            if (HasFailure()) return;
        }
        setValue(*h, s.id, s.dflt);
    }
}

struct GeometryCase {
    int32_t width, height;  // the layer carrying the effect, and so the output at 1/1
    A_u_long downsample;
};

TEST(ExtremeValues, TinyAndLongLayersAtEveryDownsample) {
    std::vector<GeometryCase> cases = {{1, 1, 1}, {8192, 1, 1}, {0, 7, 1}, {7, 0, 1}, {1, 9, 1}};
    for (A_u_long den = 1; den <= 16; ++den) {
        cases.push_back({8192, 1, den});
        cases.push_back({64, 48, den});
        cases.push_back({1, 1, den});
    }
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at 1/" << c.downsample);
        HostPtr h = openSmallScene(c.width, c.height);
        ASSERT_TRUE(h);
        for (int32_t depth : {8, 32}) {
            expectSoundRender(*h, {.frame = 15,
                                   .depth = depth,
                                   .downsampleX = {1, c.downsample},
                                   .downsampleY = {1, c.downsample}});
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vorlen::test
