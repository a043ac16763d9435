/*
 * Turns a gradient or life curve record into fills, strokes and text on a Drawbot surface. Both
 * public functions wrap the suites and the host's references in a Painter, paint the background
 * over the whole frame and then add the parts from back to front, since later primitives cover
 * earlier ones. The plot position is worked out once per call from the frame and handed to the
 * helpers, so the parts of a control line up. Strip colours and curve heights come from the
 * evaluation functions, and nothing is kept between calls.
 */
#include "gradient/custom_ui_draw.h"

#include <algorithm>
#include <cmath>

#include "gradient/custom_ui_hits.h"
#include "gradient/evaluation.h"

namespace vorlen {
namespace {

constexpr DRAWBOT_ColorRGBA kBackground{0.15f, 0.15f, 0.15f, 1.0f};
constexpr DRAWBOT_ColorRGBA kCheckerEven{0.3f, 0.3f, 0.3f, 1.0f};
constexpr DRAWBOT_ColorRGBA kCheckerOdd{0.2f, 0.2f, 0.2f, 1.0f};
constexpr DRAWBOT_ColorRGBA kBorder{0.4f, 0.4f, 0.4f, 1.0f};
constexpr DRAWBOT_ColorRGBA kSelectedOutline{1.0f, 1.0f, 1.0f, 1.0f};
constexpr DRAWBOT_ColorRGBA kMarkerOutline{0.5f, 0.5f, 0.5f, 1.0f};
constexpr DRAWBOT_ColorRGBA kGrid{0.25f, 0.25f, 0.25f, 1.0f};
// The alpha of 0.6 lets the grid, drawn before the curve, show through the filled area.
constexpr DRAWBOT_ColorRGBA kArea{0.25f, 0.55f, 0.55f, 0.6f};
constexpr DRAWBOT_ColorRGBA kCurveLine{0.8f, 0.9f, 0.9f, 1.0f};
constexpr DRAWBOT_ColorRGBA kPointOutline{1.0f, 1.0f, 1.0f, 1.0f};
constexpr DRAWBOT_ColorRGBA kEndPointFill{0.3f, 0.7f, 0.7f, 1.0f};
constexpr DRAWBOT_ColorRGBA kInnerPointFill{0.4f, 0.8f, 0.5f, 1.0f};
constexpr DRAWBOT_ColorRGBA kJoiningLine{0.6f, 0.6f, 0.6f, 0.5f};
constexpr DRAWBOT_ColorRGBA kButtonFace{0.25f, 0.25f, 0.25f, 0.9f};
constexpr DRAWBOT_ColorRGBA kButtonBorder{0.5f, 0.5f, 0.5f, 0.9f};
constexpr DRAWBOT_ColorRGBA kButtonText{0.8f, 0.8f, 0.8f, 1.0f};

constexpr float kStripHeight = 20.0f;
constexpr float kCheckerCell = 5.0f;
// Sixty-one samples make sixty steps of 1/60, so the last sample falls on the right edge of the
// plot at t = 1. The count and the step below must be changed together.
constexpr int kCurveSamples = 61;
constexpr float kCurveSampleStep = 0.016666668f;
constexpr float kButtonWidth = 42.0f;
constexpr float kButtonHeight = 16.0f;
constexpr float kButtonFontSize = 10.0f;
// DrawString is given no length, so the text has to end with the zero unit.
constexpr DRAWBOT_UTF16Char kResetText[] = {'R', 'E', 'S', 'E', 'T', 0};

// The drawing objects of one call and the primitives built on them.
struct Painter {
    const DrawbotSuites& s;
    DRAWBOT_SupplierRef supplier;
    DRAWBOT_SurfaceRef surface;

