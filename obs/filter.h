// One "Vorlen Particles" filter without libobs: its own reference host with the module loaded,
// the values its properties and "Settings" text give, the frames of the filtered source (and of
// an "Emitter Source") kept for births, bounded, and the live clock that numbers frames that
// arrive once, in order, for hours. The libobs glue (plugin.cpp) hands it 8-bit RGBA frames
// through its render thread (live_renderer.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/effect.h"
#include "hostkit/frame_history.h"
#include "hostkit/settings_text.h"

namespace vorlen::obs {

// Frames of a live source: numbered from the first timestamp seen since the clock started or was
// restarted. A timestamp before that origin (a looped file, a source restarted) starts it again,
// and so does one past the last frame (a source that changed clocks, from the monotonic clock to
// the wall clock, jumps decades ahead): a stream is never asked for a frame it cannot render.
struct LiveClock {
    std::optional<uint64_t> originNs;
};

// How the clock went on at a timestamp.
enum class ClockStep { On, Back, Ahead };

// The frame a timestamp in nanoseconds falls on at `fps` (0 to hostkit::kLastFrame); sets the
// origin at the first call. `step` tells whether the clock began again there, and why.
int64_t frameAtTimestamp(LiveClock& clock, uint64_t timestampNs, double fps, ClockStep* step);

// The frame a time in seconds from the start of the source falls on (a media source's own
// time), 0 to hostkit::kLastFrame.
int64_t frameAtSeconds(double seconds, double fps);

// What the filter's properties hold.
struct FilterValues {
    std::vector<double> values;         // one per table parameter (hostkit::pluginParams()), in its own unit
    std::string preset;                 // empty: none
    std::string settings;               // the "Settings" text
    std::vector<std::string> problems;  // values the properties hold that cannot be used
    // "Audio Drive": the parameter the "Audio Source"'s level drives (empty: none), from its MIN in
    // silence to its MAX at 0 dBFS.
    std::string drive;
    double driveMin = 0, driveMax = 0;
};

// The parameter a drive sets at each frame, its range held within the parameter's.
struct DriveTarget {
    int32_t paramId = 0;
    double min = 0, max = 0;
};

// The render (and the keeping of frames for it) runs on one thread at a time under `mutex`,
// which a render holds throughout; new values wait under `valuesMutex`, held only to hand them
// over, so a settings update never waits for a render.
struct Filter {
    std::mutex mutex;
    host::HostPtr host;
    std::vector<hostkit::DefaultValue> defaults;
    FilterValues values;
    std::mutex valuesMutex;
    std::optional<FilterValues> newValues;  // from setValues, taken at the next frame
    hostkit::SettingsText parsed;
    std::optional<DriveTarget> drive;  // as the values last applied give it
    size_t keptBytesCap = 0;  // the kept frames' cap ("Memory Cap"), as the values last applied give it
    hostkit::KeptPast keptPast;
    bool valuesChanged = true;
    double appliedRate = 0;
    int32_t appliedWidth = 0, appliedHeight = 0;
    int32_t appliedEmitterWidth = 0, appliedEmitterHeight = 0;  // 0: the filtered source emits
    int32_t appliedSpriteWidth = 0, appliedSpriteHeight = 0;    // 0: no "Sprite Source"
    std::shared_ptr<hostkit::FrameHistory> history = std::make_shared<hostkit::FrameHistory>();
    std::shared_ptr<hostkit::FrameHistory> emitterHistory = std::make_shared<hostkit::FrameHistory>();
    // The "Sprite Source" as it is now: its newest frame only (every particle draws the present).
    std::shared_ptr<hostkit::FrameHistory> spriteHistory = std::make_shared<hostkit::FrameHistory>();
    LiveClock clock;  // not under `mutex`: only the thread that numbers the frames uses it
    hostkit::SimClockSum simSum;
    int64_t lastFrame = -1;
    hostkit::Reports reports;  // to OBS's log, as the error policy in hostkit/effect.h says
    // What the next render writes: the buffer a caller handed back by the last render's swap (or
    // brings in `out`), so a caller that keeps or recycles its output buffers makes no frame-sized
    // allocation per frame.
    std::vector<uint8_t> spare;
};

// Null, with a one-line reason in `error`, when the module cannot be opened.
std::unique_ptr<Filter> makeFilter(const std::string& modulePath, hostkit::LogSink log, std::string* error);

// New property values: read at the next frame, where their problems are reported. Never waits
// for a render.
void setValues(Filter& filter, FilterValues values);

// Forgets the kept frames: the clock began again (the Restart button, a timestamp back past its
// origin) and they are of another past. The caller starts its clock again.
void forgetFrames(Filter& filter);

// Takes `input` (and `emitter`) into the kept frames as frame `frame`, as renderFrame does, without
// rendering: a frame skipped to keep up still gives the particles born in it their emitter.
void keepFrame(Filter& filter, int64_t frame, double fps, std::shared_ptr<const hostkit::Rgba8Frame> input,
               std::shared_ptr<const hostkit::Rgba8Frame> emitter,
               std::shared_ptr<const hostkit::Rgba8Frame> sprite = nullptr);

struct RenderedFrame {
    bool ok = false;  // false: the effect failed (said in the log); the source passes through
    std::optional<DriveTarget> drive;  // as the values last applied give it
    size_t keptBytesCap = 0;  // the kept frames' cap the render applied, for frames waiting to be kept
};

// Renders `frame` over `input` (8-bit straight RGBA, rows top first, no padding) into `out`
// (the same size). `emitter`, when given, is the "Emitter Source" frame at this time; `audioLevel`
// (0..1) the "Audio Source"'s level, which sets the driven parameter for this frame; `sprite`, when
// given, the "Sprite Source" frame at this time, which every particle draws. A buffer `out` brings
// may be written in place of the filter's own. When the effect fails or throws, `out` holds its
// old frame, or nothing when its buffer was taken, and the failure is reported.
RenderedFrame renderFrame(Filter& filter, int64_t frame, double fps,
                          std::shared_ptr<const hostkit::Rgba8Frame> input,
                          std::shared_ptr<const hostkit::Rgba8Frame> emitter, std::vector<uint8_t>& out,
                          double audioLevel = 0, std::shared_ptr<const hostkit::Rgba8Frame> sprite = nullptr);

}  // namespace vorlen::obs
