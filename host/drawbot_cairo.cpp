/*
 * Lets a module draw through four tables of callbacks onto a cairo image surface, and gives the
 * result back as straight-colour pixels. newDrawbotCanvas makes the surface along with one
 * supplier and one surface object; the module reaches these through the draw ref, makes pens,
 * brushes, fonts and paths from the supplier, and passes them to the surface calls. Refs are raw
 * object pointers, looked up in a process-wide set under a mutex before they are followed. Each
 * surface call first appends a primitive to the canvas log and then paints it. Coordinates stay in
 * panel units throughout, since the cairo transform set at creation applies the frame offset and
 * zoom.
 */
#include "host/drawbot_cairo.h"

#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "host/reference_host.h"

namespace vorlen::host {

constexpr SPErr kDrawbotError = 1;  // any non-zero answer is an error to the caller
constexpr double kPi = 3.14159265358979323846;

// One struct stands behind all the object refs, with `kind` telling which fields count: a pen uses
// color and size, a brush color, a font size, a path ops. `canvas` is a plain pointer that does
// not own; releaseObject writes through it, so a canvas must outlive the objects made on it.
struct DrawbotObject {
    enum Kind { Supplier, Surface, Pen, Brush, Font, Path } kind;
    DrawbotCanvas* canvas = nullptr;
    DRAWBOT_ColorRGBA color{};
    float size = 0;  // pen width or font size
    std::vector<DrawbotPathOp> ops;
};

namespace {

// Objects handed out and not yet released, so a stale or foreign reference is caught rather
// than followed.
std::mutex liveMutex;
// Guarded by liveMutex and shared by all canvases; distinct from DrawbotCanvas::liveObjects, which
// is a count for one canvas.
std::unordered_set<const DrawbotObject*> liveObjects;
// Atomic because drawbotBadReleases reads it without taking liveMutex.
std::atomic<int64_t> badReleases{0};

// Turns a ref into an object, or null when it is null, not in the set or of another kind.
DrawbotObject* live(DRAWBOT_ObjectRef ref, DrawbotObject::Kind kind) {
    auto* object = reinterpret_cast<DrawbotObject*>(ref);
    std::lock_guard<std::mutex> lock(liveMutex);
    // The order of the tests matters: `kind` is read only once the set has shown that the pointer
    // still refers to an existing object.
    if (!object || !liveObjects.count(object) || object->kind != kind) return nullptr;
    return object;
}

// The caller of the suite owns the result until releaseObject deletes it. Colour, size and ops
// start empty and are filled in by the function for that kind.
DRAWBOT_ObjectRef newObject(DrawbotCanvas& canvas, DrawbotObject::Kind kind) {
    auto* object = new DrawbotObject{kind, &canvas, {}, 0, {}};
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        liveObjects.insert(object);
    }
    // The counts cover only what a module makes and must release, so a balanced drawing ends with
    // liveObjects at 0.
    if (kind != DrawbotObject::Supplier && kind != DrawbotObject::Surface) {
        ++canvas.liveObjects;
        ++canvas.objectsMade;
    }
    return reinterpret_cast<DRAWBOT_ObjectRef>(object);
}

// Takes an object out of the set without deleting it, for the two objects that the canvas itself
// owns.
void forget(const DrawbotObject* object) {
    std::lock_guard<std::mutex> lock(liveMutex);
    liveObjects.erase(object);
}

// A draw ref is the canvas pointer itself, as drawRefOf makes it, not a DrawbotObject, so it does
// not go through live().
DrawbotCanvas* canvasOfDrawRef(DRAWBOT_DrawRef ref) { return reinterpret_cast<DrawbotCanvas*>(ref); }

void setSource(cairo_t* cr, const DRAWBOT_ColorRGBA& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Builds the recorded steps as cairo's current path, in panel units. A path object holds only its
// ops, so the same one can be filled and then stroked, each call rebuilding it from the start.
void replayPath(cairo_t* cr, const std::vector<DrawbotPathOp>& ops) {
    cairo_new_path(cr);
    for (const DrawbotPathOp& op : ops) {
        const float* v = op.v;
        switch (op.kind) {
            case DrawbotPathOp::MoveTo:
                cairo_move_to(cr, v[0], v[1]);
                break;
            case DrawbotPathOp::LineTo:
                cairo_line_to(cr, v[0], v[1]);
                break;
            case DrawbotPathOp::BezierTo:
                cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            case DrawbotPathOp::Rect:
                cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
                break;
            case DrawbotPathOp::Arc: {
                // An arc starts a figure of its own rather than joining the previous point.
                cairo_new_sub_path(cr);
                const double start = v[3] * kPi / 180.0;
                const double end = (v[3] + v[4]) * kPi / 180.0;
                // The direction must follow the sign of the sweep. cairo_arc raises an end angle
                // that lies below the start by full turns, so start 0 with sweep -90 would come
                // out as a 270 degree arc; cairo_arc_negative draws the intended quarter turn.
                if (v[4] >= 0)
                    cairo_arc(cr, v[0], v[1], v[2], start, end);
                else
                    cairo_arc_negative(cr, v[0], v[1], v[2], start, end);
                break;
            }
            case DrawbotPathOp::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

// ---- Draw suite ----

SPErr getSupplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out) {
    DrawbotCanvas* canvas = canvasOfDrawRef(ref);
    // The failure switch is tested together with the null checks, and `*out` is left untouched on
    // error.
    if (!canvas || !out || canvas->desc.failGetSupplier) return kDrawbotError;
    *out = reinterpret_cast<DRAWBOT_SupplierRef>(canvas->supplier.get());
    return kSPNoError;
}

SPErr getSurface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out) {
    DrawbotCanvas* canvas = canvasOfDrawRef(ref);
    if (!canvas || !out || canvas->desc.failGetSurface) return kDrawbotError;
    *out = reinterpret_cast<DRAWBOT_SurfaceRef>(canvas->surfaceObject.get());
    return kSPNoError;
}

// ---- Supplier suite ----

DrawbotCanvas* supplierCanvas(DRAWBOT_SupplierRef ref) {
    // Supplier calls come through here, so a surface or pen ref passed as a supplier yields null
    // and the call answers an error.
    DrawbotObject* supplier = live(ref, DrawbotObject::Supplier);
    return supplier ? supplier->canvas : nullptr;
}

SPErr newPen(DRAWBOT_SupplierRef ref, const DRAWBOT_ColorRGBA* color, float size, DRAWBOT_PenRef* out) {
    DrawbotCanvas* canvas = supplierCanvas(ref);
    if (!canvas || !color || !out) return kDrawbotError;
    *out = newObject(*canvas, DrawbotObject::Pen);
    auto* pen = reinterpret_cast<DrawbotObject*>(*out);
    // The colour is copied, so the caller's struct need not outlive this call.
    pen->color = *color;
    pen->size = size;
    return kSPNoError;
}

SPErr newBrush(DRAWBOT_SupplierRef ref, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* out) {
    DrawbotCanvas* canvas = supplierCanvas(ref);
    if (!canvas || !color || !out) return kDrawbotError;
    *out = newObject(*canvas, DrawbotObject::Brush);
    reinterpret_cast<DrawbotObject*>(*out)->color = *color;
    return kSPNoError;
}

SPErr supportsText(DRAWBOT_SupplierRef ref, uint8_t* out) {
    if (!supplierCanvas(ref) || !out) return kDrawbotError;
    *out = 1;
    return kSPNoError;
}

// In panel units like the other sizes: at zoom 4 the text is set at 44 surface pixels.
constexpr float kDefaultFontSize = 11.0f;

SPErr getDefaultFontSize(DRAWBOT_SupplierRef ref, float* out) {
    if (!supplierCanvas(ref) || !out) return kDrawbotError;
    *out = kDefaultFontSize;
    return kSPNoError;
}

// A font object is just a size; drawString chooses the face.
SPErr newDefaultFont(DRAWBOT_SupplierRef ref, float size, DRAWBOT_FontRef* out) {
    DrawbotCanvas* canvas = supplierCanvas(ref);
    if (!canvas || !out) return kDrawbotError;
    *out = newObject(*canvas, DrawbotObject::Font);
    reinterpret_cast<DrawbotObject*>(*out)->size = size;
    return kSPNoError;
}

SPErr newPath(DRAWBOT_SupplierRef ref, DRAWBOT_PathRef* out) {
    DrawbotCanvas* canvas = supplierCanvas(ref);
    if (!canvas || !out) return kDrawbotError;
    *out = newObject(*canvas, DrawbotObject::Path);
    return kSPNoError;
}

SPErr releaseObject(DRAWBOT_ObjectRef ref) {
    auto* object = reinterpret_cast<DrawbotObject*>(ref);
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        // The supplier and surface are refused because the canvas holds them in unique_ptrs and
        // would delete them a second time.
        const bool owned = object && liveObjects.count(object) && object->kind != DrawbotObject::Supplier &&
                           object->kind != DrawbotObject::Surface;
        if (!owned) {
            ++badReleases;
            return kDrawbotError;
        }
        // Erased in the same locked section as the check, so of two releases of one ref the second
        // finds nothing and is counted as bad.
        liveObjects.erase(object);
    }
    // The count must be lowered before the delete, since the canvas is reached through the object.
    --object->canvas->liveObjects;
    delete object;
    return kSPNoError;
}

// ---- Surface suite ----

DrawbotCanvas* surfaceCanvas(DRAWBOT_SurfaceRef ref) {
    DrawbotObject* surface = live(ref, DrawbotObject::Surface);
    return surface ? surface->canvas : nullptr;
}

SPErr paintRect(DRAWBOT_SurfaceRef ref, const DRAWBOT_ColorRGBA* color, const DRAWBOT_RectF32* rect) {
    DrawbotCanvas* canvas = surfaceCanvas(ref);
    if (!canvas || !color || !rect) return kDrawbotError;
    DrawbotPrimitive p;
    p.kind = DrawbotPrimitive::PaintRect;
    p.color = *color;
    p.rect = *rect;
    canvas->primitives.push_back(p);
    // Drops any current path left on the context, so that only this rectangle is filled.
    cairo_new_path(canvas->cr);
    cairo_rectangle(canvas->cr, rect->left, rect->top, rect->width, rect->height);
    setSource(canvas->cr, *color);
    cairo_fill(canvas->cr);
    return kSPNoError;
}

// A primitive's objects must be live and made on the same canvas as the surface.
template <typename... Objects>
bool usable(DrawbotCanvas* canvas, Objects*... objects) {
    // live() has already turned stale refs and refs of the wrong kind into null, so this fold
    // catches those as well as objects from another canvas. A failing call adds one misuse,
    // however many of its objects are unfit.
    const bool ok = ((objects && objects->canvas == canvas) && ...);
    if (!ok && canvas) ++canvas->misuses;
    return ok;
}

SPErr fillPath(DRAWBOT_SurfaceRef ref, DRAWBOT_BrushRef brushRef, DRAWBOT_PathRef pathRef,
               DRAWBOT_FillType fill) {
    DrawbotCanvas* canvas = surfaceCanvas(ref);
    DrawbotObject* brush = live(brushRef, DrawbotObject::Brush);
    DrawbotObject* path = live(pathRef, DrawbotObject::Path);
    // The canvas is tested first: with no valid surface there is no canvas to count a misuse on.
    if (!canvas || !usable(canvas, brush, path)) return kDrawbotError;
    DrawbotPrimitive p;
    p.kind = DrawbotPrimitive::FillPath;
    p.color = brush->color;
    // The log takes its own copy of the ops, so extending or releasing the path afterwards does
    // not change what was recorded.
    p.path = path->ops;
    p.fillType = fill;
    canvas->primitives.push_back(p);
    replayPath(canvas->cr, path->ops);
    // The fill rule stays set on the context between calls, so it is given anew for each fill;
    // types other than even-odd use the winding rule.
    cairo_set_fill_rule(
        canvas->cr, fill == kDRAWBOT_FillType_EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    setSource(canvas->cr, brush->color);
    cairo_fill(canvas->cr);
    return kSPNoError;
}

SPErr strokePath(DRAWBOT_SurfaceRef ref, DRAWBOT_PenRef penRef, DRAWBOT_PathRef pathRef) {
    DrawbotCanvas* canvas = surfaceCanvas(ref);
    DrawbotObject* pen = live(penRef, DrawbotObject::Pen);
    DrawbotObject* path = live(pathRef, DrawbotObject::Path);
    if (!canvas || !usable(canvas, pen, path)) return kDrawbotError;
    DrawbotPrimitive p;
    p.kind = DrawbotPrimitive::StrokePath;
    p.color = pen->color;
    p.penWidth = pen->size;
    p.path = path->ops;
    canvas->primitives.push_back(p);
    replayPath(canvas->cr, path->ops);
    cairo_set_line_width(canvas->cr, pen->size);
    setSource(canvas->cr, pen->color);
    cairo_stroke(canvas->cr);
    return kSPNoError;
}

// Drops characters from the end until the text fits, with "..." when asked.
std::string truncated(cairo_t* cr, std::string text, DRAWBOT_TextTruncation style, float width) {
    // A width of zero or less means no limit rather than no room.
    if (style == kDRAWBOT_TextTruncation_None || width <= 0) return text;
    // Every style other than None and End gets the dots, and they are placed at the end of the
    // text.
    const bool ellipsis = style != kDRAWBOT_TextTruncation_End;
    // Measures with the font currently set on `cr`, so the face and size must be selected before
    // this function is called. The advance is used rather than the ink width, as in the alignment
    // in drawString.
    auto advance = [&](const std::string& s) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        return e.x_advance;
    };
    if (advance(text) <= width) return text;
    while (!text.empty()) {
        do text.pop_back();  // never cut a UTF-8 sequence in two
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
        // The dots count towards the width, so the text is measured again with them after each
        // cut.
        const std::string candidate = ellipsis ? text + "..." : text;
        if (advance(candidate) <= width) return candidate;
    }
    // Reached when nothing fitted; the dots are then returned even if they are wider than the
    // limit.
    return ellipsis ? "..." : "";
}

// cairo's font machinery keeps process-wide caches; give them back at exit so leak checkers
// see only what our code holds.
void releaseFontCachesAtExit() {
    // drawString calls this for each string, but the exit handler must be registered just once per
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            // cairo lets go of its own font caches before fontconfig, which they rest on, is shut
            // down.
            cairo_debug_reset_static_data();
            FcFini();
        });
    });
}

