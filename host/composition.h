// The composition model the reference host answers the module from: size,
// time base, layers (still, sequence, solid or pixels from code), an optional
// camera, and keyframed tracks for values that change over time.
//
//   Composition comp;                       // 160 x 120, 30 ticks/s, step 1
//   comp.layers.push_back(solidLayer(1, "Emitter", 160, 120, {1, 1, 1, 1}));
//   comp.effectLayerId = 1;
//   comp.camera = twoNodeCamera({80, 60, -400}, {80, 60, 0}, 400);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "host/images.h"

namespace vorlen::host {

// ---- Keyframed values ----

enum class Interp { Linear, Hold };

// A key at a frame number; `interp` is how the value leaves this key.
struct Key {
    double frame = 0;
    double value = 0;
    Interp interp = Interp::Linear;
};

// Keys sorted by frame. No key means 0; before the first key the first value
// holds, after the last the last value holds.
struct Track {
    std::vector<Key> keys;
};

Track constantTrack(double value);
// Adds or replaces the key at `frame`, keeping the keys sorted.
void setKey(Track& track, double frame, double value, Interp interp = Interp::Linear);
double trackValue(const Track& track, double frame);

// ---- Layers ----

// Pixels at a time: `time` ticks of `timeScale` per second, layer time.
using FramePixels = std::function<Image(A_long time, A_u_long timeScale)>;
// The held image a layer shows at a time; null: none.
using HeldFrame = std::function<std::shared_ptr<const StillPixels>(A_long time, A_u_long timeScale)>;

// Frames kept elsewhere (files on disk, a decoder) that a layer shows: the source says which of its
// frames shows at a time and decodes one only when a render checks it out. The host converts what
// it decodes once and keeps the conversions within its frame budget (setFrameCacheBytes), so a
// layer of any length costs the frames renders ask for, not its length.
struct FrameSource {
    // The frame showing at `time` ticks of `timeScale` per second (layer time); below 0: none.
    std::function<int64_t(A_long time, A_u_long timeScale)> frameAt;
    // Frame `index` at the layer's size. May throw; the render that asked for it then fails
    // with that exception.
    std::function<StillPixels(int64_t index)> decode;
};

struct Layer {
    int32_t id = 0;  // non-zero; 0 means "no layer" in layer parameters
    std::string name;
    int32_t width = 0;  // the source item's dimensions
    int32_t height = 0;
    A_Time duration{0, 0};  // the source item's duration; scale 0: the composition's duration
    FramePixels pixels;     // empty: the layer has no pixels
    bool still = false;     // the same pixels at every time (converted once per depth and downsample)
    std::shared_ptr<const StillPixels> stillPixels;  // a still layer's pixels, compactly held
    // Set when `pixels` always gives the same frame for a time (a sequence's frames, a function of
    // time alone): it stands for those frames, so the host may keep their conversions for later
    // commands while it lives. Copies of the layer share it; a new layer has its own.
    std::shared_ptr<const void> fixedFrames;
    // Set for a layer that shows images it holds (a host's incoming frames): each image is converted
    // once, while it is held, and lent to every world that shows it, as a still's pixels are.
    HeldFrame heldFrame;
    // Set for a layer whose frames a source decodes on demand (sourceLayer, sequences).
    std::shared_ptr<const FrameSource> source;
};

Layer stillLayer(int32_t id, std::string name, Image image);
Layer stillLayer(int32_t id, std::string name, StillPixels pixels);
// A layer of width x height showing a source's frames; `duration` as Layer::duration.
Layer sourceLayer(int32_t id, std::string name, int32_t width, int32_t height, A_Time duration,
                  FrameSource source);
// The frame a sequence shows at a time: the last of `starts` (composition frame numbers, ascending)
// at or before the time's frame, at `framesPerSecond`; before the first, the first (index 0).
int64_t sequenceFrameAt(const std::vector<int32_t>& starts, double framesPerSecond, A_long time,
                        A_u_long scale);
// Frame n of the sequence shows at composition frame n; outside it the nearest end frame shows.
// Its duration is the sequence length in composition frames.
Layer sequenceLayer(int32_t id, std::string name, std::vector<Image> frames, A_u_long timeScale,
                    A_long timeStep);
// A sequence with gaps: frames[i] shows from composition frame numbers[i] (ascending, from 0)
// until the next one begins, so a missing frame holds the one before it. Its duration runs
// to the last number.
Layer numberedSequenceLayer(int32_t id, std::string name, std::vector<Image> frames,
                            std::vector<int32_t> numbers, A_u_long timeScale, A_long timeStep);
Layer solidLayer(int32_t id, std::string name, int32_t width, int32_t height, Rgba color);
Layer codeLayer(int32_t id, std::string name, int32_t width, int32_t height, FramePixels pixels,
                bool framesFixed = false);
Layer heldFramesLayer(int32_t id, std::string name, int32_t width, int32_t height, HeldFrame frames);

// ---- Camera ----

// Either two nodes (position, point of interest, zoom; no roll) or a raw
// camera-to-layer matrix (row vectors) with plane distance and plane size.
// The lens streams are read by the module through the camera layer's streams.
struct Camera {
    int32_t layerId = 1000;  // the camera layer's id in the composition
    bool rawMatrix = false;
    // Two-node camera.
    std::array<double, 3> position{0, 0, 0};
    std::array<double, 3> pointOfInterest{0, 0, 0};
    // Raw camera.
    A_Matrix4 matrix{};
    double planeDistance = 0;
    int16_t planeWidth = 0;
    int16_t planeHeight = 0;
    // Layer streams (camera units: pixels; the switch on when above 0.5).
    Track zoom = constantTrack(0);  // for a two-node camera also the plane distance
    Track depthOfField = constantTrack(0);
    Track focusDistance = constantTrack(0);
    Track aperture = constantTrack(0);
};

// A camera at `position` looking at `pointOfInterest`, plane size the
// composition's, plane distance `zoom`. At (w/2, h/2, -zoom) looking at
// (w/2, h/2, 0) it reproduces layer space at z = 0.
Camera twoNodeCamera(std::array<double, 3> position, std::array<double, 3> pointOfInterest, double zoom);
Camera rawCamera(const A_Matrix4& cameraToLayer, double planeDistance, int16_t planeWidth,
                 int16_t planeHeight);

// The camera's matrix (camera to layer, row vectors), plane distance and plane
// size at a frame, as AEGP_GetEffectCameraMatrix reports them.
struct CameraFrame {
    A_Matrix4 matrix{};
    double planeDistance = 0;
    int16_t planeWidth = 0;
    int16_t planeHeight = 0;
};
CameraFrame cameraFrameAt(const Camera& camera, int32_t compWidth, int32_t compHeight, double frame);

// ---- Composition ----

struct Composition {
    int32_t width = 160;
    int32_t height = 120;
    A_u_long timeScale = 30;  // ticks per second
    A_long timeStep = 1;      // ticks per frame
    A_long durationFrames = 60;
    std::vector<Layer> layers;
    std::optional<Camera> camera;
    int32_t effectLayerId = 1;  // the layer the effect is applied to
};

const Layer* findLayer(const Composition& comp, int32_t id);
// Frame number (fractional) of a time in ticks of `scale` per second.
double frameOfTime(const Composition& comp, A_long time, A_u_long scale);

}  // namespace vorlen::host
