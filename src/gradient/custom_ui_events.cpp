/*
 * Routes draw, click, drag and cursor events for three custom parameters to handlers that edit the
 * parameter's record in place. handleCustomUIEvent packs the event into an EventContext and picks
 * the gradient or the curve handler by parameter index. An editing handler locks the value, finds
 * what lies under the pointer or is being dragged, changes the record, unlocks and then commits. A
 * click that leaves something to drag stores its index in the event's continue_refcon, where the
 * following drag events read it, so no state is kept here between events. Drawing runs separately,
 * since it needs four Drawbot suites.
 */
#include "gradient/custom_ui_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame_data/records.h"
#include "gradient/custom_ui_draw.h"
#include "gradient/custom_ui_hits.h"
#include "gradient/evaluation.h"
#include "host_calls/host_guards.h"

namespace vorlen {
namespace {

// These index params directly, so they have to match the order in which the parameters are
// registered. kScaleOverLifeIndex also selects the default curve range.
constexpr PF_ParamIndex kScaleOverLifeIndex = 40;
constexpr PF_ParamIndex kColorGradientIndex = 48;
constexpr PF_ParamIndex kOpacityOverLifeIndex = 52;
constexpr char kAcquireFailed[] = "Not able to acquire AEFX Suite.";
constexpr char kReleaseFailed[] = "Not able to release AEFX Suite.";
constexpr char kPickerTitle[] = "Pick Stop Color";
constexpr float kSamePlace = 0.001f;
constexpr float kInnerPointGap = 0.005f;

void reportSuiteError(PF_OutData* out, const char* message) {
    if (!out) return;
    out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    std::strncpy(out->return_msg, message, sizeof out->return_msg - 1);
    out->return_msg[sizeof out->return_msg - 1] = '\0';
}

// A suite held for part of one event. Failures to acquire or release are shown to the user
// through the out data, as the host expects of a custom control.
template <typename Suite>
class EventSuite {
  public:
    // With attempt false the object stays empty and reports nothing. drawEvent uses this to stop
    // at the first suite that fails, so the user sees one message rather than one per suite.
    EventSuite(const PF_InData& in, PF_OutData* out, const char* name, int32_t version, bool attempt = true)
        : basic_(in.pica_basicP), out_(out), name_(name), version_(version) {
        if (!attempt) return;
        const void* p = nullptr;
        if (basic_ && basic_->AcquireSuite && basic_->AcquireSuite(name, version, &p) == kSPNoError && p)
            suite_ = static_cast<const Suite*>(p);
        else
            reportSuiteError(out_, kAcquireFailed);
    }
    ~EventSuite() { release(); }
    EventSuite(const EventSuite&) = delete;
    EventSuite& operator=(const EventSuite&) = delete;

    explicit operator bool() const { return suite_ != nullptr; }
    const Suite* operator->() const { return suite_; }
    const Suite* get() const { return suite_; }
    void release() {
        if (!suite_) return;
        // Cleared before the release call so that the destructor, or a second release, finds
        // nothing to do. Releasing needs the name and version used to acquire, so the name pointer
        // has to stay valid until then.
        suite_ = nullptr;
        if (!basic_->ReleaseSuite || basic_->ReleaseSuite(name_, version_) != kSPNoError)
            reportSuiteError(out_, kReleaseFailed);
    }

  private:
    SPBasicSuite* basic_;
    PF_OutData* out_;
    const char* name_;
    int32_t version_;
    const Suite* suite_ = nullptr;
};

// The record inside the parameter's value handle, locked for editing. A handle smaller than the
// record (a gradient unflattened under a curve parameter, say) is not opened: it cannot be
// edited in place without writing past its end.
template <typename Record>
class LockedRecord {
  public:
    LockedRecord(const PF_InData& in, PF_Handle h)
        : lock_(in, handleSize(in, h) >= sizeof(Record) ? h : nullptr) {}
    explicit operator bool() const { return static_cast<bool>(lock_); }
    // Valid only after operator bool has been checked and until unlock; a reference taken from it
    // must not be used afterwards, as the host may move an unlocked handle.
    Record& operator*() const { return *static_cast<Record*>(lock_.data()); }
    Record* get() const { return static_cast<Record*>(lock_.data()); }
    void unlock() { lock_.unlock(); }

  private:
    HandleLock lock_;
};

struct EventContext {
    const PF_InData& in;
    PF_OutData* out;
    PF_ParamDef* def;  // null when the host gave no parameter
    PF_EventExtra& e;
    PF_Rect frame;

