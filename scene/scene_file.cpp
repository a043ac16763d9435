// Scene files: JSON read with nlohmann-json, every key checked so that a typo is an
// error rather than a silently ignored setting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "scene/audio_settings.h"
#include "scene/input_error.h"
#include "scene/json_reader.h"
#include "scene/presets.h"
#include "scene/scene.h"
#include "scene/scene_values.h"
#include "scene/sequence_pattern.h"
#include "scene/text.h"
#include "scene/video_files.h"

namespace vorlen::scene {
namespace {

using nlohmann::json;

constexpr int32_t kMaxCompSize = 30000;
// The host's times are 32-bit tick counts.
constexpr double kMaxTicks = 2147483647.0;

// Throws on a value that is not an object, so callers can go on to use contains and operator[].
// Those callers still test contains before each optional key, because operator[] on a const json
// must not be given a missing key.
void checkKeys(const json& object, std::initializer_list<const char*> allowed, const std::string& where) {
    if (!object.is_object()) throw InputError(where + " must be an object");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* name : allowed) known = known || key == name;
        if (!known) throw InputError("unknown key '" + key + "' in " + where);
    }
}

// The number is checked as a double before the cast, so 1920.0 counts as whole and 1920.5 is
// refused. NaN fails the comparison with its own floor, and infinity fails the upper bound.
int32_t readSize(const json& value, const std::string& where) {
    const double v = readNumber(value, where);
    if (v != std::floor(v) || v < 1 || v > kMaxCompSize)
        throw InputError(where + " must be a whole number from 1 to " + std::to_string(kMaxCompSize));
    return static_cast<int32_t>(v);
}

float readUnit(const json& value, const std::string& where) {
    const double v = readNumber(value, where);
    // Written as a negated "inside the range" test so that NaN, which compares false with
    // everything, is refused too.
    if (!(v >= 0.0 && v <= 1.0))
        throw InputError(where + ": " + std::to_string(v) + " is out of range 0 to 1");
    return static_cast<float>(v);
}

// The camera-to-layer matrix must map space onto space: its 3 x 3 part is invertible.
bool isSingular(const A_Matrix4& m) {
    const auto& a = m.mat;
    // Determinant by expansion along the first row. The fourth row and column take no part, so a
    // translation can never make a matrix count as singular.
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // The negated comparison also catches NaN, and isfinite catches products that overflowed. A
    // uniform scale of 0.001 gives 1e-9 and passes; a scale of 0.00001 gives 1e-15 and is refused.
    return !(std::abs(det) > 1e-12) || !std::isfinite(det);
}

// The length is checked before indexing. All three numbers share one `where`, so a message names
// the vector and not the component.
std::array<double, 3> readVector3(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 3) throw InputError(where + " must be [x, y, z]");
    return {readNumber(value[0], where), readNumber(value[1], where), readNumber(value[2], where)};
}

void readComp(const json& comp, Scene& scene) {
    checkKeys(comp, {"width", "height", "fps", "timeScale", "timeStep", "duration"}, "comp");
    if (!comp.contains("width") || !comp.contains("height")) throw InputError("comp needs width and height");
    scene.width = readSize(comp["width"], "comp.width");
    scene.height = readSize(comp["height"], "comp.height");
    if (comp.contains("fps") && (comp.contains("timeScale") || comp.contains("timeStep")))
        throw InputError("comp takes either fps or timeScale and timeStep, not both");
    if (comp.contains("fps")) {
        const double fps = readNumber(comp["fps"], "comp.fps");
        if (!(fps >= 1.0 && fps <= 1000.0)) throw InputError("comp.fps must be from 1 to 1000");
        setFrameRate(scene, fps);
    } else if (comp.contains("timeScale") || comp.contains("timeStep")) {
        if (!comp.contains("timeScale") || !comp.contains("timeStep"))
            throw InputError("comp needs both timeScale and timeStep");
        const double scale = readNumber(comp["timeScale"], "comp.timeScale");
        const double step = readNumber(comp["timeStep"], "comp.timeStep");
        if (scale != std::floor(scale) || scale < 1 || scale > 1e7 || step != std::floor(step) || step < 1 ||
            step > 1e7 || scale / step > 1000.0)
            throw InputError("comp.timeScale and comp.timeStep must be whole ticks giving at most 1000 fps");
        scene.timeScale = static_cast<A_u_long>(scale);
        scene.timeStep = static_cast<A_long>(step);
    }
    const double seconds = comp.contains("duration") ? readNumber(comp["duration"], "comp.duration") : 10.0;
    scene.durationFrames = durationFrames(scene, seconds, "comp.duration");
}

