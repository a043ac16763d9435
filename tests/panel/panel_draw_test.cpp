// Pictures of the three custom controls drawn by the module on the reference host's cairo
// Drawbot: colours at known pixels, the primitives in their order, and the failure paths.
#include <gtest/gtest.h>

#include <vector>

#include "gradient/custom_ui_draw.h"
#include "gradient/evaluation.h"
#include "panel_fixture.h"

namespace vorlen::test {
namespace {

using host::DrawbotPrimitive;

// One and a half steps of an 8-bit channel: a result one level off through rounding passes, one
// two levels off fails.
constexpr float kTolerance = 1.5f / 255.0f;

void expectColour(const host::Rgba& got, float r, float g, float b, float tolerance = kTolerance) {
    EXPECT_NEAR(got.r, r, tolerance);
    EXPECT_NEAR(got.g, g, tolerance);
    EXPECT_NEAR(got.b, b, tolerance);
}

// Takes x and y in panel coordinates, the same as the control's frame, so callers add the frame's
// left and top. When there is no picture the test fails here but goes on with a default colour
// instead of dereferencing null.
host::Rgba pixel(const host::Panel& panel, int32_t id, double x, double y) {
    const host::DrawbotCanvas* c = host::picture(panel, id);
    EXPECT_NE(c, nullptr);
    // The centre of the panel pixel, or at zoom 2 its lower right quarter.
    return c ? host::canvasPixel(*c, x + 0.5, y + 0.5) : host::Rgba{};
}

std::vector<DrawbotPrimitive::Kind> kinds(const std::vector<DrawbotPrimitive>& primitives) {
    std::vector<DrawbotPrimitive::Kind> out;
    for (const DrawbotPrimitive& p : primitives) out.push_back(p.kind);
    return out;
}

// At zoom 2 the strip's half-pixel columns fall on whole canvas pixels, so each one shows its own colour.
TEST_F(PanelTest, DefaultGradientShowsItsStripAndMarkers) {
    panel->options.zoom = 2;
    const host::PanelEventResult r = host::drawControl(*panel, kGradient);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_TRUE(r.handled);
    const PF_Rect f = frame(kGradient);
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);

    expectColour(pixel(*panel, kGradient, L + 2, T + 2), 0.15f, 0.15f, 0.15f);
    expectColour(pixel(*panel, kGradient, L + 50, T + 4), 0.4f, 0.4f, 0.4f);  // strip border
    const GradientRecord g = defaultGradientRecord();
    // The 192 columns spread positions 0 to 1 over indices 0 to 191, hence the division by 191:
    // column 191 shows exactly the end colour, and column 96 lies at about 0.503, not at 0.5.
    for (int column : {2, 40, 96, 150, 191}) {
        float red, green, blue;
        evalGradient(g, static_cast<float>(column) / 191.0f, red, green, blue);
        SCOPED_TRACE(column);
        // Column 40 covers 44.5 to 45.5 from the frame's left edge; pixel() samples at 44.5, the
        // start of the canvas pixel that the column's left half fills at zoom 2.
        expectColour(pixel(*panel, kGradient, L + 4 + column, T + 14), red, green, blue);
    }
    // The middle stop's marker: its fill, and a grey outline along its bottom edge.
    expectColour(pixel(*panel, kGradient, L + 100, T + 33), 0.0f, 1.0f, 1.0f);
    const host::Rgba edge = pixel(*panel, kGradient, L + 100, T + 36);
    EXPECT_GT(edge.r, 0.3f);
    EXPECT_LT(edge.r, 0.55f);

    // Selected, the outline is white and wider.
    GradientRecord selected = g;
    selected.selectedStop = 1;
    ASSERT_TRUE(host::setGradientValue(*host, selected));
    host::drawControl(*panel, kGradient);
    expectColour(pixel(*panel, kGradient, L + 100, T + 36), 1.0f, 1.0f, 1.0f);
}

TEST_F(PanelTest, GradientPrimitivesComeInTheirOrder) {
    GradientRecord g = defaultGradientRecord();
    g.selectedStop = 2;
    ASSERT_TRUE(host::setGradientValue(*host, g));
    host::drawControl(*panel, kGradient);
    const auto& p = host::picture(*panel, kGradient)->primitives;

    // Background, 4 rows of 39 checker cells, 192 strip columns, border, then fill and outline per stop.
    std::vector<DrawbotPrimitive::Kind> expected(1 + 4 * 39 + 192, DrawbotPrimitive::PaintRect);
    expected.push_back(DrawbotPrimitive::StrokePath);
    for (int k = 0; k < 3; ++k) {
        expected.push_back(DrawbotPrimitive::FillPath);
        expected.push_back(DrawbotPrimitive::StrokePath);
    }
    // The indices used below follow from this order: 0 is the background, 1 to 156 the checker,
    // 157 to 348 the strip, 349 the border, then a fill at 350 + 2k and its outline at 351 + 2k.
    // It is an ASSERT because a shorter list would make those indices run past the end.
    ASSERT_EQ(kinds(p), expected);
    EXPECT_EQ(p[1].color.red, 0.3f);  // checker cell (0, 0), then (0, 1)
    EXPECT_EQ(p[2].color.red, 0.2f);
    EXPECT_EQ(p[1 + 39].color.red, 0.2f);  // row 1 starts odd
    EXPECT_EQ(p[157 + 191].rect.width, 1.0f);
    EXPECT_EQ(p[349].penWidth, 1.0f);
    const float outlineWidths[] = {0.8f, 0.8f, 1.5f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p[350 + 2 * k].color.red, g.stops[k].red) << k;
        EXPECT_EQ(p[350 + 2 * k].path.size(), 6u);  // five corners, closed
        EXPECT_EQ(p[351 + 2 * k].penWidth, outlineWidths[k]) << k;
    }
}