SPErr drawString(DRAWBOT_SurfaceRef ref, DRAWBOT_BrushRef brushRef, DRAWBOT_FontRef fontRef,
                 const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                 DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation, float truncationWidth) {
    DrawbotCanvas* canvas = surfaceCanvas(ref);
    DrawbotObject* brush = live(brushRef, DrawbotObject::Brush);
    DrawbotObject* font = live(fontRef, DrawbotObject::Font);
    if (!canvas || !usable(canvas, brush, font) || !text || !origin) return kDrawbotError;
    releaseFontCachesAtExit();
    cairo_t* cr = canvas->cr;
    // Face and size come before truncation and measuring, because both depend on the context's
    // current font.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font->size);
    const std::string utf8 = truncated(cr, utf16ToUtf8(text), truncation, truncationWidth);

    DrawbotPrimitive p;
    p.kind = DrawbotPrimitive::DrawString;
    p.color = brush->color;
    // The log holds the text after truncation, but the origin as passed in, before any shift for
    // alignment.
    p.text = utf8;
    p.fontSize = font->size;
    p.origin = *origin;
    canvas->primitives.push_back(p);

    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    // cairo draws rightwards from the current point, so alignment moves the start by the advance
    // of the truncated text. With origin x 100 and an advance of 40, centred text starts at 80 and
    // right-aligned text at 60. The y value is the baseline.
    double x = origin->x;
    if (alignment == kDRAWBOT_TextAlignment_Center) x -= extents.x_advance / 2;
    if (alignment == kDRAWBOT_TextAlignment_Right) x -= extents.x_advance;
    cairo_new_path(cr);
    cairo_move_to(cr, x, origin->y);
    setSource(cr, brush->color);
    cairo_show_text(cr, utf8.c_str());
    return kSPNoError;
}

