// The effect panel of the reference host: draws the module's custom controls on cairo and sends
// them clicks, drags and cursor requests at panel coordinates, as the compositing host does.
//
//   auto panel = openPanel(*host, {.zoom = 4});     // adds the Drawbot, custom-UI and app suites
//   PF_Rect f = controlFrame(*host, 48);            // "Color Gradient", in panel pixels
//   drawControl(*panel, 48);                        // picture(*panel, 48) holds the drawing
//   clickControl(*panel, 48, f.left + 60, f.top + 14);             // inserts a stop, starts a drag
//   dragControl(*panel, 48, f.left + 120, f.top + 14);             // moves it
//   panel->pickerAnswers.push_back({.red = 1});                     // the next picker answers red
//   clickControl(*panel, 48, f.left + 120, f.top + 30, 2);          // double click: picker
//   std::optional<GradientRecord> g = gradientValue(*host);
//   std::string open; EXPECT_TRUE(panelBalanced(*panel, &open)) << open;
//
// Controls are laid out one under another from (16, 8), each as wide and high as its parameter
// asked, with a title row of 24 pixels above each; a frame with a non-zero origin shows any
// code that forgets the frame's corner.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/drawbot_cairo.h"
#include "host/reference_host.h"
#include "src/frame_data/records.h"

namespace vorlen::host {

// What the colour picker does when the module next opens it.
struct PickerAnswer {
    bool cancel = false;
    float red = 0, green = 0, blue = 0;
};

struct PickerCall {
    std::string title;
    PF_PixelFloat sample{};
    PF_PixelFloat resultIn{};  // the result colour as the module passed it in
    bool workingSpaceToMonitor = false;
};

struct PanelOptions {
    double zoom = 1.0;  // pictures are drawn this many times larger
};

struct Panel {
    Host* host = nullptr;
    PanelOptions options;
    std::deque<PickerAnswer> pickerAnswers;  // used in order; when empty the picker cancels
    std::vector<PickerCall> pickerCalls;
    std::map<int32_t, std::unique_ptr<DrawbotCanvas>> pictures;  // the latest drawing per parameter
    // Drag state the host keeps between a click and its drags, per parameter.
    std::map<int32_t, PF_DoClickEventInfo> dragState;
    // Failure paths of the drawing interface.
    bool failDrawingReference = false;
    bool failGetSupplier = false;
    bool failGetSurface = false;
    int64_t badReleasesAtOpen = 0;

    ~Panel();
};

std::unique_ptr<Panel> openPanel(Host& host, const PanelOptions& options = {});

// The frame of a parameter's control (ids 40, 48, 52 have controls; others get an empty frame).
PF_Rect controlFrame(const Host& host, int32_t paramId);

struct PanelEvent {
    PF_EventType type = PF_Event_DO_CLICK;
    int32_t paramId = 48;
    PF_EffectArea area = PF_EA_CONTROL;
    int32_t h = 0, v = 0;  // panel coordinates
    int32_t clicks = 1;
    A_long modifiers = PF_Mod_NONE;
    double frame = 0;  // composition frame whose value is edited
};

struct PanelEventResult {
    PF_Err err = 0;
    bool handled = false;   // PF_EO_HANDLED_EVENT
    bool changed = false;   // the module marked the parameter changed
    PF_EventExtra extra{};  // as the module left it (cursor, drag state, out flags)
    PF_OutData out{};
};

// Sends any event. Draw events draw on a new canvas kept in `pictures`; clicks that start a
// drag keep the drag state for the drags that follow.
PanelEventResult sendPanelEvent(Panel& panel, const PanelEvent& event);

PanelEventResult drawControl(Panel& panel, int32_t paramId, double frame = 0);
PanelEventResult clickControl(Panel& panel, int32_t paramId, int32_t h, int32_t v, int32_t clicks = 1,
                              A_long modifiers = PF_Mod_NONE, double frame = 0);
PanelEventResult dragControl(Panel& panel, int32_t paramId, int32_t h, int32_t v, double frame = 0);
PF_CursorType cursorAt(Panel& panel, int32_t paramId, int32_t h, int32_t v);

const DrawbotCanvas* picture(const Panel& panel, int32_t paramId);

// The stored value of a parameter, read back through the module's callbacks; none when the
// stored bytes are not a record of that kind.
std::optional<GradientRecord> gradientValue(Host& host, double frame = 0);
std::optional<LifeCurveRecord> curveValue(Host& host, int32_t paramId, double frame = 0);
// Stores a record as the parameter's constant value (through UNFLATTEN).
bool setGradientValue(Host& host, const GradientRecord& record);
bool setCurveValue(Host& host, int32_t paramId, const LifeCurveRecord& record);

// One line per stop or point, e.g. "stop 0: position 0.000  rgb 1.000 1.000 0.000".
std::string describeGradient(const GradientRecord& g);
std::string describeCurve(const LifeCurveRecord& c);

// The host's ledger balanced, and every Drawbot object made for the panel released.
bool panelBalanced(const Panel& panel, std::string* description = nullptr);

}  // namespace vorlen::host