TEST_F(PanelTest, DefaultCurvesShowAreaPointsAndResetButton) {
    panel->options.zoom = 2;
    for (int32_t id : {kScale, kOpacity}) {
        SCOPED_TRACE(id);
        const host::PanelEventResult r = host::drawControl(*panel, id);
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_TRUE(r.handled);
        const PF_Rect f = frame(id);
        const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
        expectColour(pixel(*panel, id, L + 2, T + 40), 0.15f, 0.15f, 0.15f);
        // The point's centre is at 4.5, 4.5 from the frame's corner and the sample at 5.5, 6.5,
        // about 2.2 pixels away and so well inside the circle of radius 4.
        expectColour(pixel(*panel, id, L + 5, T + 6), 0.3f, 0.7f, 0.7f);       // first point, on the top edge
        expectColour(pixel(*panel, id, L + 80, T + 75), 0.21f, 0.39f, 0.39f);  // area over the background
        expectColour(pixel(*panel, id, L + 156, T + 122), 0.24f, 0.24f, 0.24f);  // button face
        // Glyph shapes depend on the font, so the label is tested by counting bright pixels in its
        // area: the button face is 0.24, so values above 0.5 come from what is drawn on top of it.
        int textPixels = 0;
        for (int y = 123; y <= 133; ++y)
            for (int x = 158; x <= 196; ++x) textPixels += pixel(*panel, id, L + x, T + y).r > 0.5f;
        EXPECT_GT(textPixels, 15);
    }
}

TEST_F(PanelTest, CurvePrimitivesComeInTheirOrder) {
    ASSERT_TRUE(host::setCurveValue(*host, kOpacity, curveOf({{0, 0.2f}, {0.5f, 5.0f}, {1, -1.0f}}, 1.0f)));
    host::drawControl(*panel, kOpacity);
    const auto& p = host::picture(*panel, kOpacity)->primitives;
    using K = DrawbotPrimitive;
    // Entry 0 is the background and 1 to 7 are the plot's lines, which are also drawn without a
    // record. Then come the area (8), the curve (9), an outline and a fill per point (10 to 15),
    // the joining line (16) and the button's face, border and label (17 to 19).
    const std::vector<K::Kind> expected = {K::PaintRect,  K::StrokePath, K::StrokePath, K::StrokePath,
                                           K::StrokePath, K::StrokePath, K::StrokePath, K::StrokePath,
                                           K::FillPath,   K::StrokePath, K::StrokePath, K::FillPath,
                                           K::StrokePath, K::FillPath,   K::StrokePath, K::FillPath,
                                           K::StrokePath, K::PaintRect,  K::StrokePath, K::DrawString};
    ASSERT_EQ(kinds(p), expected);
    const PF_Rect f = frame(kOpacity);
    // The plot starts half a pixel past the 4-pixel inset and measures 192 by 114, so a value y in
    // the range 0 to 1 lies at py + (1 - y) * 114: 0.2 gives py + 91.2.
    const float px = static_cast<float>(f.left) + 4.5f, py = static_cast<float>(f.top) + 4.5f;
    const float pw = 192.0f, ph = 114.0f;
    EXPECT_EQ(p[1].penWidth, 0.5f);
    EXPECT_EQ(p[7].penWidth, 1.0f);
    EXPECT_EQ(p[8].path.size(), 61u + 3u);  // area: corner, 61 samples, corner, close
    EXPECT_EQ(p[9].penWidth, 1.5f);
    // Points: a value above the range sits on the top edge, a negative one on the bottom edge.
    const float centreY[] = {py + 0.8f * ph, py, py + ph};
    const float fills[] = {0.3f, 0.4f, 0.3f};
    for (int i = 0; i < 3; ++i) {
        // Points start at entry 10 with two entries apiece, the stroke before the fill, so the
        // fill covers the inner half of the outline. The inner point is smaller than the two end
        // points and has another fill colour.
        const auto& arc = p[10 + 2 * i].path.at(0);
        EXPECT_EQ(arc.kind, host::DrawbotPathOp::Arc);
        EXPECT_FLOAT_EQ(arc.v[1], centreY[i]) << i;
        EXPECT_EQ(arc.v[2], i == 1 ? 3.5f : 4.0f) << i;
        EXPECT_EQ(p[10 + 2 * i].penWidth, 1.5f);
        EXPECT_EQ(p[11 + 2 * i].color.red, fills[i]) << i;
    }
    EXPECT_EQ(p[16].color.alpha, 0.5f);  // the joining line, over the points
    EXPECT_EQ(p[17].rect.left, px + pw - 42.0f);
    EXPECT_EQ(p[17].rect.top, py + ph + 2.0f);
    EXPECT_EQ(p[19].text, "RESET");
    EXPECT_EQ(p[19].fontSize, 10.0f);
    EXPECT_EQ(p[19].origin.x, px + pw - 38.0f);
    EXPECT_EQ(p[19].origin.y, py + ph + 13.0f);
}