SceneLayer readLayer(const json& entry, const std::string& where, const std::filesystem::path& folder,
                     const Scene& scene) {
    checkKeys(entry, {"name", "source", "size", "duration"}, where);
    SceneLayer layer;
    if (!entry.contains("name") || !entry["name"].is_string() || entry["name"].get<std::string>().empty())
        throw InputError(where + " needs a \"name\"");
    layer.name = entry["name"].get<std::string>();
    if (!entry.contains("source")) throw InputError(where + " needs a \"source\"");
    const json& source = entry["source"];
    if (source.is_string()) {
        const std::string path = source.get<std::string>();
        if (path.empty()) throw InputError(where + ".source is an empty file name");
        layer.path =
            std::filesystem::path(path).is_absolute() ? path : (folder / path).lexically_normal().string();
        layer.kind = hasFramePattern(path) ? SourceKind::Sequence
                     : isVideoPath(path)   ? SourceKind::Video
                                           : SourceKind::Image;
    } else if (source.is_object() && source.contains("kind")) {
        if (entry.contains("size"))
            throw InputError(where + " '" + layer.name +
                             "': a built-in source is drawn at its width and height; it takes no \"size\"");
        readBuiltinSource(source, where + " '" + layer.name + "': source", scene, layer);
    } else if (source.is_object()) {
        checkKeys(source, {"solid", "width", "height"}, where + ".source");
        if (!source.contains("solid") || !source["solid"].is_array() || source["solid"].size() < 3 ||
            source["solid"].size() > 4)
            throw InputError(where + ".source.solid must be [r, g, b] or [r, g, b, a]");
        const json& c = source["solid"];
        const std::string w = where + ".source.solid";
        layer.kind = SourceKind::Solid;
        layer.color = {readUnit(c[0], w), readUnit(c[1], w), readUnit(c[2], w),
                       c.size() == 4 ? readUnit(c[3], w) : 1.0f};
        layer.width =
            source.contains("width") ? readSize(source["width"], where + ".source.width") : scene.width;
        layer.height =
            source.contains("height") ? readSize(source["height"], where + ".source.height") : scene.height;
    } else {
        throw InputError(where +
                         ".source must be a file name, a sequence pattern, { \"solid\": [r, g, b, a] } or "
                         "{ \"kind\": \"word\", \"disc\" or \"text\" }");
    }
    if (entry.contains("size")) {
        const json& size = entry["size"];
        if (!size.is_array() || size.size() != 2) throw InputError(where + ".size must be [width, height]");
        layer.size =
            std::array<int32_t, 2>{readSize(size[0], where + ".size"), readSize(size[1], where + ".size")};
    }
    if (entry.contains("duration")) {
        const double seconds = readNumber(entry["duration"], where + ".duration");
        durationFrames(scene, seconds, where + ".duration");
        layer.durationSeconds = seconds;
    }
    return layer;
}

void readLayers(const json& layers, Scene& scene, const std::filesystem::path& folder) {
    if (!layers.is_array() || layers.empty()) throw InputError("layers must be a non-empty list");
    // Checked before any layer is read, so an overlong list fails at once.
    if (layers.size() > 100) throw InputError("at most 100 layers");
    std::set<std::string> names;
    for (size_t i = 0; i < layers.size(); ++i) {
        SceneLayer layer = readLayer(layers[i], "layers[" + std::to_string(i) + "]", folder, scene);
        // insert reports false for a name already in the set. Names must be unique because
        // effect.layer picks its layer by name alone.
        if (!names.insert(layer.name).second) throw InputError("two layers are named '" + layer.name + "'");
        scene.layers.push_back(std::move(layer));
    }
}

