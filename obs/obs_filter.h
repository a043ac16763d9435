// One "Vorlen Particles" filter as libobs holds it, and what each of its threads may touch:
//   - OBS's UI and settings threads (properties.cpp, filterUpdate): the emitter's name under its
//     mutex, and flags and counters handed over as atomics;
//   - the graphics thread (drawing.cpp): the GPU objects and what was handed to the renderer;
//   - the render thread (the LiveRenderer's worker): the Filter, under its own locks.
// The life cycle (plugin.cpp) makes and destroys them all.
#pragma once

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "audio_levels.h"
#include "filter.h"
#include "hostkit/effect.h"
#include "live_renderer.h"

namespace vorlen::obs {

// The graphics thread's own: GPU objects, and the frame last handed to the renderer. A frame is
// handed over once: a second view in the same video tick, or an asynchronous frame shown for
// several ticks, draws the newest finished one.
struct GpuState {
    gs_texrender_t* inputRender = nullptr;
    gs_texrender_t* emitterRender = nullptr;
    gs_stagesurf_t* inputStage = nullptr;
    gs_stagesurf_t* emitterStage = nullptr;
    gs_texrender_t* spriteRender = nullptr;
    gs_stagesurf_t* spriteStage = nullptr;
    gs_texture_t* output = nullptr;
    bool rendering = false;  // an emitter source that shows this filter's source draws it again
    bool submitted = false;
    uint64_t submittedKey = 0;
    uint64_t submittedGeneration = 0;
    bool forgetPending = false;   // the clock began again: the next job forgets the kept frames
    uint64_t uploadedSerial = 0;  // the job whose pixels `output` holds; 0: none
};

// What the last draw showed and what the draws cost the graphics thread, for vorlen_stats.
struct DrawRecord {
    std::mutex mutex;
    uint64_t draws = 0;
    uint64_t drawNs = 0, drawNsMost = 0;  // the last draw's time and the longest's
    uint64_t drawKey = 0;                 // the frame the last draw was for
    uint64_t shownSerial = 0;             // the job it showed; 0: the source passed through
    uint64_t shownKey = 0;
    int64_t shownFrame = -1;
};

struct ObsFilter {
    obs_source_t* source = nullptr;
    std::unique_ptr<Filter> filter;  // null: the module is missing; the source passes through
    // Renders `filter`'s frames off the graphics thread; declared after it, so it stops first.
    std::unique_ptr<LiveRenderer> renderer;
    uint64_t unkeptSeen = 0;  // frames the renderer could not keep, as last looked at (its thread only)

    // From the other threads to the graphics thread.
    std::mutex nameMutex;
    std::string emitterName;
    std::string spriteName;  // "Sprite Source": empty, none
    std::string audioName;   // "Audio Source": empty, none; kOwnAudio, the filtered source's own
    AudioMeasure audioMeasure;
    std::atomic<bool> driving{false};  // an "Audio Drive" is set: frames carry their audio tick
    std::atomic<uint64_t> asyncTimestamp{0};
    std::atomic<bool> asyncSeen{false};
    std::atomic<bool> restartPending{false};      // the Restart button
    std::atomic<bool> activatedPending{false};    // the filter became active
    std::atomic<uint64_t> settingsGeneration{0};  // a settings update renders the same frame again

    GpuState gpu;
    DrawRecord drawn;

    // The "Audio Source" captured (the video tick's thread only): a weak reference, so that a
    // source removed from OBS goes; its level per tick, fed by OBS's audio threads.
    obs_weak_source_t* audioSource = nullptr;
    AudioLevels audio;
};

// Captures the "Audio Source" named in the settings, or stops, as the name and the sources now
// stand (the video tick's thread).
void followAudioSource(ObsFilter& f);
void stopAudioCapture(ObsFilter& f);

inline ObsFilter* asFilter(void* data) { return static_cast<ObsFilter*>(data); }

// OBS's log: the line as it is.
void writeLog(const std::string& line);

// One line in OBS's log, cleaned (hostkit::reportLine).
void logLine(const std::string& line);

// A callback's body: nothing escapes it (see hostkit::guarded).
template <typename Body>
void guarded(const char* what, Body&& body) {
    hostkit::guarded(writeLog, what, std::forward<Body>(body));
}

// Where the effect module is; empty, with one line logged when `report`, when it is missing.
std::string findModule(bool report);

// A text of the module's locale file (data/locale), or `english` when the file is not there.
const char* localText(const char* key, const char* english);

}  // namespace vorlen::obs