// Without a record only the frame of a control is drawn; a gradient without stops likewise.
TEST_F(PanelTest, MissingRecordsAndEmptyGradientsDrawOnlyTheFrame) {
    const DrawbotSuites suites{&host::drawbotDrawSuite(), &host::drawbotSupplierSuite(),
                               &host::drawbotSurfaceSuite(), &host::drawbotPathSuite()};
    struct Case {
        bool gradient;
        size_t primitives;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 8}}) {
        auto canvas = host::newDrawbotCanvas({.frame = {16, 8, 216, c.gradient ? 48 : 148}});
        DRAWBOT_SupplierRef supplier;
        DRAWBOT_SurfaceRef surface;
        suites.draw->GetSupplier(host::drawRefOf(*canvas), &supplier);
        suites.draw->GetSurface(host::drawRefOf(*canvas), &surface);
        if (c.gradient)
            drawGradientControl(suites, supplier, surface, canvas->desc.frame, nullptr);
        else
            drawLifeCurveControl(suites, supplier, surface, canvas->desc.frame, nullptr);
        // A gradient without a record leaves just its background; a curve still gets its
        // background and seven plot lines, 8 in all.
        EXPECT_EQ(canvas->primitives.size(), c.primitives);
        // The Drawbot objects made on the way must be released even when drawing stops early.
        EXPECT_EQ(canvas->liveObjects, 0);
    }

    ASSERT_TRUE(host::setGradientValue(*host, gradientOf({})));
    host::drawControl(*panel, kGradient);
    EXPECT_EQ(host::picture(*panel, kGradient)->primitives.size(), 1u);
    const PF_Rect f = frame(kGradient);
    expectColour(pixel(*panel, kGradient, f.left + 50, f.top + 14), 0.15f, 0.15f, 0.15f);
}

TEST_F(PanelTest, DrawingFollowsTheZoom) {
    panel->options.zoom = 4;
    host::drawControl(*panel, kGradient);
    const host::Image image = host::canvasImage(*host::picture(*panel, kGradient));
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 160);
    // Image coordinates start at the frame's corner and count canvas pixels: 401 / 4 is about
    // 100.3 and 133 / 4 about 33.3, the spot that the default-gradient test reads at L + 100, T +
    // 33.
    expectColour(image.at(401, 133), 0.0f, 1.0f, 1.0f);  // inside the middle marker
}

TEST_F(PanelTest, AMissingSuiteFailsTheDrawWithAMessage) {
    for (const char* name : {kDRAWBOT_DrawSuite, kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite,
                             kDRAWBOT_PathSuite, kPFEffectCustomUISuite}) {
        SCOPED_TRACE(name);
        host::Faults faults;
        faults.missingSuites = {name};
        host::setFaults(*host, faults);
        const host::PanelEventResult r = host::drawControl(*panel, kScale);
        EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_FALSE(r.handled);
        EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_TRUE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        // The suites must all be obtained before the first primitive is drawn; otherwise a late
        // failure would leave half a picture.
        EXPECT_TRUE(host::picture(*panel, kScale)->primitives.empty());
        expectBalanced();
    }
    // Clears the last missing suite, so that the failures below come from the panel's flags alone.
    host::setFaults(*host, {});

    // The drawing interface's own errors become the event's result.
    for (bool* fail : {&panel->failDrawingReference, &panel->failGetSupplier, &panel->failGetSurface}) {
        *fail = true;
        const host::PanelEventResult r = host::drawControl(*panel, kGradient);
        EXPECT_NE(r.err, PF_Err_NONE);
        EXPECT_FALSE(r.handled);
        EXPECT_TRUE(host::picture(*panel, kGradient)->primitives.empty());
        expectBalanced();
        *fail = false;
    }
}

}  // namespace
}  // namespace vorlen::test