// Accepts two exclusive forms: a matrix with a plane distance, or a position with an optional
// point of interest. Keys of the other form are refused instead of ignored. Both forms then share
// the lens settings at the end, and the scene gets its camera only once everything has been read.
void readCamera(const json& camera, Scene& scene) {
    checkKeys(camera,
              {"position", "pointOfInterest", "zoom", "matrix", "planeDistance", "planeWidth", "planeHeight",
               "depthOfField", "focusDistance", "aperture"},
              "camera");
    host::Camera cam;
    if (camera.contains("matrix")) {
        for (const char* twoNode : {"position", "pointOfInterest"})
            if (camera.contains(twoNode))
                throw InputError(std::string("camera takes matrix or ") + twoNode + ", not both");
        const json& m = camera["matrix"];
        if (!m.is_array() || m.size() != 16) throw InputError("camera.matrix must hold 16 numbers");
        A_Matrix4 matrix{};
        // The 16 numbers are taken row by row: index 7 goes to row 1, column 3.
        for (int i = 0; i < 16; ++i) matrix.mat[i / 4][i % 4] = readNumber(m[i], "camera.matrix");
        if (isSingular(matrix))
            throw InputError("camera.matrix is singular: its first three rows must be independent");
        if (!camera.contains("planeDistance")) throw InputError("camera with a matrix needs planeDistance");
        const double distance = readNumber(camera["planeDistance"], "camera.planeDistance");
        if (!(distance > 0)) throw InputError("camera.planeDistance must be above 0");
        const int32_t pw =
            camera.contains("planeWidth") ? readSize(camera["planeWidth"], "camera.planeWidth") : scene.width;
        const int32_t ph = camera.contains("planeHeight")
                               ? readSize(camera["planeHeight"], "camera.planeHeight")
                               : scene.height;
        if (pw > 32767 || ph > 32767) throw InputError("camera plane size must be at most 32767");
        // The casts to int16_t keep their values because both sizes were held to at most 32767
        // above.
        cam = host::rawCamera(matrix, distance, static_cast<int16_t>(pw), static_cast<int16_t>(ph));
        // Replaces the zoom that rawCamera set up; without the key, that zoom stays.
        if (camera.contains("zoom"))
            cam.zoom = readTrack(camera["zoom"], "camera.zoom", TrackValues::Positive);
    } else {
        for (const char* raw : {"planeDistance", "planeWidth", "planeHeight"})
            if (camera.contains(raw)) throw InputError(std::string("camera.") + raw + " needs camera.matrix");
        if (!camera.contains("position")) throw InputError("camera needs position (or matrix)");
        const auto position = readVector3(camera["position"], "camera.position");
        // The default target is the middle of the composition at depth 0: (960, 540, 0) for 1920 x
        // 1080.
        const auto target = camera.contains("pointOfInterest")
                                ? readVector3(camera["pointOfInterest"], "camera.pointOfInterest")
                                : std::array<double, 3>{scene.width * 0.5, scene.height * 0.5, 0.0};
        // Without a zoom, the plane through the point of interest is seen at its own size.
        const double distance =
            std::hypot(position[0] - target[0], position[1] - target[1], position[2] - target[2]);
        // Equal points give a distance of 0, which leaves no viewing direction and no usable
        // default zoom. Huge coordinates can overflow to infinity, hence the second test.
        if (!(distance > 0) || !std::isfinite(distance))
            throw InputError("camera.position and camera.pointOfInterest must differ");
        // For a camera at (960, 540, -2000) looking at (960, 540, 0), the default zoom is a
        // constant 2000.
        const host::Track zoom = camera.contains("zoom")
                                     ? readTrack(camera["zoom"], "camera.zoom", TrackValues::Positive)
                                     : host::constantTrack(distance);
        // The camera is built from the first key's value, so the track must hold at least one key.
        // The assignment that follows puts the whole track in place, including any animation.
        cam = host::twoNodeCamera(position, target, zoom.keys.front().value);
        cam.zoom = zoom;
    }
    // These three apply to both camera forms. A key that is absent leaves the value the host's
    // constructor function chose.
    if (camera.contains("depthOfField"))
        cam.depthOfField = readTrack(camera["depthOfField"], "camera.depthOfField", TrackValues::Switch);
    if (camera.contains("focusDistance"))
        cam.focusDistance = readTrack(camera["focusDistance"], "camera.focusDistance", TrackValues::Positive);
    if (camera.contains("aperture"))
        cam.aperture = readTrack(camera["aperture"], "camera.aperture", TrackValues::NonNegative);
    cam.layerId = 1000;
    scene.camera = cam;
}

