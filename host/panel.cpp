/*
 * Plays the host's side of an effect panel: it turns draws, clicks, drags and cursor queries into
 * event records, sends them to the module and collects what came back. openPanel comes first,
 * since it registers the suites the module draws and picks colours with, and enters the panel in a
 * map keyed by host. Each event passes through sendPanelEvent, which keeps the drawn canvas and
 * the drag state per parameter for later calls. Custom parameter values are read and written as
 * raw records, and panelBalanced adds drawing objects left open to the ledger's findings.
 */
#include "host/panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorlen::host {
namespace {

// In order from top to bottom: controlFrame stacks the controls as listed, so a change of order
// moves their frames.
constexpr int32_t kControlIds[] = {40, 48, 52};
constexpr A_long kPanelLeft = 16;
constexpr A_long kPanelTop = 8;
constexpr A_long kTitleRow = 24;
// Marks contexts built by sendPanelEvent; getDrawingReference refuses a context with another value
// before it touches the canvas pointer.
constexpr uint32_t kContextMagic = 0x50414E4C;

// The app suite's picker has no context argument: it finds its panel through the host of
// the command that is running.
std::mutex panelsMutex;
// One panel per host, not owned by the map: the Panel destructor takes its own entry out.
std::map<const Host*, Panel*> panels;

Panel* panelOf(const Host* host) {
    std::lock_guard<std::mutex> lock(panelsMutex);
    auto it = panels.find(host);
    return it == panels.end() ? nullptr : it->second;
}

// A panel asked to fail hands out a context without a drawing target, which this refuses.
PF_Err getDrawingReference(const PF_ContextH context, DRAWBOT_DrawRef* ref) {
    if (!context || !ref || context->magic != kContextMagic || !context->cgrafptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    *ref = drawRefOf(*static_cast<DrawbotCanvas*>(context->cgrafptr));
    return PF_Err_NONE;
}

// Answers from the panel's queue, logging what the module asked with; no answer is a cancel.
PF_Err pickColour(const A_char* title, const PF_PixelFloat* sample, PF_Boolean workingSpaceToMonitor,
                  PF_PixelFloat* result) {
    Panel* panel = panelOf(currentHost());
    if (!panel || !result) return PF_Interrupt_CANCEL;
    // Logged before the queue is looked at, so cancelled calls are recorded too. *result is logged
    // as the module passed it, before an answer overwrites it.
    panel->pickerCalls.push_back(
        {title ? title : "", sample ? *sample : PF_PixelFloat{}, *result, workingSpaceToMonitor != 0});
    if (panel->pickerAnswers.empty()) return PF_Interrupt_CANCEL;
    const PickerAnswer answer = panel->pickerAnswers.front();
    panel->pickerAnswers.pop_front();
    if (answer.cancel) return PF_Interrupt_CANCEL;
    result->red = answer.red;
    result->green = answer.green;
    result->blue = answer.blue;
    // An answer carries three colour channels only, so alpha is set to opaque. On a cancel the
    // result is left as it was.
    result->alpha = 1.0f;
    return PF_Err_NONE;
}

const PF_EffectCustomUISuite2 kCustomUISuite{getDrawingReference};
const PFAppSuite1 kAppSuite{pickColour};

// Keeps a record's count within its array. The comparison is unsigned: 3 with capacity 8 stays 3,
// 20 becomes 8, and -1 turns into 4294967295 and so also becomes 8.
int32_t cutCount(int32_t count, int32_t capacity) {
    return static_cast<int32_t>(
        std::min<uint32_t>(static_cast<uint32_t>(count), static_cast<uint32_t>(capacity)));
}

// Bytes of another size than Record give no value. They are copied with memcpy because a byte
// buffer is not itself a Record object.
template <typename Record>
std::optional<Record> recordValue(Host& host, int32_t paramId, double frame) {
    const std::vector<uint8_t> bytes = arbBytesAt(host, paramId, frame);
    if (bytes.size() != sizeof(Record)) return std::nullopt;
    Record r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

}  // namespace

Panel::~Panel() {
    std::lock_guard<std::mutex> lock(panelsMutex);
    // A newer panel on the same host may have replaced this one in the map; its entry must stay.
    auto it = panels.find(host);
    if (it != panels.end() && it->second == this) panels.erase(it);
}

std::unique_ptr<Panel> openPanel(Host& host, const PanelOptions& options) {
    auto panel = std::make_unique<Panel>();
    panel->host = &host;
    panel->options = options;
    // The baseline for panelBalanced, so that bad releases from before this panel opened are not
    // held against it.
    panel->badReleasesAtOpen = drawbotBadReleases();
    registerDrawbotSuites(host);
    registerSuite(host, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion2, &kCustomUISuite);
    registerSuite(host, kPFAppSuite, kPFAppSuiteVersion1, &kAppSuite);
    std::lock_guard<std::mutex> lock(panelsMutex);
    panels[&host] = panel.get();
    return panel;
}

// Each control sits below a title row. If the first is 100 high, its top is 8 + 24 = 32 and its
// bottom 132, and the second starts at 132 + 24 = 156. A parameter without a definition has no
// size but still takes its title row; an id not in the list gives an empty rectangle.
PF_Rect controlFrame(const Host& host, int32_t paramId) {
    A_long top = kPanelTop;
    for (int32_t id : kControlIds) {
        const ParamDefinition* d = paramDefinition(host, id);
        const A_long width = d ? d->def.ui_width : 0;
        const A_long height = d ? d->def.ui_height : 0;
        top += kTitleRow;
        if (id == paramId) return {kPanelLeft, top, kPanelLeft + width, top + height};
        top += height;
    }
    return {0, 0, 0, 0};
}

PanelEventResult sendPanelEvent(Panel& panel, const PanelEvent& event) {
    Host& host = *panel.host;
    PF_EventExtra extra{};
    extra.e_type = event.type;
    extra.effect_win.index = event.paramId;
    extra.effect_win.area = event.area;
    extra.effect_win.current_frame = controlFrame(host, event.paramId);

    // Declared outside the switch because the context holds only a plain pointer to it, and the
    // module draws through that pointer during sendEvent.
    std::unique_ptr<DrawbotCanvas> canvas;
    PF_Context context{kContextMagic, PF_Window_EFFECT, 0, nullptr, nullptr};
    switch (event.type) {
        case PF_Event_DRAW: {
            DrawbotCanvasDesc desc;
            desc.frame = extra.effect_win.current_frame;
            desc.zoom = panel.options.zoom;
            desc.failGetSupplier = panel.failGetSupplier;
            desc.failGetSurface = panel.failGetSurface;
            canvas = newDrawbotCanvas(desc);
            // A null target makes getDrawingReference fail, which is how a panel simulates a
            // missing drawing reference; the canvas itself is still kept as the picture.
            context.cgrafptr = panel.failDrawingReference ? nullptr : canvas.get();
            extra.u.draw.update_rect = desc.frame;
            break;
        }
        case PF_Event_DRAG:
            // A drag goes on from the click data the module left at the last event, with only the
            // point replaced. Without a stored state it starts from a default one.
            extra.u.do_click = panel.dragState[event.paramId];
            extra.u.do_click.screen_point = {event.h, event.v};
            break;
        case PF_Event_ADJUST_CURSOR:
            extra.u.adjust_cursor.screen_point = {event.h, event.v};
            extra.u.adjust_cursor.modifiers = event.modifiers;
            extra.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
            break;
        default:
            extra.u.do_click.screen_point = {event.h, event.v};
            extra.u.do_click.num_clicks = event.clicks;
            extra.u.do_click.modifiers = event.modifiers;
            break;
    }
    extra.contextH = &context;

    const CommandResult command = sendEvent(host, extra, event.frame);
    // The context is a local of this function, so its address must not leave in the copy of extra
    // that is returned.
    extra.contextH = nullptr;

    PanelEventResult result;
    result.err = command.err;
    result.out = command.out;
    result.extra = extra;
    result.handled = (extra.evt_out_flags & PF_EO_HANDLED_EVENT) != 0;
    // True only if the event's own parameter changed; changes to others are not shown here.
    result.changed = std::find(command.changedParams.begin(), command.changedParams.end(), event.paramId) !=
                     command.changedParams.end();
    // Only a draw makes a canvas. It replaces the parameter's previous picture, which is
    // destroyed.
    if (canvas) panel.pictures[event.paramId] = std::move(canvas);
    // Saved only when the module asks for drags to follow; otherwise an earlier state stays until
    // clickControl erases it.
    if ((event.type == PF_Event_DO_CLICK || event.type == PF_Event_DRAG) && extra.u.do_click.send_drag)
        panel.dragState[event.paramId] = extra.u.do_click;
    return result;
}

PanelEventResult drawControl(Panel& panel, int32_t paramId, double frame) {
    PanelEvent e;
    e.type = PF_Event_DRAW;
    e.paramId = paramId;
    e.frame = frame;
    return sendPanelEvent(panel, e);
}

PanelEventResult clickControl(Panel& panel, int32_t paramId, int32_t h, int32_t v, int32_t clicks,
                              A_long modifiers, double frame) {
    PanelEvent e;
    e.type = PF_Event_DO_CLICK;
    e.paramId = paramId;
    e.h = h;
    e.v = v;
    e.clicks = clicks;
    e.modifiers = modifiers;
    e.frame = frame;
    // A new click must not leave an older drag's state behind: if the module asks for no drag this
    // time, a later dragControl would pick the old one up.
    panel.dragState.erase(paramId);
    return sendPanelEvent(panel, e);
}

// Meant to follow a clickControl on the same parameter, whose stored state it continues.
PanelEventResult dragControl(Panel& panel, int32_t paramId, int32_t h, int32_t v, double frame) {
    PanelEvent e;
    e.type = PF_Event_DRAG;
    e.paramId = paramId;
    e.h = h;
    e.v = v;
    e.frame = frame;
    return sendPanelEvent(panel, e);
}

// Gives PF_Cursor_NONE when the module sets no cursor, as sendPanelEvent fills that in beforehand.
PF_CursorType cursorAt(Panel& panel, int32_t paramId, int32_t h, int32_t v) {
    PanelEvent e;
    e.type = PF_Event_ADJUST_CURSOR;
    e.paramId = paramId;
    e.h = h;
    e.v = v;
    return sendPanelEvent(panel, e).extra.u.adjust_cursor.set_cursor;
}

// Null if the parameter was never drawn. The panel owns the canvas, and the next draw of the same
// parameter destroys it.
const DrawbotCanvas* picture(const Panel& panel, int32_t paramId) {
    auto it = panel.pictures.find(paramId);
    return it == panel.pictures.end() ? nullptr : it->second.get();
}

std::optional<GradientRecord> gradientValue(Host& host, double frame) {
    return recordValue<GradientRecord>(host, 48, frame);
}

std::optional<LifeCurveRecord> curveValue(Host& host, int32_t paramId, double frame) {
    return recordValue<LifeCurveRecord>(host, paramId, frame);
}

bool setGradientValue(Host& host, const GradientRecord& record) {
    return setArbValue(host, 48, &record, sizeof record);
}

bool setCurveValue(Host& host, int32_t paramId, const LifeCurveRecord& record) {
    return setArbValue(host, paramId, &record, sizeof record);
}

// Lists the stops within the array's capacity, whatever the stored count says, and marks the
// selected one.
std::string describeGradient(const GradientRecord& g) {
    std::string out;
    char line[160];
    const int32_t n = cutCount(g.stopCount, kMaxGradientStops);
    for (int32_t k = 0; k < n; ++k) {
        const GradientStop& s = g.stops[k];
        std::snprintf(line, sizeof line, "stop %d: position %.3f  rgb %.3f %.3f %.3f%s\n", k, s.position,
                      s.red, s.green, s.blue, k == g.selectedStop ? "  (selected)" : "");
        out += line;
    }
    if (n == 0) out += "no stops\n";
    return out;
}

std::string describeCurve(const LifeCurveRecord& c) {
    std::string out;
    char line[120];
    std::snprintf(line, sizeof line, "value range %.3f\n", c.valueRange);
    out += line;
    const int32_t n = cutCount(c.pointCount, kMaxCurvePoints);
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "point %d: x %.3f  y %.3f\n", i, c.pointX[i], c.pointY[i]);
        out += line;
    }
    if (n == 0) out += "no points\n";
    return out;
}

bool panelBalanced(const Panel& panel, std::string* description) {
    std::string open;
    // Comes first because it overwrites the text; the drawing findings below are appended to it.
    ledgerBalanced(*panel.host, &open);
    // Only the latest canvas of each parameter is looked at, since a redraw discards the one
    // before.
    for (const auto& [id, canvas] : panel.pictures) {
        if (canvas->liveObjects != 0)
            open += "drawbot objects of parameter " + std::to_string(id) + ": " +
                    std::to_string(canvas->liveObjects) + " made and not released\n";
        if (canvas->misuses != 0)
            open += "drawbot primitives of parameter " + std::to_string(id) +
                    " given a dead or foreign object: " + std::to_string(canvas->misuses) + "\n";
    }
    // Only the rise since openPanel counts: 5 now against 3 at opening is reported as 2.
    const int64_t badReleases = drawbotBadReleases() - panel.badReleasesAtOpen;
    if (badReleases != 0)
        open += "drawbot objects released that were not live: " + std::to_string(badReleases) + "\n";
    if (description) *description = open;
    return open.empty();
}

}  // namespace vorlen::host
