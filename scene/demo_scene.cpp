#include "scene/demo_scene.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vorlen::scene {
namespace {

struct Segment {
    float x0, y0, x1, y1;
};

// Letter strokes in a box 0..1 wide and 0..1 tall, y down.
std::vector<Segment> arc(float cx, float cy, float rx, float ry, float from, float to, int pieces) {
    std::vector<Segment> out;
    for (int i = 0; i < pieces; ++i) {
        const float a = from + (to - from) * i / pieces, b = from + (to - from) * (i + 1) / pieces;
        out.push_back(
            {cx + rx * std::cos(a), cy + ry * std::sin(a), cx + rx * std::cos(b), cy + ry * std::sin(b)});
    }
    return out;
}

std::vector<std::vector<Segment>> letters() {
    const float pi = 3.14159265f;
    std::vector<Segment> r = {{0, 1, 0, 0}, {0, 0, 0.55f, 0}, {0.55f, 0.5f, 0, 0.5f}, {0.45f, 0.5f, 0.9f, 1}};
    for (const Segment& s : arc(0.55f, 0.25f, 0.3f, 0.25f, -pi / 2, pi / 2, 12)) r.push_back(s);
    return {
        {{0, 0, 0.5f, 1}, {0.5f, 1, 1, 0}},                                       // V
        arc(0.5f, 0.5f, 0.5f, 0.5f, 0, 2 * pi, 32),                               // O
        r,                                                                        // R
        {{0, 0, 0, 1}, {0, 1, 0.8f, 1}},                                          // L
        {{0.8f, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0.8f, 1}, {0, 0.5f, 0.6f, 0.5f}},  // E
        {{0, 1, 0, 0}, {0, 0, 0.9f, 1}, {0.9f, 1, 0.9f, 0}},                      // N
    };
}

float distanceToSegment(float px, float py, const Segment& s) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float len2 = dx * dx + dy * dy;
    const float t = len2 > 0 ? std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

std::vector<float> drawWordMask(int width, int height) {
    // Six letters side by side, as large as the frame allows, centred.
    const auto word = letters();
    const float widthPerHeight = word.size() * 0.62f + (word.size() - 1) * 0.26f;
    const float letterHeight = std::min(height * 0.8f, width * 0.95f / widthPerHeight);
    const float letterWidth = letterHeight * 0.62f, gap = letterHeight * 0.26f;
    const float stroke = letterHeight * 0.085f;  // half the stroke width
    const float total = word.size() * letterWidth + (word.size() - 1) * gap;
    const float left = (width - total) * 0.5f, top = (height - letterHeight) * 0.5f;

    std::vector<Segment> segments;
    for (size_t i = 0; i < word.size(); ++i)
        for (const Segment& s : word[i]) {
            const float ox = left + i * (letterWidth + gap);
            segments.push_back({ox + s.x0 * letterWidth, top + s.y0 * letterHeight, ox + s.x1 * letterWidth,
                                top + s.y1 * letterHeight});
        }

    std::vector<float> mask(static_cast<size_t>(width) * height, 0.0f);
    const int y0 = std::max(0, static_cast<int>(top - 2 * stroke)),
              y1 = std::min(height, static_cast<int>(top + letterHeight + 2 * stroke) + 1);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < width; ++x) {
            float d = 1e9f;
            for (const Segment& s : segments) d = std::min(d, distanceToSegment(x + 0.5f, y + 0.5f, s));
            mask[static_cast<size_t>(y) * width + x] = std::clamp(stroke + 0.5f - d, 0.0f, 1.0f);
        }
    return mask;
}

host::Image demoEmitterFrame(const std::vector<float>& mask, int width, int height, double seconds) {
    host::Image image = host::makeImage(width, height);
    // A bright band travels left to right once over the demo; the word glows dimly elsewhere.
    const float centre = static_cast<float>(-0.15 + seconds / 2.6) * width;
    const float band = width * 0.22f;
    for (int x = 0; x < width; ++x) {
        const float u = (x - centre) / band;
        const float ramp = (0.55f + 0.45f * std::exp(-u * u)) * (0.8f + 0.2f * x / width);
        for (int y = 0; y < height; ++y) {
            const float m = mask[static_cast<size_t>(y) * width + x];
            if (m > 0) image.at(x, y) = {ramp, ramp, ramp, m};
        }
    }
    return image;
}