    // The caller owns the returned path and must pass it to release.
    DRAWBOT_PathRef newPath() const {
        DRAWBOT_PathRef path = nullptr;
        s.supplier->NewPath(supplier, &path);
        return path;
    }
    void release(DRAWBOT_ObjectRef object) const {
        if (object) s.supplier->ReleaseObject(object);
    }
    void paintRect(const DRAWBOT_ColorRGBA& color, float left, float top, float width, float height) const {
        const DRAWBOT_RectF32 rect{left, top, width, height};
        s.surface->PaintRect(surface, &color, &rect);
    }
    // The pen lives only for this call while the path stays with the caller, which lets drawMarker
    // and drawPoints both fill and stroke one path before releasing it.
    void stroke(DRAWBOT_PathRef path, const DRAWBOT_ColorRGBA& color, float width) const {
        DRAWBOT_PenRef pen = nullptr;
        s.supplier->NewPen(supplier, &color, width, &pen);
        s.surface->StrokePath(surface, pen, path);
        release(pen);
    }
    void fill(DRAWBOT_PathRef path, const DRAWBOT_ColorRGBA& color) const {
        DRAWBOT_BrushRef brush = nullptr;
        s.supplier->NewBrush(supplier, &color, &brush);
        s.surface->FillPath(surface, brush, path, kDRAWBOT_FillType_Winding);
        release(brush);
    }
    void strokeLine(float x0, float y0, float x1, float y1, const DRAWBOT_ColorRGBA& color,
                    float width) const {
        DRAWBOT_PathRef path = newPath();
        s.path->MoveTo(path, x0, y0);
        s.path->LineTo(path, x1, y1);
        stroke(path, color, width);
        release(path);
    }
    void strokeRect(float left, float top, float width, float height, const DRAWBOT_ColorRGBA& color,
                    float penWidth) const {
        DRAWBOT_PathRef path = newPath();
        const DRAWBOT_RectF32 rect{left, top, width, height};
        s.path->AddRect(path, &rect);
        stroke(path, color, penWidth);
        release(path);
    }
    void drawText(const DRAWBOT_UTF16Char* text, float x, float y, float size,
                  const DRAWBOT_ColorRGBA& color) const {
        DRAWBOT_BrushRef brush = nullptr;
        DRAWBOT_FontRef font = nullptr;
        s.supplier->NewBrush(supplier, &color, &brush);
        s.supplier->NewDefaultFont(supplier, size, &font);
        const DRAWBOT_PointF32 origin{x, y};
        s.surface->DrawString(surface, brush, font, text, &origin, kDRAWBOT_TextAlignment_Left,
                              kDRAWBOT_TextTruncation_None, 0.0f);
        release(font);
        release(brush);
    }
};

void paintBackground(const Painter& p, const PF_Rect& frame) {
    p.paintRect(kBackground, static_cast<float>(frame.left) + 0.5f, static_cast<float>(frame.top) + 0.5f,
                static_cast<float>(frame.right - frame.left), static_cast<float>(frame.bottom - frame.top));
}

// The transparency checkerboard under the strip; the opaque strip painted next covers it.
void paintChecker(const Painter& p, float gx, float gy, float gw) {
    int row = 0;
    for (float top = gy; top < gy + kStripHeight; top += kCheckerCell, ++row) {
        // The last row and column are cut off at the strip's edge. With gw = 92, eighteen whole
        // cells are followed by one 2 wide; the height of 20 divides into four full rows.
        const float height = std::min(kCheckerCell, gy + kStripHeight - top);
        int column = 0;
        for (float left = gx; left < gx + gw; left += kCheckerCell, ++column) {
            const float width = std::min(kCheckerCell, gx + gw - left);
            p.paintRect((row + column) % 2 == 0 ? kCheckerEven : kCheckerOdd, left, top, width, height);
        }
    }
}

void paintStrip(const Painter& p, const GradientRecord& g, float gx, float gy, float gw) {
    // One column per unit of width, with at least two so that the division by columns - 1 is never
    // by zero. For gw = 200 the step is 1/199, which puts column 0 at t = 0 and column 199 at t =
    // 1. A frame narrower than its margins makes gw negative and still gets two columns.
    const int columns = std::max(2, static_cast<int>(std::max(gw, 0.0f)));
    const float step = 1.0f / static_cast<float>(columns - 1);
    for (int i = 0; i < columns; ++i) {
        const float t = std::clamp(static_cast<float>(i) * step, 0.0f, 1.0f);
        DRAWBOT_ColorRGBA c{0.0f, 0.0f, 0.0f, 1.0f};
        evalGradient(g, t, c.red, c.green, c.blue);
        p.paintRect(c, gx + static_cast<float>(i), gy, 1.0f, kStripHeight);
    }
}

void drawMarker(const Painter& p, const GradientStop& stop, bool selected, float gx, float gy, float gw) {
    // A position that is not finite is drawn at the strip's left end, so no NaN or infinity from
    // it reaches the path.
    const float position = std::isfinite(stop.position) ? stop.position : 0.0f;
    const float cx = gx + gw * position;
    // The tip points up at the strip from 2 below its lower edge (20 + 2), and the five-sided body
    // reaches down to gy + 32, 4 to either side of cx.
    const float ty = gy + 22.0f;
    DRAWBOT_PathRef path = p.newPath();
    p.s.path->MoveTo(path, cx, ty);
    p.s.path->LineTo(path, cx - 4.0f, ty + 4.0f);
    p.s.path->LineTo(path, cx - 4.0f, ty + 10.0f);
    p.s.path->LineTo(path, cx + 4.0f, ty + 10.0f);
    p.s.path->LineTo(path, cx + 4.0f, ty + 4.0f);
    p.s.path->Close(path);
    p.fill(path, {stop.red, stop.green, stop.blue, 1.0f});
    if (selected)
        p.stroke(path, kSelectedOutline, 1.5f);
    else
        p.stroke(path, kMarkerOutline, 0.8f);
    p.release(path);
}

struct PlotBox {
    float px, py, pw, ph;
    float r;  // value shown at the top

