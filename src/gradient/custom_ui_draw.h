// Drawing of the three custom controls in the effect panel, through the host's Drawbot suites.
//
//   DrawbotSuites suites{draw, supplier, surface, path};   // acquired by the event handler
//   drawGradientControl(suites, supplierRef, surfaceRef, frame, &gradient);
//   drawLifeCurveControl(suites, supplierRef, surfaceRef, frame, nullptr);   // no value: frame only
//
// Every pen, brush, path and font is released right after the primitive that uses it; the
// record is only read. The results of the drawing calls are not checked: a failed primitive
// only leaves part of the control undrawn.
#pragma once

#include "aesdk/aesdk.h"
#include "frame_data/records.h"

namespace vorlen {

struct DrawbotSuites {
    const DRAWBOT_DrawbotSuite1* draw;
    const DRAWBOT_SupplierSuite1* supplier;
    const DRAWBOT_SurfaceSuite2* surface;
    const DRAWBOT_PathSuite1* path;
};

// The colour strip with one marker per stop; only the background without a record or stops.
void drawGradientControl(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                         DRAWBOT_SurfaceRef surface, const PF_Rect& frame, const GradientRecord* record);

// Grid and plot border always; the curve, its points and the reset button with a record.
void drawLifeCurveControl(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                          DRAWBOT_SurfaceRef surface, const PF_Rect& frame, const LifeCurveRecord* record);

}  // namespace vorlen