// Relies on readSceneText having already set effectLayer to the first layer, which stays when
// "layer" is absent.
void readEffect(const json& effect, Scene& scene, const std::string& file) {
    checkKeys(effect, {"layer", "preset", "params"}, "effect");
    if (effect.contains("layer")) {
        if (!effect["layer"].is_string()) throw InputError("effect.layer must be a layer name");
        scene.effectLayer = effect["layer"].get<std::string>();
    }
    // The preset's values come first, so the file's own params override them.
    if (effect.contains("preset")) {
        if (!effect["preset"].is_string()) throw InputError("effect.preset must be a preset name");
        // Held in a local so that a reference into the list stays valid until the parameters have
        // been copied below.
        const std::vector<Preset> presets = loadPresets();
        const Preset& preset = findPreset(presets, effect["preset"].get<std::string>());
        // Entries are appended, not merged, so a key set by both the preset and the file appears
        // twice in scene.params. The override works only if whoever applies the list keeps its
        // order.
        scene.params.insert(scene.params.end(), preset.params.begin(), preset.params.end());
    }
    if (effect.contains("params")) {
        if (!effect["params"].is_object()) throw InputError("effect.params must be an object");
        // The JSON library holds an object's keys sorted, so parameters arrive in key order and
        // not in the order written.
        for (const auto& [key, value] : effect["params"].items())
            scene.params.push_back({key, value, file + ": effect.params"});
    }
}

// Each setting stays unset when its key is absent, so a front end can tell "not given" from a
// chosen value.
void readRender(const json& render, Scene& scene) {
    checkKeys(render, {"frames", "depth", "downsample", "output"}, "render");
    if (render.contains("frames")) {
        const json& f = render["frames"];
        // A bare whole number is a list of one frame: 12 becomes "12". A string is kept as
        // written, and its syntax is not checked here.
        if (f.is_number_integer())
            scene.render.frames = std::to_string(f.get<long long>());
        else if (f.is_string())
            scene.render.frames = f.get<std::string>();
        else
            throw InputError("render.frames must be a frame list like \"0-89\"");
    }
    if (render.contains("depth")) {
        const double d = readNumber(render["depth"], "render.depth");
        if (d != 8 && d != 16 && d != 32) throw InputError("render.depth must be 8, 16 or 32");
        scene.render.depth = static_cast<int>(d);
    }
    if (render.contains("downsample")) {
        const double d = readNumber(render["downsample"], "render.downsample");
        if (d != std::floor(d) || d < 1 || d > 64)
            throw InputError("render.downsample must be a whole number from 1 to 64");
        scene.render.downsample = static_cast<int>(d);
    }
    if (render.contains("output")) {
        if (!render["output"].is_string()) throw InputError("render.output must be a file pattern");
        scene.render.output = render["output"].get<std::string>();
    }
}