    PF_Handle value() const { return def ? def->u.arb_d.value : nullptr; }
    // Both read the do_click part of the union, which clicks and drags share. A cursor event has
    // its point in adjust_cursor, so its handlers take h and v as arguments.
    float h() const { return static_cast<float>(e.u.do_click.screen_point.h); }
    float v() const { return static_cast<float>(e.u.do_click.screen_point.v); }
    bool ctrl() const { return (e.u.do_click.modifiers & PF_Mod_CMD_CTRL_KEY) != 0; }
    void commit() const {
        // Without this flag the host is not told that the value was edited, so a path that writes
        // to a record has to end here.
        if (def) def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    }
    void markHandled() const { e.evt_out_flags = PF_EO_HANDLED_EVENT; }
    void startDrag(int32_t index) const {
        e.u.do_click.continue_refcon[0] = index;
        e.u.do_click.continue_refcon[1] = e.effect_win.index;
        e.u.do_click.send_drag = true;
    }
    int32_t dragIndex() const { return e.u.do_click.continue_refcon[0]; }
    void setDragIndex(int32_t index) const { e.u.do_click.continue_refcon[0] = index; }
};

// ---- Gradient ----

void deleteStop(GradientRecord& g, int32_t k) {
    const int32_t n = usableStopCount(g);
    // The vacated last slot keeps its bytes: they are part of the stored value.
    for (int32_t j = k; j < n - 1; ++j) g.stops[j] = g.stops[j + 1];
    g.stopCount = n - 1;
    if (g.selectedStop >= g.stopCount) g.selectedStop = -1;
}

// A new stop goes after every stop at its position, in the colour the strip shows there.
void insertStop(GradientRecord& g, float position) {
    const int32_t n = usableStopCount(g);
    if (n >= kMaxGradientStops) return;
    GradientStop stop{position, 0.0f, 0.0f, 0.0f};
    // Has to run before the shift below, while the array still describes the gradient the user
    // clicked on.
    evalGradient(g, position, stop.red, stop.green, stop.blue);
    // With stops at 0, 0.5 and 1, a new one at 0.5 finds the first larger position at index 2 and
    // goes there. If none is larger it goes at the end.
    int32_t at = n;
    for (int32_t k = 0; k < n; ++k) {
        if (g.stops[k].position > position) {
            at = k;
            break;
        }
    }
    for (int32_t k = n; k > at; --k) g.stops[k] = g.stops[k - 1];
    g.stops[at] = stop;
    g.stopCount = n + 1;
}

// Finds the index of a stop by position; the lowest index within 0.001 wins. When the gradient was
// full and insertStop did nothing, this returns -1 unless another stop happens to be that close.
int32_t stopAt(const GradientRecord& g, float position) {
    const int32_t n = usableStopCount(g);
    for (int32_t k = 0; k < n; ++k)
        if (std::fabs(g.stops[k].position - position) < kSamePlace) return k;
    return -1;
}

void pickStopColour(const EventContext& c, int32_t k, const GradientStop& stop) {
    EventSuite<PFAppSuite1> app(c.in, c.out, kPFAppSuite, kPFAppSuiteVersion1);
    if (!app || !app->PF_AppColorPickerDialog) return;
    const PF_PixelFloat sample{0.0f, stop.red, stop.green, stop.blue};
    PF_PixelFloat result = sample;
    const PF_Err err = app->PF_AppColorPickerDialog(kPickerTitle, &sample, false, &result);
    app.release();
    if (err != PF_Err_NONE) return;

    // The caller unlocked the value before the dialog, so it is locked afresh here and k is
    // checked against the count read now, not the one from before the dialog.
    LockedRecord<GradientRecord> g(c.in, c.value());
    if (!g) return;
    if (k < usableStopCount(*g)) {
        (*g).stops[k].red = result.red;
        (*g).stops[k].green = result.green;
        (*g).stops[k].blue = result.blue;
    }
    g.unlock();
    c.commit();
}

void clickGradient(const EventContext& c) {
    LockedRecord<GradientRecord> locked(c.in, c.value());
    if (!locked) return;
    GradientRecord& g = *locked;

    // Markers are tested before the bar, so a click on a marker never inserts a stop.
    const int32_t k = gradientStopHit(c.frame, &g, c.h(), c.v());
    if (k >= 0) {
        // Three stops are needed so that two remain. On a gradient with two, a click with the
        // modifier carries on like a plain one and selects the stop.
        if (c.ctrl() && usableStopCount(g) >= 3) {
            deleteStop(g, k);
            locked.unlock();
            c.commit();
            c.markHandled();
            return;
        }
        g.selectedStop = k;
        if (c.e.u.do_click.num_clicks >= 2) {
            // Copied because g points into the handle, which is unlocked before the colour dialog
            // opens.
            const GradientStop stop = g.stops[k];
            locked.unlock();
            c.commit();
            pickStopColour(c, k, stop);
            c.markHandled();
            return;
        }
        locked.unlock();
        c.commit();
        c.startDrag(k);
        c.markHandled();
        return;
    }

    const GradientBarHit bar = gradientBarHit(c.frame, c.h(), c.v());
    if (!bar.hit) return;
    insertStop(g, bar.position);
    const int32_t s = stopAt(g, bar.position);
    g.selectedStop = s;
    locked.unlock();
    c.commit();
    if (s >= 0) c.startDrag(s);
    c.markHandled();
}

void swapStops(GradientRecord& g, int32_t a, int32_t b) { std::swap(g.stops[a], g.stops[b]); }

// The dragged stop swaps places with any neighbour it passes, so the stops stay ordered; the
// host's drag state and the selection follow it.
void dragGradient(const EventContext& c) {
    LockedRecord<GradientRecord> locked(c.in, c.value());
    if (!locked) return;
    GradientRecord& g = *locked;
    const int32_t n = usableStopCount(g);
    int32_t k = c.dragIndex();
    // The index comes from an earlier event and the value may have changed since, so an index
    // outside the present stops ends this event without an edit.
    if (k < 0 || k >= n) return;

    g.stops[k].position = gradientPositionAt(c.frame, c.h());
    // With stops at 0, 0.4, 0.6 and 1, dragging index 1 to 0.7 passes 0.6 in the second loop: the
    // two swap, k and the drag index become 2, and the stop at 1 ends the loop. Comparisons are
    // strict, so stops at equal positions do not swap.
    while (k > 0 && g.stops[k - 1].position > g.stops[k].position) {
        swapStops(g, k - 1, k);
        if (g.selectedStop == k) g.selectedStop = k - 1;
        --k;
        c.setDragIndex(k);
    }
    while (k < n - 1 && g.stops[k + 1].position < g.stops[k].position) {
        swapStops(g, k, k + 1);
        if (g.selectedStop == k) g.selectedStop = k + 1;
        ++k;
        c.setDragIndex(k);
    }
    locked.unlock();
    c.commit();
    c.markHandled();
}

PF_CursorType gradientCursor(const EventContext& c, float h, float v) {
    LockedRecord<GradientRecord> locked(c.in, c.value());
    // Same test order as clickGradient, so the cursor announces what a click would do: a hand over
    // a marker, crosshairs where a stop would be added.
    if (gradientStopHit(c.frame, locked.get(), h, v) >= 0) return PF_Cursor_HAND;
    if (gradientBarHit(c.frame, h, v).hit) return PF_Cursor_CROSSHAIRS;
    return PF_Cursor_ARROW;
}

// ---- Life curves ----

void resetCurve(LifeCurveRecord& curve) {
    // The reset keeps the curve's own value range, whatever the parameter.
    const float range = curve.valueRange;
    curve = defaultLifeCurveRecord(range);
}

void deletePoint(LifeCurveRecord& curve, int32_t i) {
    const int32_t n = usablePointCount(curve);
    // A point is spread over four parallel arrays, so each shift has to move all four or the
    // fields of different points would mix.
    for (int32_t j = i; j < n - 1; ++j) {
        curve.pointX[j] = curve.pointX[j + 1];
        curve.pointY[j] = curve.pointY[j + 1];
        curve.reservedA[j] = curve.reservedA[j + 1];
        curve.reservedB[j] = curve.reservedB[j + 1];
    }
    curve.pointCount = n - 1;
}

void insertPoint(LifeCurveRecord& curve, CurvePoint p) {
    const int32_t n = usablePointCount(curve);
    if (n >= kMaxCurvePoints) return;
    int32_t at = n;
    for (int32_t i = 0; i < n; ++i) {
        if (curve.pointX[i] > p.x) {
            at = i;
            break;
        }
    }
    for (int32_t i = n; i > at; --i) {
        curve.pointX[i] = curve.pointX[i - 1];
        curve.pointY[i] = curve.pointY[i - 1];
        curve.reservedA[i] = curve.reservedA[i - 1];
        curve.reservedB[i] = curve.reservedB[i - 1];
    }
    curve.pointX[at] = p.x;
    curve.pointY[at] = p.y;
    curve.reservedA[at] = 0.0f;
    curve.reservedB[at] = 0.0f;
    curve.pointCount = n + 1;
}

int32_t pointAt(const LifeCurveRecord& curve, float x) {
    const int32_t n = usablePointCount(curve);
    for (int32_t i = 0; i < n; ++i)
        if (std::fabs(curve.pointX[i] - x) < kSamePlace) return i;
    return -1;
}

void clickCurve(const EventContext& c) {
    LockedRecord<LifeCurveRecord> locked(c.in, c.value());
    if (!locked) return;
    LifeCurveRecord& curve = *locked;

    // The order decides overlaps: button first, then point. There is no further hit test, so a
    // click anywhere else in the control goes on to insert a point.
    if (curveResetHit(c.frame, c.h(), c.v())) {
        resetCurve(curve);
        locked.unlock();
        c.commit();
        c.markHandled();
        return;
    }

    const int32_t i = curvePointHit(c.frame, &curve, c.h(), c.v());
    if (i >= 0) {
        // The end points hold the curve's life range, so they can only be dragged.
        if (c.ctrl() && i > 0 && i < usablePointCount(curve) - 1) {
            deletePoint(curve, i);
            locked.unlock();
            c.commit();
            c.markHandled();
            return;
        }
        // No commit here, unlike a marker click, since a curve has no selection and nothing has
        // been written yet.
        locked.unlock();
        c.startDrag(i);
        c.markHandled();
        return;
    }

    const CurvePoint p = curvePointAt(c.frame, curve, c.h(), c.v());
    insertPoint(curve, p);
    const int32_t s = pointAt(curve, p.x);
    locked.unlock();
    c.commit();
    if (s >= 0) c.startDrag(s);
    c.markHandled();
}

void dragCurve(const EventContext& c) {
    LockedRecord<LifeCurveRecord> locked(c.in, c.value());
    if (!locked) return;
    LifeCurveRecord& curve = *locked;
    const int32_t n = usablePointCount(curve);
    const int32_t i = c.dragIndex();
    if (i < 0 || i >= n) return;

    const CurvePoint p = curvePointAt(c.frame, curve, c.h(), c.v());
    // End points take only the new height; their x stays fixed wherever the pointer goes.
    curve.pointY[i] = p.y;
    // With neighbours at 0.2 and 0.5, a drag to 0.6 stops at 0.495. With neighbours at 0.300 and
    // 0.306 the limits cross, 0.305 below and 0.301 above, and 0.305 is used.
    if (i > 0 && i < n - 1) {
        // Inner points keep a small gap to their neighbours; the lower limit wins when they crowd.
        curve.pointX[i] = std::max(curve.pointX[i - 1] + kInnerPointGap,
                                   std::min(curve.pointX[i + 1] - kInnerPointGap, p.x));
    }
    locked.unlock();
    c.commit();
    c.markHandled();
}

PF_CursorType curveCursor(const EventContext& c, float h, float v) {
    if (curveResetHit(c.frame, h, v)) return PF_Cursor_ARROW;
    LockedRecord<LifeCurveRecord> locked(c.in, c.value());
    if (curvePointHit(c.frame, locked.get(), h, v) >= 0) return PF_Cursor_HAND;
    return PF_Cursor_CROSSHAIRS;
}

// ---- Drawing ----

LifeCurveRecord defaultCurveForIndex(PF_ParamIndex index) {
    return defaultLifeCurveRecord(index == kScaleOverLifeIndex ? 2.0f : 1.0f);
}

// Draws the control with the value it holds; a handle too small for its record draws the
// parameter's default, which is what the render uses for it too.
void drawControl(const EventContext& c, const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                 DRAWBOT_SurfaceRef surface) {
    const PF_Handle h = c.value();
    // No handle leaves tooSmall false, so the control is drawn without a record; only a handle
    // that exists but is too short gets the default.
    const bool tooSmall =
        h && handleSize(c.in, h) <
                 (c.e.effect_win.index == kColorGradientIndex ? kGradientRecordSize : kLifeCurveRecordSize);
    if (c.e.effect_win.index == kColorGradientIndex) {
        const GradientRecord fallback = defaultGradientRecord();
        LockedRecord<GradientRecord> locked(c.in, h);
        drawGradientControl(suites, supplier, surface, c.frame, tooSmall ? &fallback : locked.get());
    } else {
        const LifeCurveRecord fallback = defaultCurveForIndex(c.e.effect_win.index);
        LockedRecord<LifeCurveRecord> locked(c.in, h);
        drawLifeCurveControl(suites, supplier, surface, c.frame, tooSmall ? &fallback : locked.get());
    }
}

DRAWBOT_DrawRef drawingReference(const EventContext& c, PF_Err& err) {
    DRAWBOT_DrawRef ref = nullptr;
    EventSuite<PF_EffectCustomUISuite2> ui(c.in, c.out, kPFEffectCustomUISuite,
                                           kPFEffectCustomUISuiteVersion2);
    if (!ui || !ui->PF_GetDrawingReference) {
        err = PF_Err_BAD_CALLBACK_PARAM;
        // When the suite is empty its constructor has already reported, so only a missing function
        // in a held suite is reported here.
        if (ui) reportSuiteError(c.out, kAcquireFailed);
        return nullptr;
    }
    err = ui->PF_GetDrawingReference(c.e.contextH, &ref);
    return ref;
}

PF_Err drawEvent(const EventContext& c) {
    PF_Err err = PF_Err_NONE;
    EventSuite<DRAWBOT_DrawbotSuite1> draw(c.in, c.out, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
    EventSuite<DRAWBOT_SupplierSuite1> supplier(c.in, c.out, kDRAWBOT_SupplierSuite,
                                                kDRAWBOT_SupplierSuite_Version1, static_cast<bool>(draw));
    EventSuite<DRAWBOT_SurfaceSuite2> surface(c.in, c.out, kDRAWBOT_SurfaceSuite,
                                              kDRAWBOT_SurfaceSuite_Version2, static_cast<bool>(supplier));
    EventSuite<DRAWBOT_PathSuite1> path(c.in, c.out, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1,
                                        static_cast<bool>(surface));
    // Each suite is attempted only if the one before it was acquired, so a held path suite means
    // that all four are held. On this return the destructors release the ones acquired so far.
    if (!path) return PF_Err_BAD_CALLBACK_PARAM;

    const DRAWBOT_DrawRef ref = drawingReference(c, err);
    DRAWBOT_SupplierRef supplierRef = nullptr;
    DRAWBOT_SurfaceRef surfaceRef = nullptr;
    if (!err) err = draw->GetSupplier(ref, &supplierRef);
    if (!err) err = draw->GetSurface(ref, &surfaceRef);
    if (!err) {
        const DrawbotSuites suites{draw.get(), supplier.get(), surface.get(), path.get()};
        drawControl(c, suites, supplierRef, surfaceRef);
    }
    draw.release();
    supplier.release();
    surface.release();
    path.release();
    if (!err) c.markHandled();
    return err;
}

bool isCustomControl(PF_ParamIndex index) {
    return index == kScaleOverLifeIndex || index == kColorGradientIndex || index == kOpacityOverLifeIndex;
}

}  // namespace

PF_Err handleCustomUIEvent(PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*,
                           PF_EventExtra* extra) {
    if (!in || !extra) return PF_Err_NONE;
    PF_EventExtra& e = *extra;
    // This check also limits the index used on params below to the three known ones.
    if (e.effect_win.area != PF_EA_CONTROL || !isCustomControl(e.effect_win.index)) return PF_Err_NONE;

    const EventContext c{*in, out, params ? params[e.effect_win.index] : nullptr, e,
                         e.effect_win.current_frame};
    const bool gradient = e.effect_win.index == kColorGradientIndex;
    if (e.e_type == PF_Event_DRAW) return drawEvent(c);
    // Drawing comes before this check because a control without a value is still painted; the
    // other events need a value to work on.
    if (!c.value()) return PF_Err_NONE;

    switch (e.e_type) {
        case PF_Event_DO_CLICK:
            gradient ? clickGradient(c) : clickCurve(c);
            break;
        case PF_Event_DRAG:
            gradient ? dragGradient(c) : dragCurve(c);
            break;
        case PF_Event_ADJUST_CURSOR: {
            const float h = static_cast<float>(e.u.adjust_cursor.screen_point.h);
            const float v = static_cast<float>(e.u.adjust_cursor.screen_point.v);
            e.u.adjust_cursor.set_cursor = gradient ? gradientCursor(c, h, v) : curveCursor(c, h, v);
            c.markHandled();
            break;
        }
        default:
            break;
    }
    return PF_Err_NONE;
}

}  // namespace vorlen
