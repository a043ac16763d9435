// A loaded module with its effect panel open, for drawing and interaction tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "frame_data/records.h"
#include "host/panel.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen::test {

// Parameter indices of the custom controls: the host addresses a control by them, and a drag
// started by a click carries its control's index in continue_refcon[1].
constexpr int32_t kScale = 40;
constexpr int32_t kGradient = 48;
constexpr int32_t kOpacity = 52;

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        host = host::openHost(modulePath(), {}, &error);
        ASSERT_TRUE(host) << error;
        panel = host::openPanel(*host);
    }
    // Every event leaves nothing open: suites, handle locks, Drawbot objects.
    void expectBalanced() {
        std::string open;
        EXPECT_TRUE(host::panelBalanced(*panel, &open)) << open;
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs, possibly with
        // panel still null.
        if (panel) expectBalanced();
    }
    PF_Rect frame(int32_t id) const { return host::controlFrame(*host, id); }

    host::HostPtr host;
    // Opened on the host, so it is declared after it and destroyed before it.
    std::unique_ptr<host::Panel> panel;
};

// Stores the stops in the order given; the caller passes no more than the array's 8. A selection
// of -1 means none.
inline GradientRecord gradientOf(std::initializer_list<GradientStop> stops, int32_t selected = -1) {
    GradientRecord g = defaultGradientRecord();
    std::memset(g.stops, 0, sizeof g.stops);
    g.stopCount = 0;
    for (const GradientStop& s : stops) g.stops[g.stopCount++] = s;
    g.selectedStop = selected;
    return g;
}

// Unlike gradientOf, this leaves the default's values in the slots past the count. Points are
// stored as given, even outside the range, which the clamping tests use.
inline LifeCurveRecord curveOf(std::initializer_list<std::pair<float, float>> points, float range) {
    LifeCurveRecord c = defaultLifeCurveRecord(range);
    c.pointCount = 0;
    for (const auto& [x, y] : points) {
        c.pointX[c.pointCount] = x;
        c.pointY[c.pointCount] = y;
        ++c.pointCount;
    }
    return c;
}

}  // namespace vorlen::test
