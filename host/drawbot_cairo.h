// The host's Drawbot drawing interface, answered on cairo: the four suites a custom control
// draws through, and the canvas one control draws on.
//
//   auto canvas = newDrawbotCanvas({.frame = {16, 8, 216, 48}, .zoom = 4});
//   context.cgrafptr = canvas.get();           // what PF_GetDrawingReference hands out
//   ... the module draws through the suites ...
//   Image picture = canvasImage(*canvas);      // straight RGBA, (frame width x zoom) wide
//   Rgba grey = canvasPixel(*canvas, 20.0, 30.0); // at panel coordinates
//   EXPECT_EQ(canvas->liveObjects, 0);         // every pen, brush, font and path released
//
// A canvas covers one control frame in panel coordinates, scaled by the zoom. Each primitive
// is also logged (kind, colour, pen width, path, text) so tests can check the drawing order.
// Angles of AddArc are degrees, clockwise on screen (y grows downward), as cairo draws them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "host/images.h"

namespace vorlen::host {

struct Host;

struct DrawbotPathOp {
    enum Kind { MoveTo, LineTo, BezierTo, Rect, Arc, Close } kind;
    float v[6];  // MoveTo/LineTo x,y; BezierTo 3 points; Rect l,t,w,h; Arc cx,cy,r,start,sweep
};

struct DrawbotPrimitive {
    enum Kind { PaintRect, FillPath, StrokePath, DrawString } kind = PaintRect;
    DRAWBOT_ColorRGBA color{};        // of the rectangle, brush or pen
    float penWidth = 0;               // StrokePath
    DRAWBOT_RectF32 rect{};           // PaintRect
    std::vector<DrawbotPathOp> path;  // FillPath, StrokePath
    int32_t fillType = 0;             // FillPath
    std::string text;                 // DrawString, as UTF-8
    float fontSize = 0;
    DRAWBOT_PointF32 origin{};
};

struct DrawbotCanvasDesc {
    PF_Rect frame{0, 0, 0, 0};  // the control frame in panel pixels
    double zoom = 1.0;
    bool failGetSupplier = false;  // GetSupplier / GetSurface answer an error (for failure paths)
    bool failGetSurface = false;
};

struct DrawbotObject;

struct DrawbotCanvas {
    DrawbotCanvasDesc desc;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::vector<DrawbotPrimitive> primitives;
    int64_t liveObjects = 0;  // pens, brushes, fonts and paths made and not yet released
    int64_t objectsMade = 0;
    int64_t misuses = 0;  // a primitive given an object that is not a live one of its kind
    std::unique_ptr<DrawbotObject> supplier;
    std::unique_ptr<DrawbotObject> surfaceObject;

    ~DrawbotCanvas();
};

std::unique_ptr<DrawbotCanvas> newDrawbotCanvas(const DrawbotCanvasDesc& desc);
DRAWBOT_DrawRef drawRefOf(DrawbotCanvas& canvas);

// The canvas pixels as straight colour, and one pixel at panel coordinates (transparent
// outside the canvas).
Image canvasImage(const DrawbotCanvas& canvas);
Rgba canvasPixel(const DrawbotCanvas& canvas, double panelX, double panelY);

const DRAWBOT_DrawbotSuite1& drawbotDrawSuite();
const DRAWBOT_SupplierSuite1& drawbotSupplierSuite();
const DRAWBOT_SurfaceSuite2& drawbotSurfaceSuite();
const DRAWBOT_PathSuite1& drawbotPathSuite();

// Offers the four suites through the host's basic suite.
void registerDrawbotSuites(Host& host);

// ReleaseObject calls with something that is not a live object (a double release, or the
// supplier or surface, which the host owns), over the whole process.
int64_t drawbotBadReleases();

std::string utf16ToUtf8(const DRAWBOT_UTF16Char* text);

}  // namespace vorlen::host
