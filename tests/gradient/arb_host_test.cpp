// The three arbitrary-data values kept by the reference host only through the module's
// callbacks: saved and reopened, keyframed, compared and printed, with the ledger balanced.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_data/records.h"
#include "host/panel.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

// A failed open is recorded as a non-fatal failure with the host's error text, and the null
// pointer is still returned. Callers therefore need their own ASSERT_TRUE before they dereference
// it.
HostPtr openModule() {
    std::string error;
    HostPtr h = openHost(test::modulePath(), {}, &error);
    EXPECT_TRUE(h) << error;
    return h;
}

// The text collected in open becomes the failure message, so an unbalanced ledger says what was
// left undisposed.
void expectBalanced(const Host& h) {
    std::string open;
    EXPECT_TRUE(ledgerBalanced(h, &open)) << open;
}

// Clearing the whole stop array first gives the slots after the second stop known bytes. That
// matters because sameBytes compares unused slots as well.
GradientRecord twoStops(GradientStop a, GradientStop b) {
    GradientRecord g = defaultGradientRecord();
    std::memset(g.stops, 0, sizeof g.stops);
    g.stopCount = 2;
    g.stops[0] = a;
    g.stops[1] = b;
    return g;
}

// Compares the complete record, including unused slots and the selected stop, so a value that
// merely evaluates the same does not pass.
template <typename Record>
bool sameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ArbValuesThroughTheHost, NewInstancesHoldTheDefaultsAndPrintThem) {
    HostPtr h = openModule();
    ASSERT_TRUE(h);
    EXPECT_TRUE(sameBytes(*gradientValue(*h), defaultGradientRecord()));
    EXPECT_TRUE(sameBytes(*curveValue(*h, 40), defaultLifeCurveRecord(2.0f)));
    EXPECT_TRUE(sameBytes(*curveValue(*h, 52), defaultLifeCurveRecord(1.0f)));
    EXPECT_EQ(arbTextAt(*h, 48, 0), "0%,50%,100%");
    // A curve prints its point heights as percentages: the default of 2.0 becomes 200 for both
    // points, and the default of 1.0 below becomes 100.
    EXPECT_EQ(arbTextAt(*h, 40, 0), "200,200");
    EXPECT_EQ(arbTextAt(*h, 52, 0), "100,100");
    expectBalanced(*h);
}

TEST(ArbValuesThroughTheHost, ASavedInstanceReopensWithEveryValueInPlace) {
    // Each stop is position, red, green, blue. The second has red 1.5 and green -0.5, so limiting
    // colours to 0 to 1 while saving or loading would break the byte comparison.
    GradientRecord g = twoStops({0.1f, 0.2f, 0.3f, 0.4f}, {0.7f, 1.5f, -0.5f, 0.25f});
    g.selectedStop = 1;
    g.stops[6] = {9.0f, 9.0f, 9.0f, 9.0f};  // an unused slot is part of the value too
    LifeCurveRecord scale = defaultLifeCurveRecord(2.0f);
    scale.pointCount = 3;
    scale.pointX[1] = 0.4f;
    scale.pointY[1] = 0.5f;
    scale.pointX[2] = 1.0f;
    scale.pointY[2] = 1.8f;
    LifeCurveRecord opacity = defaultLifeCurveRecord(1.0f);
    opacity.pointY[1] = 0.0f;

    // Declared outside the block so that it outlives the first host. Only these bytes pass between
    // the two hosts, so the reopened values cannot come from state left in the first one.
    std::vector<uint8_t> saved;
    {
        HostPtr h = openModule();
        ASSERT_TRUE(h);
        ASSERT_TRUE(setGradientValue(*h, g));
        ASSERT_TRUE(setCurveValue(*h, 40, scale));
        ASSERT_TRUE(setCurveValue(*h, 52, opacity));
        saved = saveEffect(*h);
        expectBalanced(*h);
    }
    HostPtr reopened = openModule();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(loadEffect(*reopened, saved));
    EXPECT_TRUE(sameBytes(*gradientValue(*reopened), g));
    EXPECT_TRUE(sameBytes(*curveValue(*reopened, 40), scale));
    EXPECT_TRUE(sameBytes(*curveValue(*reopened, 52), opacity));
    EXPECT_EQ(compareArb(*reopened, 48, 0, 48, 0), PF_ArbCompare_EQUAL);
    expectBalanced(*reopened);
}

TEST(ArbValuesThroughTheHost, KeyframedValuesInterpolate) {
    HostPtr h = openModule();
    ASSERT_TRUE(h);
    const GradientRecord red = twoStops({0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 0.0f});
    const GradientRecord blue = twoStops({0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(setArbKey(*h, 48, 0, &red, sizeof red));
    ASSERT_TRUE(setArbKey(*h, 48, 10, &blue, sizeof blue));
    // Frame 5 is halfway between the keys at 0 and 10, so red falls from 1 to 0.5 and blue rises
    // from 0 to 0.5.
    const GradientRecord middle = *gradientValue(*h, 5);
    EXPECT_FLOAT_EQ(middle.stops[0].red, 0.5f);
    EXPECT_FLOAT_EQ(middle.stops[1].blue, 0.5f);
    EXPECT_EQ(compareArb(*h, 48, 0, 48, 10), PF_ArbCompare_NOT_EQUAL);

    const LifeCurveRecord full = defaultLifeCurveRecord(1.0f);
    LifeCurveRecord empty = full;
    // The default curve has two points, so zeroing these two heights flattens it entirely.
    empty.pointY[0] = empty.pointY[1] = 0.0f;
    ASSERT_TRUE(setArbKey(*h, 52, 0, &full, sizeof full));
    ASSERT_TRUE(setArbKey(*h, 52, 4, &empty, sizeof empty));
    // Frame 1 lies a quarter of the way from key 0 to key 4: 1 + (0 - 1) * 1/4 = 0.75, printed
    // below as 75.
    const LifeCurveRecord quarter = *curveValue(*h, 52, 1);
    EXPECT_FLOAT_EQ(quarter.pointY[0], 0.75f);
    EXPECT_FLOAT_EQ(quarter.pointY[1], 0.75f);
    EXPECT_EQ(arbTextAt(*h, 52, 1), "75,75");
    expectBalanced(*h);
}

}  // namespace
}  // namespace vorlen