// Whole pixels from `low` to `high`.
int32_t readPixels(const json& value, const std::string& where, int32_t low, int32_t high) {
    // Same whole-number test as readSize, but with the caller's limits and the offending value
    // quoted in the message.
    const double v = readNumber(value, where);
    if (v != std::floor(v) || v < low || v > high)
        throw InputError(where + " must be a whole number of pixels from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + value.dump());
    return static_cast<int32_t>(v);
}

// One line of printable UTF-8 with at least one visible character, at most the cap in characters.
std::string readSourceText(const json& value, const std::string& where) {
    if (!value.is_string()) throw InputError(where + " must be text, not " + value.dump());
    const std::string text = value.get<std::string>();
    // Must come before the loop, which walks single bytes and trusts the sequences to be well
    // formed.
    if (!isValidUtf8(text)) throw InputError(where + " is not valid UTF-8 text");
    size_t chars = 0;
    bool visible = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The control characters U+0080 to U+009F are encoded as C2 followed by 80 to 9F. U+0085
        // is C2 85 and is refused, while the no-break space, C2 A0, passes.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1)
            throw InputError(where + " holds a control character (" +
                             printableText(text.substr(i, c1 ? 2 : 1)) + "); it takes one line of text");
        // Continuation bytes have the form 10xxxxxx and are skipped, so the count is of code
        // points: "é" is two bytes but adds one.
        if ((c & 0xC0) != 0x80) ++chars;
        visible = visible || c != ' ';
    }
    // Text made only of ASCII spaces is refused just like text of no length.
    if (!visible) throw InputError(where + " is empty");
    if (chars > kMaxBuiltinTextChars)
        throw InputError(where + " has " + std::to_string(chars) + " characters; at most " +
                         std::to_string(kMaxBuiltinTextChars));
    return text;
}

}  // namespace

// Works on a local BuiltinSource and writes to `layer` only after every check has passed, so a
// throw leaves the caller's layer as it was. The object test is repeated here because this
// function can be called without going through readLayer.
void readBuiltinSource(const json& source, const std::string& where, const Scene& scene, SceneLayer& layer) {
    if (!source.is_object()) throw InputError(where + " must be an object");
    if (!source.contains("kind") || !source["kind"].is_string())
        throw InputError(where + ".kind must be \"word\", \"disc\" or \"text\"");
    const std::string kind = source["kind"].get<std::string>();
    BuiltinSource builtin;
    if (kind == "word") {
        builtin.kind = BuiltinSource::Kind::Word;
        // Each kind has its own key list, so a "diameter" on a word is an error and not a setting
        // without effect.
        checkKeys(source, {"kind", "width", "height"}, where);
    } else if (kind == "disc") {
        builtin.kind = BuiltinSource::Kind::Disc;
        checkKeys(source, {"kind", "width", "height", "diameter"}, where);
    } else if (kind == "text") {
        builtin.kind = BuiltinSource::Kind::Text;
        checkKeys(source, {"kind", "width", "height", "text", "size"}, where);
    } else {
        throw InputError(where + ".kind must be \"word\", \"disc\" or \"text\", not " +
                         source["kind"].dump());
    }
    const int32_t width =
        source.contains("width") ? readSize(source["width"], where + ".width") : scene.width;
    const int32_t height =
        source.contains("height") ? readSize(source["height"], where + ".height") : scene.height;
    // The default is half the shorter side: 540 for 1920 x 1080. For a side of 1 the division
    // gives 0, and the max raises it to 1.
    if (builtin.kind == BuiltinSource::Kind::Disc)
        builtin.diameter = source.contains("diameter")
                               ? readPixels(source["diameter"], where + ".diameter", 1, kMaxDiscDiameter)
                               : std::max(1, std::min(width, height) / 2);
    if (builtin.kind == BuiltinSource::Kind::Text) {
        if (!source.contains("text")) throw InputError(where + " needs \"text\"");
        builtin.text = readSourceText(source["text"], where + ".text");
        // The default font size is a quarter of the height, kept within the limits: 1080 gives
        // 270, 10 gives 2 and so 4, and 30000 gives 7500 and so 2000.
        builtin.size = source.contains("size")
                           ? readPixels(source["size"], where + ".size", kMinTextSize, kMaxTextSize)
                           : std::clamp(height / 4, kMinTextSize, kMaxTextSize);
    }
    layer.kind = SourceKind::Builtin;
    layer.width = width;
    layer.height = height;
    layer.builtin = std::move(builtin);
}

