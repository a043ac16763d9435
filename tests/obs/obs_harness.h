// libobs headless, as the filter's tests drive it: an Xvfb display started for the process
// (unless one is given), libobs on the X11 EGL platform with its OpenGL renderer on Mesa's
// llvmpipe, and only the modules a test needs, opened one by one (loading every module needs a
// Qt application). Sources are read back through a texture render and a staging surface.
#pragma once

#include <obs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::test {

constexpr uint32_t kObsFps = 30;

// Starts Xvfb (when DISPLAY is unset) and libobs at width x height and 30 fps, and loads the
// filter module from `filterModule` (a file path) and, when given, Debian's image source. Returns
// an empty string, or why it could not start.
// `mediaSource` loads Debian's media source (obs-ffmpeg) too.
std::string startObs(uint32_t width, uint32_t height, const std::string& filterModule, bool imageSource,
                     const std::string& filterData = "", bool mediaSource = false);
void stopObs();

// A source of the test's own: asynchronous, showing the frames a test hands it with their timestamps,
// the newest one at once (unbuffered).
obs_source_t* makeFrameSource(const char* name);
void outputFrame(obs_source_t* source, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                 uint64_t timestampNs);

// A source of the test's own with audio only: it plays the blocks a test hands it.
obs_source_t* makeAudioSource(const char* name);
// `frames` mono samples at 48 kHz, of `amplitude` at `hertz` (0: silence), stamped `timestampNs`.
void outputTone(obs_source_t* source, double hertz, float amplitude, uint32_t frames, uint64_t timestampNs);

// Waits until OBS's video clock has moved on `ticks` frames.
void waitTicks(int ticks);

// The source drawn into a texture at its size and read back: straight RGBA, rows top first.
// `videoTime`, when given, is OBS's video frame time during the render.
std::vector<uint8_t> readSource(obs_source_t* source, uint32_t* width, uint32_t* height,
                                uint64_t* videoTime = nullptr);

// What a "Vorlen Particles" filter says of itself (its vorlen_stats procedure).
struct FilterStats {
    int64_t submitted = 0, rendered = 0, skipped = 0, failed = 0;  // frames handed to its render thread
    double renderMs = 0;                                           // the last render's time
    int64_t draws = 0;                                             // its draws on the graphics thread
    uint64_t drawNs = 0, drawNsMost = 0;                           // the last one's time, the longest's
    uint64_t drawKey = 0;     // the frame the last draw was for: a video time, a timestamp
    int64_t shownSerial = 0;  // the frame it showed; 0: the source passed through
    uint64_t shownKey = 0;
    int64_t shownFrame = -1;  // its number on the filter's clock
};
FilterStats filterStats(obs_source_t* filter);

// A read-back of `source` and what its filter `filter` showed in it: the graphics context is
// held throughout, so no other view draws in between.
struct Shown {
    std::vector<uint8_t> pixels;
    uint64_t videoTime = 0;
    FilterStats stats;
};
Shown readShown(obs_source_t* source, obs_source_t* filter);

// Whether a filter of this id is registered.
bool filterTypeRegistered(const char* id);

}  // namespace vorlen::test