// ---- Path suite ----

SPErr addOp(DRAWBOT_PathRef ref, DrawbotPathOp op) {
    // Steps are only recorded here; nothing reaches cairo until the path is filled or stroked. A
    // bad path ref gives an error but is not counted as a misuse.
    DrawbotObject* path = live(ref, DrawbotObject::Path);
    if (!path) return kDrawbotError;
    path->ops.push_back(op);
    return kSPNoError;
}

// Slots of `v` that a step does not use are zero-filled by the aggregate initialisation.
SPErr moveTo(DRAWBOT_PathRef ref, float x, float y) { return addOp(ref, {DrawbotPathOp::MoveTo, {x, y}}); }
SPErr lineTo(DRAWBOT_PathRef ref, float x, float y) { return addOp(ref, {DrawbotPathOp::LineTo, {x, y}}); }

// `a` and `b` are the control points and `c` is the end point; the curve starts at the path's
// current point.
SPErr bezierTo(DRAWBOT_PathRef ref, const DRAWBOT_PointF32* a, const DRAWBOT_PointF32* b,
               const DRAWBOT_PointF32* c) {
    if (!a || !b || !c) return kDrawbotError;
    return addOp(ref, {DrawbotPathOp::BezierTo, {a->x, a->y, b->x, b->y, c->x, c->y}});
}

