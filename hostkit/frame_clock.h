// Frame numbers from frei0r update times. Hosts give only a time: MLT and GStreamer in
// seconds, ffmpeg in milliseconds (and, for some frame widths, no usable time at all).
// The clock knows seconds when the process runs MLT or GStreamer (an editor's first two times
// may lie seconds apart after a seek); elsewhere it finds the unit from the first step
// between two update times. When no
// frame rate is set, the rate from the smallest step seen so far: hosts that render in
// parallel hand each instance only some of the frames, not always in order. Until a step
// is seen it assumes seconds and 30 fps. Updates without a usable time count on from the
// previous frame. "Start Time" shifts every frame by the part of the clip not handed over.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace vorlen::hostkit {

// The last frame a front end renders (the module's and the command's limit): later times render
// as this frame.
constexpr int64_t kLastFrame = 10'000'000;

struct FrameClock {
    double setRate = 0;               // the "Frame Rate" parameter; 0: infer
    double startSeconds = 0;          // the "Start Time" parameter
    std::optional<double> firstTime;  // the first usable update time, in the host's unit
    double unit = 1;                  // seconds per host time unit (1, or 0.001 for milliseconds)
    bool unitKnown = false;           // the host is known to give seconds
    double inferredRate = 0;          // 0 until two distinct times have been seen
    std::set<double> times;           // the first distinct usable times, for the smallest step
    int64_t lastFrame = -1;
    bool timeless = false;  // an update came without a usable time
};

// Whether the process is an MLT or GStreamer host, which hand frei0r seconds.
bool hostGivesSeconds();

// Whether `time` is a time the clock counts from (finite, not negative, not past a few years).
bool usableTime(double time);

// Frames per second of the composition: the set rate, else the inferred one, else 30.
double framesPerSecond(const FrameClock& clock);

// The frame an update at `time` renders (0 to kLastFrame), and the clock learns from it.
int64_t frameForUpdate(FrameClock& clock, double time);

// The frame of a usable `time` at what the clock knows now, learning nothing.
int64_t frameAtTime(const FrameClock& clock, double time);

}  // namespace vorlen::hostkit