    // A value equal to r maps to the top edge py and 0 to the bottom edge py + ph. With r = 2 a
    // value of 0.5 becomes 0.25 and lands three quarters of the way down.
    float heightOf(float value) const { return py + (1.0f - clampUnitSafe(value / r)) * ph; }
    float xOf(float lifeFraction) const {
        return px + pw * (std::isfinite(lifeFraction) ? lifeFraction : 0.0f);
    }
};

void drawGrid(const Painter& p, const PlotBox& b) {
    for (int i = 1; i <= 3; ++i) {
        const float x = b.px + static_cast<float>(i) * b.pw * 0.25f;
        p.strokeLine(x, b.py, x, b.py + b.ph, kGrid, 0.5f);
    }
    for (int i = 1; i <= 3; ++i) {
        const float y = b.py + static_cast<float>(i) * b.ph * 0.25f;
        p.strokeLine(b.px, y, b.px + b.pw, y, kGrid, 0.5f);
    }
}

void drawCurve(const Painter& p, const PlotBox& b, const LifeCurveRecord& c) {
    DRAWBOT_PointF32 samples[kCurveSamples];
    for (int s = 0; s < kCurveSamples; ++s) {
        const float t = static_cast<float>(s) * kCurveSampleStep;
        samples[s] = {b.px + t * b.pw, b.heightOf(evalLifeCurve(c, t))};
    }

    DRAWBOT_PathRef area = p.newPath();
    // The polygon starts at the bottom left corner, climbs to the first sample, follows the curve
    // and drops to the bottom right; closing it adds the baseline.
    p.s.path->MoveTo(area, b.px, b.py + b.ph);
    for (const DRAWBOT_PointF32& q : samples) p.s.path->LineTo(area, q.x, q.y);
    p.s.path->LineTo(area, b.px + b.pw, b.py + b.ph);
    p.s.path->Close(area);
    p.fill(area, kArea);
    p.release(area);

    // A second, open path, so the line pen does not trace the baseline and the sides of the area.
    DRAWBOT_PathRef line = p.newPath();
    p.s.path->MoveTo(line, samples[0].x, samples[0].y);
    for (int s = 1; s < kCurveSamples; ++s) p.s.path->LineTo(line, samples[s].x, samples[s].y);
    p.stroke(line, kCurveLine, 1.5f);
    p.release(line);
}

void drawPoints(const Painter& p, const PlotBox& b, const LifeCurveRecord& c) {
    const int32_t n = usablePointCount(c);
    for (int32_t i = 0; i < n; ++i) {
        const bool end = i == 0 || i == n - 1;
        const DRAWBOT_PointF32 centre{b.xOf(c.pointX[i]), b.heightOf(c.pointY[i])};
        DRAWBOT_PathRef path = p.newPath();
        p.s.path->AddArc(path, &centre, end ? 4.0f : 3.5f, 0.0f, 360.0f);
        // Stroked before filling, the opposite of a marker: the disc covers the inner half of the
        // 1.5 wide outline and leaves a ring about 0.75 wide.
        p.stroke(path, kPointOutline, 1.5f);
        p.fill(path, end ? kEndPointFill : kInnerPointFill);
        p.release(path);
    }

    DRAWBOT_PathRef joining = p.newPath();
    for (int32_t i = 0; i < n; ++i) {
        const float x = b.xOf(c.pointX[i]);
        const float y = b.heightOf(c.pointY[i]);
        if (i == 0)
            p.s.path->MoveTo(joining, x, y);
        else
            p.s.path->LineTo(joining, x, y);
    }
    p.stroke(joining, kJoiningLine, 0.5f);
    p.release(joining);
}

void drawResetButton(const Painter& p, const PlotBox& b) {
    // The plot ends 21.5 above the frame's bottom edge, so the 16 high button spans from 19.5 to
    // 3.5 above it. Clicks are matched by curveResetHit, so the rectangle used there has to stay
    // in step with this one.
    const float left = b.px + b.pw - kButtonWidth;
    const float top = b.py + b.ph + 2.0f;
    p.paintRect(kButtonFace, left, top, kButtonWidth, kButtonHeight);
    p.strokeRect(left, top, kButtonWidth, kButtonHeight, kButtonBorder, 0.5f);
    p.drawText(kResetText, left + 4.0f, top + 11.0f, kButtonFontSize, kButtonText);
}

}  // namespace

void drawGradientControl(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                         DRAWBOT_SurfaceRef surface, const PF_Rect& frame, const GradientRecord* record) {
    const Painter p{suites, supplier, surface};
    paintBackground(p, frame);
    if (!record || usableStopCount(*record) == 0) return;

    // The background starts at left + 0.5, so an inset of 4.5 and a width 8 smaller leave a margin
    // of 4 on both sides. A frame 208 wide gives gw = 200.
    const float gx = static_cast<float>(frame.left) + 4.5f;
    const float gy = static_cast<float>(frame.top) + 4.5f;
    const float gw = static_cast<float>(frame.right - frame.left) - 8.0f;
    paintChecker(p, gx, gy, gw);
    paintStrip(p, *record, gx, gy, gw);
    p.strokeRect(gx, gy, gw, kStripHeight, kBorder, 1.0f);

    const int32_t n = usableStopCount(*record);
    // A selectedStop of -1 equals no index, so every marker then gets the thin grey outline. Where
    // markers overlap, the later stop is on top.
    for (int32_t k = 0; k < n; ++k) drawMarker(p, record->stops[k], k == record->selectedStop, gx, gy, gw);
}

void drawLifeCurveControl(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                          DRAWBOT_SurfaceRef surface, const PF_Rect& frame, const LifeCurveRecord* record) {
    const Painter p{suites, supplier, surface};
    paintBackground(p, frame);

    // Without a record the range of 1 is never read, because only heightOf uses it and the
    // function returns before any value is plotted.
    PlotBox b{static_cast<float>(frame.left) + 4.5f, static_cast<float>(frame.top) + 4.5f,
              static_cast<float>(frame.right - frame.left) - 8.0f,
              static_cast<float>(frame.bottom - frame.top) - 26.0f,
              record ? curveDisplayRange(*record) : 1.0f};
    drawGrid(p, b);
    p.strokeRect(b.px, b.py, b.pw, b.ph, kBorder, 1.0f);
    if (!record) return;

    drawCurve(p, b, *record);
    drawPoints(p, b, *record);
    drawResetButton(p, b);
}

}  // namespace vorlen