SPErr addRect(DRAWBOT_PathRef ref, const DRAWBOT_RectF32* r) {
    if (!r) return kDrawbotError;
    return addOp(ref, {DrawbotPathOp::Rect, {r->left, r->top, r->width, r->height}});
}

// Angles are kept in degrees as given; replayPath converts them to radians.
SPErr addArc(DRAWBOT_PathRef ref, const DRAWBOT_PointF32* centre, float radius, float start, float sweep) {
    if (!centre) return kDrawbotError;
    return addOp(ref, {DrawbotPathOp::Arc, {centre->x, centre->y, radius, start, sweep}});
}

SPErr closePath(DRAWBOT_PathRef ref) { return addOp(ref, {DrawbotPathOp::Close, {}}); }

// The tables are filled by position, so the order must match the suite structs. moveTo and lineTo
// share a signature, and swapping them would still compile.
const DRAWBOT_DrawbotSuite1 kDrawSuite{getSupplier, getSurface};
const DRAWBOT_SupplierSuite1 kSupplierSuite{newPen,         newBrush, supportsText, getDefaultFontSize,
                                            newDefaultFont, newPath,  releaseObject};
const DRAWBOT_SurfaceSuite2 kSurfaceSuite{paintRect, fillPath, strokePath, drawString};
const DRAWBOT_PathSuite1 kPathSuite{moveTo, lineTo, bezierTo, addRect, addArc, closePath};

