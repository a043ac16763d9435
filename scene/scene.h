// A scene: the composition, its layers and camera, the effect's layer and parameter
// values, and render settings. Read from a scene file (docs/scene-format.md), made from
// an input image or sequence, or built in code (the demo).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/composition.h"
#include "scene/json_reader.h"

namespace vorlen::scene {

enum class SourceKind { Image, Sequence, Video, Solid, Code, Builtin };

// A source the scene library draws itself, as a scene file describes it (docs/scene-format.md):
// the demo's word (lit by its sweeping ramp), a white disc, or white text in Debian's DejaVu Sans Bold.
struct BuiltinSource {
    enum class Kind { Word, Disc, Text };
    Kind kind = Kind::Word;
    int32_t diameter = 0;  // Disc: in pixels
    std::string text;      // Text: one line of UTF-8
    int32_t size = 0;      // Text: the font's size in pixels
};

// Caps on what a scene or the designer may ask of a built-in source.
constexpr size_t kMaxBuiltinTextChars = 200;
constexpr int32_t kMinTextSize = 4, kMaxTextSize = 2000;
constexpr int32_t kMaxDiscDiameter = 30000;

struct SceneLayer {
    std::string name;
    SourceKind kind = SourceKind::Solid;
    std::string path;    // Image, Video: a file; Sequence: a pattern with #### or %04d
    host::Rgba color{};  // Solid
    int32_t width = 0;   // Solid, Code and Builtin: the layer's size
    int32_t height = 0;
    host::FramePixels pixels;                    // Code: a function of time alone
    BuiltinSource builtin;                       // Builtin
    std::optional<std::array<int32_t, 2>> size;  // scale the source to this size
    std::optional<double> durationSeconds;
};

// A parameter value as written: a number, text, true/false, null, an object for
// gradients and curves, or { "keys": [[frame, value], ...], "interpolation": ... }.
struct ParamSetting {
    std::string key;
    nlohmann::json value;
    std::string origin;  // where it was written, for messages: "scene.json: effect.params" or "--set"
};

// Parameters that follow the loudness of a sound file (a WAV, or a video's audio track): per frame,
// the level of the audio up to that frame's time (in the band chosen), smoothed by an attack and a
// release, maps 0..1 onto MIN..MAX and becomes the parameter's keyframes (docs/audio.md).
enum class AudioBand { Full, Low, Mid, High };

struct AudioDrive {
    std::string param;  // a parameter's name or id, as --set takes it
    double min = 0, max = 0;
    std::string origin;  // "--drive", "scene.json: audio.drive", for messages
};

struct SceneAudio {
    std::string file;
    std::vector<AudioDrive> drives;
    AudioBand band = AudioBand::Full;
    double attack = 0.01;   // seconds for the level to rise most of the way (1 - 1/e)
    double release = 0.25;  // seconds for it to fall back
};

struct RenderSettings {
    std::optional<std::string> frames;
    std::optional<int> depth;
    std::optional<int> downsample;
    std::optional<std::string> output;
};

struct Scene {
    int32_t width = 0;
    int32_t height = 0;
    A_u_long timeScale = 30;  // ticks per second
    A_long timeStep = 1;      // ticks per frame
    A_long durationFrames = 0;
    int firstFrame = 0;  // the number of composition frame 0 (an image sequence input's first number)
    std::vector<SceneLayer> layers;
    std::optional<host::Camera> camera;
    std::string effectLayer;  // name of the layer the effect is applied to
    std::vector<ParamSetting> params;
    RenderSettings render;
    std::optional<SceneAudio> audio;
    std::string file;  // the scene file it was read from, for messages; empty for other scenes
};

double framesPerSecond(const Scene& scene);

// The largest frame number a render takes, and so the most frames a composition or a layer lasts.
constexpr int64_t kMaxFrameNumber = 10'000'000;

// The most frames a composition or a layer may last at the scene's time base: kMaxFrameNumber, or
// fewer where the host's 32-bit ticks run out first (a large time step, as 29.97 fps's 1001).
int64_t maxDurationFrames(const Scene& scene);

// A duration in seconds as whole frames of the scene (at least one); throws InputError naming
// `where` and the scene's longest duration unless it lies above 0 and within maxDurationFrames.
A_long durationFrames(const Scene& scene, double seconds, const std::string& where);

// A scene file is at most this long (the largest keyframed scenes are a few hundred KiB); the
// parsed tree costs many times its text.
constexpr uint64_t kMaxSceneFileBytes = 16ull << 20;

// The host's times are 32-bit tick counts: composition frame `compFrame` must start within
// them at the scene's time base. Throws InputError naming `where` otherwise, so that no frame
// renders at a time clamped to the end of that range.
void checkFrameTime(const Scene& scene, double compFrame, const std::string& where);

// The time base for a frame rate: whole rates as (rate, 1), NTSC-style rates as (rate * 1001, 1001).
void setFrameRate(Scene& scene, double fps);

// Throws InputError unless `path` names a regular file (following links): a missing file,
// an empty name, a folder, a device, a pipe, a link loop each get their own message;
// `kind` says what the file should be ("a scene file").
void checkRegularFile(const std::string& path, const std::string& kind);

// Throws InputError with the file name and a one-line reason for malformed files,
// unknown keys and values of the wrong type or range. Relative source paths are
// taken from the scene file's folder.
Scene loadScene(const std::string& path);

// The same for scene text already read; `path` names it in messages and anchors relative paths.
Scene readSceneText(const std::string& text, const std::string& path);

// A layer's built-in source from its scene-file object ({ "kind": "disc", ... }): every key and
// value checked, sizes defaulting to the composition's. `where` begins each message. The layer's
// kind, width, height and builtin are set.
void readBuiltinSource(const nlohmann::json& source, const std::string& where, const Scene& scene,
                       SceneLayer& layer);

// The scene-file object describing a Builtin layer's source, every value written out.
nlohmann::ordered_json builtinSourceJson(const SceneLayer& layer);

// "--set NAME=VALUE": VALUE is read as JSON when it is JSON, otherwise as text.
ParamSetting parseSetOption(const std::string& assignment);

}  // namespace vorlen::scene