// The counterpart of readBuiltinSource: it writes just the keys that function accepts for the
// kind, in the order set here. It does not look at layer.kind, so the caller must pass a Builtin
// layer.
nlohmann::ordered_json builtinSourceJson(const SceneLayer& layer) {
    nlohmann::ordered_json out;
    const BuiltinSource& b = layer.builtin;
    out["kind"] = b.kind == BuiltinSource::Kind::Word   ? "word"
                  : b.kind == BuiltinSource::Kind::Disc ? "disc"
                                                        : "text";
    out["width"] = layer.width;
    out["height"] = layer.height;
    if (b.kind == BuiltinSource::Kind::Disc) out["diameter"] = b.diameter;
    if (b.kind == BuiltinSource::Kind::Text) {
        out["text"] = b.text;
        out["size"] = b.size;
    }
    return out;
}

double framesPerSecond(const Scene& scene) {
    // A step of 0 or less would make the division meaningless, so the rate falls back to 30.
    return scene.timeStep > 0 ? static_cast<double>(scene.timeScale) / scene.timeStep : 30.0;
}

int64_t maxDurationFrames(const Scene& scene) {
    return std::min<int64_t>(kMaxFrameNumber,
                             static_cast<int64_t>(kMaxTicks) / std::max<A_long>(scene.timeStep, 1));
}

