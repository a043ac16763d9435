// Editing the gradient and the life curves with the mouse through the reference host's panel:
// clicks, drags, the colour picker, cursors, and events the controls must leave alone.
#include <gtest/gtest.h>

#include "gradient/evaluation.h"
#include "panel_fixture.h"

namespace vorlen::test {
namespace {

// Pointer positions on the controls, in panel pixels.
struct GradientSpot {
    PF_Rect f;
    // Adding 0.5 before the cast rounds to the nearest pixel. 0.25 gives left + 52, which the
    // control reads back as (52 - 4.5) / 192, about 0.247, so the tests compare positions with a
    // tolerance or compute them from the pixel.
    int32_t stop(float position) const { return f.left + 4 + static_cast<int32_t>(192.0f * position + 0.5f); }
    int32_t stripV() const { return f.top + 14; }
    int32_t markerV() const { return f.top + 32; }
};

struct CurveSpot {
    PF_Rect f;
    float range;
    int32_t h(float x) const { return f.left + 4 + static_cast<int32_t>(192.0f * x + 0.5f); }
    // Values grow upwards and pixels downwards, hence 1 - y / range: with a range of 2, 1.5 gives
    // 114 * 0.25 = 28.5, rounded to 29, so top + 33. The full range lands on top + 4 and 0 on top
    // + 118.
    int32_t v(float y) const { return f.top + 4 + static_cast<int32_t>(114.0f * (1.0f - y / range) + 0.5f); }
};

// Wraps clicks and drags so that the balance check follows each one, which pins a suite, lock or
// Drawbot object left open to the event that caused it.
class PanelEditing : public PanelTest {
  protected:
    GradientRecord gradient() { return *host::gradientValue(*host); }
    LifeCurveRecord curve(int32_t id) { return *host::curveValue(*host, id); }
    GradientSpot gradientSpot() { return {frame(kGradient)}; }
    // The ranges are those of the two curves by default; for a stored curve with another range,
    // this spot's v() would give the wrong height.
    CurveSpot curveSpot(int32_t id) { return {frame(id), id == kScale ? 2.0f : 1.0f}; }
    host::PanelEventResult click(int32_t id, int32_t h, int32_t v, int32_t clicks = 1, A_long mods = 0) {
        host::PanelEventResult r = host::clickControl(*panel, id, h, v, clicks, mods);
        expectBalanced();
        return r;
    }
    // Needs no click before it: the point or stop to move comes from the panel's dragState, which
    // a click fills and some tests set by hand.
    host::PanelEventResult drag(int32_t id, int32_t h, int32_t v) {
        host::PanelEventResult r = host::dragControl(*panel, id, h, v);
        expectBalanced();
        return r;
    }
};

// True when the click asked for drag events and stored what they need: the stop or point in
// continue_refcon[0], the parameter in continue_refcon[1].
bool dragging(const host::PanelEventResult& r, int32_t index, int32_t param) {
    const PF_DoClickEventInfo& c = r.extra.u.do_click;
    return c.send_drag && c.continue_refcon[0] == index && c.continue_refcon[1] == param;
}

const GradientRecord kFourStops =
    gradientOf({{0.0f, 1, 0, 0}, {0.3f, 0, 1, 0}, {0.6f, 0, 0, 1}, {1.0f, 1, 1, 1}});

TEST_F(PanelEditing, CtrlClickDeletesAStopOnlyFromThreeOrMore) {
    const GradientSpot s = gradientSpot();
    const GradientRecord before = gradient();
    host::PanelEventResult r = click(kGradient, s.stop(0.5f), s.markerV(), 1, PF_Mod_CMD_CTRL_KEY);
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_FALSE(r.extra.u.do_click.send_drag);
    GradientRecord g = gradient();
    ASSERT_EQ(g.stopCount, 2);
    EXPECT_EQ(g.stops[1].position, 1.0f);
    EXPECT_EQ(std::memcmp(&g.stops[2], &before.stops[2], sizeof g.stops[2]),
              0);  // vacated slot keeps its bytes

    // With two stops Ctrl is disregarded: the stop is selected and dragged.
    r = click(kGradient, s.stop(0.0f), s.markerV(), 1, PF_Mod_CMD_CTRL_KEY);
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_TRUE(dragging(r, 0, kGradient));
    g = gradient();
    EXPECT_EQ(g.stopCount, 2);
    EXPECT_EQ(g.selectedStop, 0);
}

TEST_F(PanelEditing, DeletingAStopKeepsOrClearsTheSelectionIndex) {
    struct Case {
        int32_t selected, deleted, after;
    };
    // Deleting before the selection leaves the index, so the highlight passes to the stop that
    // moved into it; with the last stop selected any deletion clears it.
    for (const Case& c : {Case{2, 0, 2}, Case{3, 1, -1}, Case{1, 2, 1}}) {
        SCOPED_TRACE(c.deleted);
        GradientRecord g = kFourStops;
        g.selectedStop = c.selected;
        ASSERT_TRUE(host::setGradientValue(*host, g));
        click(kGradient, gradientSpot().stop(g.stops[c.deleted].position), gradientSpot().markerV(), 1,
              PF_Mod_CMD_CTRL_KEY);
        EXPECT_EQ(gradient().stopCount, 3);
        // Case {2, 0, 2}: stops 1 to 3 move down to 0 to 2, so index 2 now names the former stop
        // 3. Case {3, 1, -1}: three stops are left, and index 3 would be past them.
        EXPECT_EQ(gradient().selectedStop, c.after);
    }
}

TEST_F(PanelEditing, ClickOnTheStripInsertsAStopOfTheColourShownThere) {
    const GradientSpot s = gradientSpot();
    const GradientRecord before = gradient();
    const int32_t h = s.stop(0.25f);
    // Repeats the control's own arithmetic, with the strip's origin at 4.5, because the position
    // and colour below are compared for exact equality; reordering the float operations could
    // break that.
    const float p = (static_cast<float>(h) - (static_cast<float>(s.f.left) + 4.5f)) / 192.0f;
    const host::PanelEventResult r = click(kGradient, h, s.stripV());
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_TRUE(dragging(r, 1, kGradient));
    const GradientRecord g = gradient();
    ASSERT_EQ(g.stopCount, 4);
    EXPECT_EQ(g.selectedStop, 1);
    float red, green, blue;
    // Evaluated on the gradient from before the click, since the new stop takes the colour the
    // strip showed at that spot.
    evalGradient(before, p, red, green, blue);
    EXPECT_EQ(g.stops[1].position, p);
    EXPECT_EQ(g.stops[1].red, red);
    EXPECT_EQ(g.stops[1].green, green);
    EXPECT_EQ(g.stops[1].blue, blue);
    EXPECT_EQ(g.stops[2].position, 0.5f);
}

TEST_F(PanelEditing, AFullGradientTakesNoStopButStillCommits) {
    GradientRecord g = gradientOf({});
    // Eight stops fill the array. They sit 1/7 apart, about 27 pixels, so the click at 0.5 / 7
    // falls midway between the first two and hits neither.
    for (int k = 0; k < 8; ++k) g.stops[k] = {k / 7.0f, 0.5f, 0.5f, 0.5f};
    g.stopCount = 8;
    g.selectedStop = 3;
    ASSERT_TRUE(host::setGradientValue(*host, g));
    const host::PanelEventResult r =
        click(kGradient, gradientSpot().stop(0.5f / 7.0f), gradientSpot().stripV());
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_FALSE(r.extra.u.do_click.send_drag);
    EXPECT_EQ(gradient().stopCount, 8);
    // Although nothing is inserted, the click still clears the selection, which was 3 before it.
    EXPECT_EQ(gradient().selectedStop, -1);
}

TEST_F(PanelEditing, DraggingAStopPastItsNeighboursReordersThem) {
    const GradientSpot s = gradientSpot();
    const GradientRecord before = gradient();
    // A click on the strip at a stop's position takes hold of that stop instead of inserting one.
    // The drags below build on this click, hence the ASSERT.
    ASSERT_TRUE(dragging(click(kGradient, s.stop(0.0f), s.stripV()), 0, kGradient));
    struct Step {
        float to;
        int32_t index;  // where the dragged stop ends up
    };
    // With the other stops at 0.5 and 1.0, 0.75 and 0.9 both put the dragged stop at index 1, and
    // 0.2 brings it back to 0.
    for (const Step& step : {Step{0.75f, 1}, Step{0.9f, 1}, Step{0.2f, 0}}) {
        SCOPED_TRACE(step.to);
        const host::PanelEventResult r =
            drag(kGradient, s.stop(step.to), s.f.top + 90);  // height does not matter
        EXPECT_TRUE(r.handled && r.changed);
        // The index kept for the next drag event must follow the stop through the reordering, or
        // that event would move its neighbour.
        EXPECT_EQ(r.extra.u.do_click.continue_refcon[0], step.index);
        const GradientRecord g = gradient();
        EXPECT_EQ(g.selectedStop, step.index);
        EXPECT_NEAR(g.stops[step.index].position, step.to, 0.006f);  // one pixel is 1/192
        EXPECT_EQ(g.stops[step.index].red, before.stops[0].red);
        EXPECT_EQ(g.stops[step.index].blue, before.stops[0].blue);
        for (int k = 0; k + 1 < g.stopCount; ++k) EXPECT_LE(g.stops[k].position, g.stops[k + 1].position);
    }
}

TEST_F(PanelEditing, DoubleClickPicksTheStopColour) {
    const GradientSpot s = gradientSpot();
    // One answer for the first double-click; the second finds no answer left, which counts as a
    // cancel.
    panel->pickerAnswers.push_back({false, 0.2f, 0.4f, 0.6f});
    host::PanelEventResult r = click(kGradient, s.stop(0.5f), s.markerV(), 2);
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_FALSE(r.extra.u.do_click.send_drag);
    ASSERT_EQ(panel->pickerCalls.size(), 1u);
    const host::PickerCall& call = panel->pickerCalls[0];
    EXPECT_EQ(call.title, "Pick Stop Color");
    EXPECT_EQ(call.sample.alpha, 0.0f);
    EXPECT_EQ(call.sample.red, 0.0f);
    EXPECT_EQ(call.sample.green, 1.0f);
    EXPECT_EQ(call.resultIn.blue, 1.0f);
    EXPECT_FALSE(call.workingSpaceToMonitor);
    GradientRecord g = gradient();
    EXPECT_EQ(g.stops[1].red, 0.2f);
    EXPECT_EQ(g.stops[1].green, 0.4f);
    EXPECT_EQ(g.stops[1].blue, 0.6f);
    EXPECT_EQ(g.selectedStop, 1);

    // Cancelled: the colour stays, the stop is still selected.
    r = click(kGradient, s.stop(1.0f), s.markerV(), 2);
    EXPECT_TRUE(r.handled);
    g = gradient();
    EXPECT_EQ(g.selectedStop, 2);
    EXPECT_EQ(g.stops[2].green, 0.4f);

    // Without the app suite the user is told, and the click still succeeds.
    host::Faults faults;
    faults.missingSuites = {kPFAppSuite};
    host::setFaults(*host, faults);
    r = click(kGradient, s.stop(0.0f), s.markerV(), 2);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
    EXPECT_TRUE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_EQ(gradient().selectedStop, 0);
    EXPECT_EQ(panel->pickerCalls.size(), 2u);
}

TEST_F(PanelEditing, ClickAtTheFarRightOfACurveInsertsAfterTheLastPoint) {
    const CurveSpot s = curveSpot(kScale);
    // right - 1 is 199 pixels in, so x is (199 - 4.5) / 192, about 1.01, and is clamped to 1.0. At
    // half height the pointer is far from the last point, which sits at the top, so a point is
    // inserted.
    const host::PanelEventResult r = click(kScale, s.f.right - 1, s.v(1.0f));
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_TRUE(dragging(r, 1, kScale));  // the older point at 1.0, now an inner point
    LifeCurveRecord c = curve(kScale);
    ASSERT_EQ(c.pointCount, 3);
    EXPECT_EQ(c.pointX[2], 1.0f);
    EXPECT_NEAR(c.pointY[2], 1.0f, 0.02f);
    EXPECT_EQ(c.reservedA[2], 0.0f);

    drag(kScale, s.f.right - 1, s.v(1.5f));
    c = curve(kScale);
    // The pointer is past 1.0, so x stops 0.005 short of the new last point; the former last point
    // now has a neighbour to its right.
    EXPECT_EQ(c.pointX[1], 1.0f - 0.005f);
    EXPECT_NEAR(c.pointY[1], 1.5f, 0.02f);
}

TEST_F(PanelEditing, CurveClicksAwayFromPointsAddPoints) {
    const CurveSpot s = curveSpot(kOpacity);
    // Straight below the first point: the new point goes after it, the existing point is dragged.
    host::PanelEventResult r = click(kOpacity, s.h(0.0f), s.v(0.5f));
    EXPECT_TRUE(dragging(r, 0, kOpacity));
    LifeCurveRecord c = curve(kOpacity);
    ASSERT_EQ(c.pointCount, 3);
    // The pixel for 0 lies half a pixel left of the plot's origin, so x would come out slightly
    // negative; it is clamped to exactly 0.
    EXPECT_EQ(c.pointX[1], 0.0f);
    EXPECT_NEAR(c.pointY[1], 0.5f, 0.01f);

    // Below the plot, left of the reset button: a point with value 0, not dragged anywhere else.
    r = click(kOpacity, s.h(0.3f), s.f.bottom - 6);
    EXPECT_TRUE(r.handled && r.changed);
    c = curve(kOpacity);
    ASSERT_EQ(c.pointCount, 4);
    EXPECT_NEAR(c.pointX[2], 0.3f, 0.003f);
    EXPECT_EQ(c.pointY[2], 0.0f);
}

TEST_F(PanelEditing, CurvePointsDragWithinTheirLimits) {
    ASSERT_TRUE(
        host::setCurveValue(*host, kOpacity, curveOf({{0, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}, {1, 0.5f}}, 1)));
    const CurveSpot s = curveSpot(kOpacity);
    host::PanelEventResult r = click(kOpacity, s.h(0.5f), s.v(0.5f));
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.changed);  // starting a drag changes nothing yet
    EXPECT_TRUE(dragging(r, 1, kOpacity));

