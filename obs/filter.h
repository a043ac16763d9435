// One "Vorlen Particles" filter without libobs: its own reference host with the module loaded,
// the values its properties and "Settings" text give, the frames of the filtered source (and of
// an "Emitter Source") kept for births, bounded, and the live clock that numbers frames that
// arrive once, in order, for hours. The libobs glue (plugin.cpp) hands it 8-bit RGBA frames.
#pragma once

#include <cstdint>
#include <functional>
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
// restarted. A timestamp before that origin (a looped file, a source restarted) starts it again.
struct LiveClock {
    std::optional<uint64_t> originNs;
};

// The frame a timestamp in nanoseconds falls on at `fps`; sets the origin at the first call.
// `restarted` tells that the timestamp went back past the origin and the clock began again there.
int64_t frameAtTimestamp(LiveClock& clock, uint64_t timestampNs, double fps, bool* restarted);

// The frame a time in seconds from the start of the source falls on (a media source's own time).
int64_t frameAtSeconds(double seconds, double fps);

// What the filter's properties hold.
struct FilterValues {
    std::vector<double> values;  // one per table parameter (hostkit::pluginParams()), in its own unit
    std::string preset;          // empty: none
    std::string settings;        // the "Settings" text
};

struct Filter {
    std::mutex mutex;  // OBS may update properties from the UI thread while the graphics thread renders
    host::HostPtr host;
    std::vector<hostkit::DefaultValue> defaults;
    FilterValues values;
    hostkit::SettingsText parsed;
    bool valuesChanged = true;
    double appliedRate = 0;
    int32_t appliedWidth = 0, appliedHeight = 0;
    int32_t appliedEmitterWidth = 0, appliedEmitterHeight = 0;  // 0: the filtered source emits
    std::shared_ptr<hostkit::FrameHistory> history = std::make_shared<hostkit::FrameHistory>();
    std::shared_ptr<hostkit::FrameHistory> emitterHistory = std::make_shared<hostkit::FrameHistory>();
    LiveClock clock;
    hostkit::SimClockSum simSum;
    int64_t lastFrame = -1;
    bool failureReported = false;
    std::function<void(const std::string&)> report;  // one line to OBS's log
};

// Null, with a one-line reason in `error`, when the module cannot be opened.
std::unique_ptr<Filter> makeFilter(const std::string& modulePath,
                                   std::function<void(const std::string&)> report, std::string* error);

// New property values: read at the next frame. Problems in them are reported once per change.
void setValues(Filter& filter, FilterValues values);

// Starts the clock again and forgets the kept frames (the Restart button; a seek back).
void restart(Filter& filter);

// Renders `frame` over `input` (8-bit straight RGBA, rows top first, no padding) into `out`
// (the same size). `emitter`, when given, is the "Emitter Source" frame at this time. Returns
// false, with `out` untouched, when the effect failed: the caller passes the input through.
bool renderFrame(Filter& filter, int64_t frame, double fps, std::shared_ptr<const hostkit::Rgba8Frame> input,
                 std::shared_ptr<const hostkit::Rgba8Frame> emitter, std::vector<uint8_t>& out);

}  // namespace vorlen::obs