A_long durationFrames(const Scene& scene, double seconds, const std::string& where) {
    const double fps = framesPerSecond(scene);
    const int64_t most = maxDurationFrames(scene);
    // Rounded to whole frames and compared as a double, so a huge value never overflows.
    const double frames = std::round(seconds * fps);
    if (seconds > 0.0 && frames <= static_cast<double>(most))
        return std::max<A_long>(1, static_cast<A_long>(frames));
    char text[400];
    const int n = std::snprintf(
        text, sizeof text, "%s must be above 0 and at most %.9g seconds (%lld frames at %.9g fps",
        where.c_str(), static_cast<double>(most) / fps, static_cast<long long>(most), fps);
    std::string message(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
    if (most < kMaxFrameNumber)
        message += ", where the host's 32-bit ticks end at " + std::to_string(scene.timeScale) +
                   " ticks a second and " + std::to_string(scene.timeStep) + " a frame";
    throw InputError(message + ")");
}

void checkFrameTime(const Scene& scene, double compFrame, const std::string& where) {
    // Multiplied as doubles, so the product cannot wrap the way 32-bit ticks would. At 1001 ticks
    // a frame, frame 2145338 starts at tick 2147483338 and passes; frame 2145339 starts at
    // 2147484339 and is refused. Only the upper end is tested.
    const double ticks = compFrame * std::max<A_long>(scene.timeStep, 1);
    if (ticks <= kMaxTicks) return;
    char text[320];
    // snprintf stops at the buffer's end, so a very long `where` shortens the message and cannot
    // overrun it.
    std::snprintf(text, sizeof text,
                  "%s: frame %.0f starts at tick %.0f, past the host's last time (tick %.0f) at %u ticks a "
                  "second and %d a frame; use a smaller timeScale and timeStep",
                  where.c_str(), compFrame, ticks, kMaxTicks, static_cast<unsigned>(scene.timeScale),
                  static_cast<int>(scene.timeStep));
    throw InputError(text);
}

void setFrameRate(Scene& scene, double fps) {
    const double ntsc = fps * 1.001;
    // Whole rates are tried first: 25 becomes 25 ticks a second, one a frame. The small tolerance
    // absorbs rounding in a computed rate.
    if (std::abs(fps - std::round(fps)) < 1e-9) {
        scene.timeScale = static_cast<A_u_long>(std::lround(fps));
        scene.timeStep = 1;
    } else if (std::abs(ntsc - std::round(ntsc)) < 1e-3) {  // 29.97 as written means 30000/1001
        // 29.97 times 1.001 is 29.99997, near enough to 30, so the scene gets 30000 ticks a second
        // and 1001 a frame. 23.976 gives 24000 and 1001 in the same way.
        scene.timeScale = static_cast<A_u_long>(std::lround(ntsc) * 1000);
        scene.timeStep = 1001;
    } else {
        // Other rates are kept to a thousandth of a frame per second: 12.5 becomes 12500 ticks a
        // second, 1000 a frame.
        scene.timeScale = static_cast<A_u_long>(std::lround(fps * 1000));
        scene.timeStep = 1000;
    }
}

Scene readSceneText(const std::string& text, const std::string& path) {
    const json root = readJson(text, path);
    try {
        Scene scene;
        scene.file = path;
        checkKeys(root, {"comp", "layers", "camera", "effect", "render", "audio", "comment"}, "the scene");
        if (!root.contains("comp")) throw InputError("the scene needs \"comp\"");
        if (!root.contains("layers")) throw InputError("the scene needs \"layers\"");
        readComp(root["comp"], scene);
        readLayers(root["layers"], scene, std::filesystem::path(path).parent_path());
        if (root.contains("camera")) readCamera(root["camera"], scene);
        scene.effectLayer = scene.layers.front().name;
        if (root.contains("effect")) readEffect(root["effect"], scene, path);
        if (root.contains("render")) readRender(root["render"], scene);
        if (root.contains("audio"))
            scene.audio = readSceneAudio(root["audio"], std::filesystem::path(path).parent_path());
        return scene;
    } catch (const InputError& e) {
        throw InputError(path + ": " + e.what());
    }
}

void checkRegularFile(const std::string& path, const std::string& kind) {
    namespace fs = std::filesystem;
    if (path.empty()) throw InputError("no such file: \"\" (an empty file name)");
    std::error_code ec;
    // The overload with an error code reports failure without throwing, and status follows links,
    // so a link to a regular file is accepted.
    const fs::file_status status = fs::status(path, ec);
    // Tested before `ec`, which may also be set for a missing file; the other way round, that case
    // would get the general "cannot read" message.
    if (status.type() == fs::file_type::not_found) throw InputError("no such file: " + path);
    if (ec) throw InputError("cannot read " + path + ": " + ec.message());
    if (fs::is_directory(status)) throw InputError(path + " is a folder, not " + kind);
    // A device, pipe or socket may never end (/dev/zero, a FIFO nobody writes to).
    if (!fs::is_regular_file(status)) throw InputError(path + " is not a regular file, so not " + kind);
}

Scene loadScene(const std::string& path) {
    // Must come before the file is opened, since opening a pipe that has no writer would block.
    checkRegularFile(path, "a scene file");  // its own messages for a link loop and the like
    return readSceneText(readBoundedFile(path, kMaxSceneFileBytes, "a scene file"), path);
}

ParamSetting parseSetOption(const std::string& assignment) {
    if (!isValidUtf8(assignment)) throw InputError("--set '" + assignment + "' is not valid UTF-8 text");
    // The split is at the first '=', so "a=b=c" sets a to the text "b=c". An '=' at the very start
    // is refused, as it leaves no name.
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw InputError("--set takes NAME=VALUE, not '" + assignment + "'");
    std::string name = assignment.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The value keeps its spaces; only the end of the name is trimmed. 5 becomes a number and true
    // a boolean, while hello is not JSON and stays text. To pass the text 5, the value needs its
    // own JSON quotes.
    const std::string text = assignment.substr(eq + 1);
    // JSON is read as JSON (and checked as a scene's values are); anything else is text.
    const json value = json::accept(text) ? readJson(text, "--set '" + name + "'") : json(text);
    return {name, value, "--set"};
}

}  // namespace vorlen::scene