    struct Step {
        int32_t h, v;
        float x, y;
    };
    const Step steps[] = {
        {s.h(0.6f), s.f.top - 30, 0.6f, 1.0f},        // above the plot: the value range
        {s.h(0.95f), s.f.bottom + 30, 0.795f, 0.0f},  // below it: 0; x stops short of the next point
        {s.f.left - 50, s.v(0.25f), 0.005f, 0.25f},   // and of the previous one
    };
    for (const Step& step : steps) {
        r = drag(kOpacity, step.h, step.v);
        EXPECT_TRUE(r.handled && r.changed);
        const LifeCurveRecord c = curve(kOpacity);
        EXPECT_NEAR(c.pointX[1], step.x, 0.003f);
        EXPECT_NEAR(c.pointY[1], step.y, 0.01f);
    }

    // The end points keep their x; when the neighbours crowd, the lower limit wins.
    ASSERT_TRUE(host::setCurveValue(
        *host, kOpacity, curveOf({{0, 0.5f}, {0.3f, 0.5f}, {0.303f, 0.5f}, {0.305f, 0.5f}, {1, 0.5f}}, 1)));
    // Setting the index by hand drags a chosen point without a click, which could hit a neighbour
    // when points are this close.
    panel->dragState[kOpacity].continue_refcon[0] = 0;
    drag(kOpacity, s.h(0.5f), s.v(0.7f));
    panel->dragState[kOpacity].continue_refcon[0] = 2;
    drag(kOpacity, s.h(0.1f), s.v(0.5f));
    const LifeCurveRecord c = curve(kOpacity);
    EXPECT_EQ(c.pointX[0], 0.0f);
    EXPECT_NEAR(c.pointY[0], 0.7f, 0.01f);
    // The limits for point 2 are 0.3 + 0.005 = 0.305 from the left and 0.305 - 0.005 = 0.3 from
    // the right; they cross, and 0.305 is kept even though it equals the next point's x.
    EXPECT_FLOAT_EQ(c.pointX[2], 0.305f);
}

TEST_F(PanelEditing, CtrlClickDeletesOnlyInnerCurvePoints) {
    ASSERT_TRUE(host::setCurveValue(*host, kScale, curveOf({{0, 2}, {0.5f, 1}, {1, 2}}, 2)));
    const CurveSpot s = curveSpot(kScale);
    host::PanelEventResult r = click(kScale, s.h(1.0f), s.v(2.0f), 1, PF_Mod_CMD_CTRL_KEY);
    // On this end point Ctrl is disregarded and the click starts an ordinary drag, so the curve
    // keeps its last point.
    EXPECT_TRUE(dragging(r, 2, kScale));
    EXPECT_EQ(curve(kScale).pointCount, 3);
    r = click(kScale, s.h(0.5f), s.v(1.0f), 1, PF_Mod_CMD_CTRL_KEY);
    EXPECT_TRUE(r.handled && r.changed);
    EXPECT_EQ(curve(kScale).pointCount, 2);
    EXPECT_EQ(curve(kScale).pointX[1], 1.0f);
}

TEST_F(PanelEditing, ResetRestoresTwoPointsAtTheCurvesOwnRange) {
    struct Case {
        int32_t id;
        float range;
    };
    for (const Case& c : {Case{kScale, 2.0f}, Case{kOpacity, 1.0f}, Case{kOpacity, 0.5f}}) {
        SCOPED_TRACE(c.range);
        LifeCurveRecord edited = curveOf({{0, 0.1f}, {0.2f, 0.3f}, {0.7f, 0.0f}}, c.range);
        // A leftover in a reserved field, so that the byte comparison shows whether the reset
        // rewrites the whole record and not just the points in use.
        edited.reservedB[1] = 5.0f;
        ASSERT_TRUE(host::setCurveValue(*host, c.id, edited));
        const PF_Rect f = frame(c.id);
        const host::PanelEventResult r = click(c.id, f.right - 20, f.bottom - 10);
        EXPECT_TRUE(r.handled && r.changed);
        // The range comes from the stored record: the third case holds 0.5 in a curve whose usual
        // range is 1.0, and must come back with 0.5.
        const LifeCurveRecord expected = defaultLifeCurveRecord(c.range);
        const LifeCurveRecord got = curve(c.id);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
    }
}

TEST_F(PanelEditing, EventsOutsideTheControlsAreLeftAlone) {
    const GradientSpot s = gradientSpot();
    const GradientRecord before = gradient();
    struct Case {
        const char* name;
        host::PanelEvent event;
    };
    const Case cases[] = {
        {"below the markers", {PF_Event_DO_CLICK, kGradient, PF_EA_CONTROL, s.stop(0.5f), s.f.top + 39}},
        {"title area", {PF_Event_DO_CLICK, kGradient, PF_EA_PARAM_TITLE, s.stop(0.25f), s.stripV()}},
        {"another parameter", {PF_Event_DO_CLICK, 47, PF_EA_CONTROL, s.stop(0.25f), s.stripV()}},
        {"draw of another parameter", {PF_Event_DRAW, 1, PF_EA_CONTROL}},
        {"key down", {PF_Event_KEYDOWN, kGradient, PF_EA_CONTROL, s.stop(0.25f), s.stripV()}},
        {"drag index past the stops", {PF_Event_DRAG, kGradient, PF_EA_CONTROL, s.stop(0.25f), s.stripV()}},
    };
    // The default gradient has stops 0 to 2, so 3 is the first index past them; it concerns the
    // drag case.
    panel->dragState[kGradient].continue_refcon[0] = 3;
    for (const Case& c : cases) {
        const host::PanelEventResult r = host::sendPanelEvent(*panel, c.event);
        EXPECT_EQ(r.err, PF_Err_NONE) << c.name;
        EXPECT_FALSE(r.handled) << c.name;
        EXPECT_FALSE(r.changed) << c.name;
        expectBalanced();
    }
    const GradientRecord after = gradient();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    panel->dragState[kScale].continue_refcon[0] = -1;
    EXPECT_FALSE(drag(kScale, 100, 100).handled);
}

TEST_F(PanelEditing, CursorShowsWhatAClickWouldDo) {
    const GradientSpot g = gradientSpot();
    const CurveSpot c = curveSpot(kScale);
    struct Case {
        int32_t id, h, v;
        PF_CursorType cursor;
    };
    // One spot or more for each outcome: a marker or point gives the hand, a place where a click
    // would insert gives the crosshairs, and the gap between markers or the reset button gives the
    // arrow.
    const Case cases[] = {
        {kGradient, g.stop(0.5f), g.markerV(), PF_Cursor_HAND},
        {kGradient, g.stop(0.25f), g.stripV(), PF_Cursor_CROSSHAIRS},
        {kGradient, g.stop(0.25f), g.markerV(), PF_Cursor_ARROW},
        {kScale, c.f.right - 20, c.f.bottom - 10, PF_Cursor_ARROW},
        {kScale, c.h(0.0f), c.v(2.0f), PF_Cursor_HAND},
        {kScale, c.h(0.5f), c.v(1.0f), PF_Cursor_CROSSHAIRS},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(host::cursorAt(*panel, k.id, k.h, k.v), k.cursor) << k.id << " " << k.h << "," << k.v;
        expectBalanced();
    }
    // A point under the reset button still shows the arrow.
    ASSERT_TRUE(host::setCurveValue(*host, kScale, curveOf({{0, 2}, {0.85f, 0}, {1, 2}}, 2)));
    EXPECT_EQ(host::cursorAt(*panel, kScale, c.h(0.85f), c.f.bottom - 10), PF_Cursor_ARROW);
}

// Counts from stored data that claim more entries than the records hold are cut to the arrays.
TEST_F(PanelEditing, DamagedCountsNeverReachPastTheArrays) {
    GradientRecord g = gradientOf({});
    for (int k = 0; k < 8; ++k) g.stops[k] = {k / 7.0f, 0.1f * k, 0.5f, 0.5f};
    g.stopCount = 1000;
    ASSERT_TRUE(host::setGradientValue(*host, g));
    EXPECT_TRUE(host::drawControl(*panel, kGradient).handled);
    const GradientSpot s = gradientSpot();
    click(kGradient, s.stop(0.5f / 7.0f), s.stripV());  // full: nothing inserted
    // The count is cut to 8 for use, but a click that inserts nothing leaves the stored 1000 as it
    // is.
    EXPECT_EQ(gradient().stopCount, 1000);
    click(kGradient, s.stop(1.0f), s.markerV(), 1, PF_Mod_CMD_CTRL_KEY);
    // Deleting works from the cut count, 8 - 1 = 7, and so stores a count that fits the array
    // again.
    EXPECT_EQ(gradient().stopCount, 7);

    LifeCurveRecord c = curveOf({}, 1.0f);
    for (int i = 0; i < 16; ++i) c.pointX[i] = i / 15.0f, c.pointY[i] = 0.5f;
    // A negative count is treated as a full array of 16, as the primitive count below shows.
    c.pointCount = -1;
    ASSERT_TRUE(host::setCurveValue(*host, kOpacity, c));
    EXPECT_TRUE(host::drawControl(*panel, kOpacity).handled);
    // 8 for background and lines, 2 for area and curve, an outline and a fill for 16 points, 1
    // joining line and 3 for the button: 46.
    EXPECT_EQ(host::picture(*panel, kOpacity)->primitives.size(), 8u + 2u + 16u * 2u + 1u + 3u);
    const CurveSpot cs = curveSpot(kOpacity);
    click(kOpacity, cs.h(0.52f), cs.v(0.9f));  // full: nothing inserted
    EXPECT_EQ(curve(kOpacity).pointCount, -1);
    panel->dragState[kOpacity].continue_refcon[0] = 15;
    EXPECT_TRUE(drag(kOpacity, cs.h(1.0f), cs.v(0.9f)).handled);
    EXPECT_NEAR(curve(kOpacity).pointY[15], 0.9f, 0.01f);
}

}  // namespace
}  // namespace vorlen::test