// Undoes cairo's premultiplied storage: channel 64 with alpha 128 gives 0.5. Zero alpha gives 0
// instead of a division by zero, and rounding cannot push a result above 1.
float unpremultiplied(uint32_t channel, uint32_t alpha) {
    return alpha == 0 ? 0.0f : std::min(1.0f, static_cast<float>(channel) / static_cast<float>(alpha));
}

}  // namespace

// Defined here because the unique_ptr members need the full DrawbotObject type. Their objects
// leave the live set in this body, before the members are destroyed, so the set does not keep
// pointers to freed memory.
DrawbotCanvas::~DrawbotCanvas() {
    if (supplier) forget(supplier.get());
    if (surfaceObject) forget(surfaceObject.get());
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
}

std::unique_ptr<DrawbotCanvas> newDrawbotCanvas(const DrawbotCanvasDesc& desc) {
    auto canvas = std::make_unique<DrawbotCanvas>();
    canvas->desc = desc;
    // Zero, negative and NaN zooms all fail the comparison and become 1. The corrected value is
    // stored back because canvasPixel multiplies by it.
    const double zoom = desc.zoom > 0 ? desc.zoom : 1.0;
    canvas->desc.zoom = zoom;
    // Rounded up so that a fractional last pixel is still covered: 3 units at zoom 1.5 give 5
    // pixels. An empty or inverted frame still gets a surface one pixel wide.
    const int width = std::max(1, static_cast<int>(std::ceil((desc.frame.right - desc.frame.left) * zoom)));
    const int height = std::max(1, static_cast<int>(std::ceil((desc.frame.bottom - desc.frame.top) * zoom)));
    canvas->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    canvas->cr = cairo_create(canvas->surface);
    // cairo applies the later call to points first, so a point has the frame origin subtracted and
    // is then scaled. With left 16 and zoom 4, panel x 20 lands on surface x 16.
    cairo_scale(canvas->cr, zoom, zoom);
    cairo_translate(canvas->cr, -desc.frame.left, -desc.frame.top);

    // Created directly rather than through newObject because the canvas owns both of them; they
    // still have to join the live set below or live() would refuse them.
    canvas->supplier.reset(new DrawbotObject{DrawbotObject::Supplier, canvas.get(), {}, 0, {}});
    canvas->surfaceObject.reset(new DrawbotObject{DrawbotObject::Surface, canvas.get(), {}, 0, {}});
    std::lock_guard<std::mutex> lock(liveMutex);
    liveObjects.insert(canvas->supplier.get());
    liveObjects.insert(canvas->surfaceObject.get());
    return canvas;
}