namespace {

// The demo's composition and its two layers, without camera or values.
Scene demoLayers() {
    Scene scene;
    scene.width = 960;
    scene.height = 540;
    setFrameRate(scene, 30.0);
    scene.durationFrames = 90;
    const int w = scene.width, h = scene.height;

    // The effect sits on a full-frame layer and emits from a separate, tighter word layer,
    // so that most of the emitter plane is lettering.
    SceneLayer canvas;
    canvas.name = "Particles";
    canvas.kind = SourceKind::Solid;
    canvas.width = w;
    canvas.height = h;
    scene.layers.push_back(canvas);
    scene.effectLayer = canvas.name;

    // The word is a built-in source, so a scene file can name it and render the same pixels.
    SceneLayer word;
    word.name = "Word";
    word.kind = SourceKind::Builtin;
    word.builtin.kind = BuiltinSource::Kind::Word;
    word.width = 880;
    word.height = 200;
    scene.layers.push_back(std::move(word));
    return scene;
}

}  // namespace

Scene presetStage(const std::vector<ParamSetting>& presetParams) {
    Scene scene = demoLayers();
    scene.camera = host::twoNodeCamera({scene.width * 0.5, scene.height * 0.5, -1100.0},
                                       {scene.width * 0.5, scene.height * 0.5, 0.0}, 950.0);
    // The lens is ready for presets that turn "Depth of Field" on: sharp at the word's plane.
    scene.camera->depthOfField = host::constantTrack(1.0);
    scene.camera->focusDistance = host::constantTrack(1100.0);
    scene.camera->aperture = host::constantTrack(30.0);
    scene.params.push_back({"Emitter Layer", "Word", "stage"});
    scene.params.insert(scene.params.end(), presetParams.begin(), presetParams.end());
    return scene;
}

Scene demoScene() {
    Scene scene = demoLayers();
    const int w = scene.width, h = scene.height;

    // Pushes in from a wider view to the word at its own size.
    host::Camera camera = host::twoNodeCamera({w * 0.5, h * 0.5, -1100.0}, {w * 0.5, h * 0.5, 0.0}, 850.0);
    camera.zoom = {};
    host::setKey(camera.zoom, 0, 850.0);
    host::setKey(camera.zoom, 89, 1020.0);
    scene.camera = camera;

    using nlohmann::json;
    auto set = [&](const char* key, json value) { scene.params.push_back({key, std::move(value), "demo"}); };
    set("Emitter Layer", "Word");
    // 8000 births a second living 1.2 s: under 10,000 particles alive at once.
    set("Birth Rate", 8000);
    set("Prerun (sec)", 0.5);
    set("Life (sec)", 1.2);
    set("Threshold", 15);
    set("Direction", "Omnidirectional");
    set("Particle/Speed", 12);
    set("Particle/Size", 2.4);
    set("Size Variation", 60);
    set("Color Mode", "Over Life");
    set("Color Gradient", json{{"stops",
                                {{0.0, 1.0, 1.0, 0.85},
                                 {0.25, 1.0, 0.75, 0.2},
                                 {0.6, 0.95, 0.2, 0.45},
                                 {1.0, 0.25, 0.2, 0.9}}}});
    set("Particle/Opacity", 90);
    set("Opacity over Life", json{{"points", {{0.0, 0.0}, {0.08, 1.0}, {0.6, 0.7}, {1.0, 0.0}}}});
    set("Scale over Life", json{{"points", {{0.0, 1.4}, {1.0, 0.4}}}});
    set("Transfer Mode", "Add");
    set("Turbulence/Type", "Curl");
    set("Amount", 18);
    set("Turbulence/Scale", 6);
    set("Turbulence/Speed", 60);
    set("Gravity", 12);
    set("Air Resistance", 20);
    set("Emitter Rot Y", json{{"keys", {{0, -14}, {89, 10}}}});
    return scene;
}

}  // namespace vorlen::scene