DRAWBOT_DrawRef drawRefOf(DrawbotCanvas& canvas) { return reinterpret_cast<DRAWBOT_DrawRef>(&canvas); }

Image canvasImage(const DrawbotCanvas& canvas) {
    // Pending drawing must be flushed before the pixel memory is read directly.
    cairo_surface_flush(canvas.surface);
    const int width = cairo_image_surface_get_width(canvas.surface);
    const int height = cairo_image_surface_get_height(canvas.surface);
    const int stride = cairo_image_surface_get_stride(canvas.surface);
    const unsigned char* data = cairo_image_surface_get_data(canvas.surface);
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t argb;  // native-endian premultiplied ARGB
            // Rows are stepped by cairo's stride, which may be larger than width x 4. Loading a
            // whole 32-bit value lets the shifts below work in either byte order.
            std::memcpy(&argb, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
            const uint32_t a = argb >> 24;
            // For example 0x80400000 has alpha 128 and red 64, and becomes red 0.5, green 0, blue
            // 0 and alpha about 0.502.
            image.at(x, y) = {unpremultiplied((argb >> 16) & 0xFF, a), unpremultiplied((argb >> 8) & 0xFF, a),
                              unpremultiplied(argb & 0xFF, a), static_cast<float>(a) / 255.0f};
        }
    }
    return image;
}

Rgba canvasPixel(const DrawbotCanvas& canvas, double panelX, double panelY) {
    const int width = cairo_image_surface_get_width(canvas.surface);
    const int height = cairo_image_surface_get_height(canvas.surface);
    // Mirrors the transform set in newDrawbotCanvas. floor is needed rather than a plain cast:
    // with left 16 and zoom 4, panel x 15.9 gives -0.4, which a cast would turn into column 0 but
    // floor makes -1, outside the canvas.
    const int x = static_cast<int>(std::floor((panelX - canvas.desc.frame.left) * canvas.desc.zoom));
    const int y = static_cast<int>(std::floor((panelY - canvas.desc.frame.top) * canvas.desc.zoom));
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    cairo_surface_flush(canvas.surface);
    uint32_t argb;
    std::memcpy(&argb,
                cairo_image_surface_get_data(canvas.surface) +
                    static_cast<size_t>(y) * cairo_image_surface_get_stride(canvas.surface) +
                    static_cast<size_t>(x) * 4,
                4);
    const uint32_t a = argb >> 24;
    return {unpremultiplied((argb >> 16) & 0xFF, a), unpremultiplied((argb >> 8) & 0xFF, a),
            unpremultiplied(argb & 0xFF, a), static_cast<float>(a) / 255.0f};
}

const DRAWBOT_DrawbotSuite1& drawbotDrawSuite() { return kDrawSuite; }
const DRAWBOT_SupplierSuite1& drawbotSupplierSuite() { return kSupplierSuite; }
const DRAWBOT_SurfaceSuite2& drawbotSurfaceSuite() { return kSurfaceSuite; }
const DRAWBOT_PathSuite1& drawbotPathSuite() { return kPathSuite; }

void registerDrawbotSuites(Host& host) {
    // Pointers to namespace-scope constants are passed, so they remain valid until the program
    // ends.
    registerSuite(host, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &kDrawSuite);
    registerSuite(host, kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &kSupplierSuite);
    registerSuite(host, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &kSurfaceSuite);
    registerSuite(host, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &kPathSuite);
}

int64_t drawbotBadReleases() { return badReleases.load(); }

std::string utf16ToUtf8(const DRAWBOT_UTF16Char* text) {
    if (!text) return {};
    size_t units = 0;
    while (text[units]) ++units;
    // Three bytes per unit is the upper bound: a single unit needs at most 3 in UTF-8, and a
    // surrogate pair needs 4 where 6 are reserved.
    std::string out(units * 3, '\0');
    // Naming the byte order makes iconv read the units as little-endian, without looking for a
    // byte order mark.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
    size_t inLeft = units * sizeof(DRAWBOT_UTF16Char);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv lowers outLeft by what it writes, so this trims the unused tail: two ASCII letters
    // reserve 6 bytes, leave 4 and end as a string of 2.
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace vorlen::host
