#include "frame_clock.h"

#include <algorithm>
#include <cmath>

#include "hostkit/plugin_process.h"

namespace vorlen::hostkit {
namespace {

// Times past a few years are not times: ffmpeg hands such numbers over when it lost the
// frame's timestamp.
constexpr double kLargestTime = 1e9;
// Enough distinct times to see two neighbouring frames among a few parallel workers'.
constexpr size_t kTimesKept = 64;

// Rates such as 29.97 arrive as 33.366 ms; keep three decimals.
double rateOfStep(double seconds) { return std::round(1000.0 / seconds) / 1000.0; }

void learn(FrameClock& clock, double time) {
    if (!clock.firstTime) {
        clock.firstTime = time;
    } else if (!clock.unitKnown && clock.inferredRate == 0 && time != *clock.firstTime) {
        // The first step fixes the unit: a frame step of a second or more is not video, so
        // it is milliseconds.
        clock.unit = std::abs(time - *clock.firstTime) >= 1.0 ? 0.001 : 1.0;
    }
    if (clock.times.size() >= kTimesKept || !clock.times.insert(time).second || clock.times.size() < 2)
        return;
    double smallest = INFINITY;
    for (auto a = clock.times.begin(), b = std::next(a); b != clock.times.end(); ++a, ++b)
        smallest = std::min(smallest, *b - *a);
    clock.inferredRate = rateOfStep(smallest * clock.unit);
}

}  // namespace

bool usableTime(double time) { return std::isfinite(time) && time >= 0 && time < kLargestTime; }

bool hostGivesSeconds() {
    static const bool seconds = processExports("mlt_factory_init") || processExports("gst_element_register");
    return seconds;
}

double framesPerSecond(const FrameClock& clock) {
    if (clock.setRate > 0) return clock.setRate;
    if (clock.inferredRate > 0) return clock.inferredRate;
    return 30.0;
}

int64_t frameForUpdate(FrameClock& clock, double time) {
    const double start = std::round(clock.startSeconds * framesPerSecond(clock));
    if (!usableTime(time)) {
        clock.timeless = true;
        clock.lastFrame =
            std::min(std::max<int64_t>(clock.lastFrame + 1, static_cast<int64_t>(start)), kLastFrame);
        return clock.lastFrame;
    }
    learn(clock, time);
    return clock.lastFrame = frameAtTime(clock, time);
}

int64_t frameAtTime(const FrameClock& clock, double time) {
    const double frame = std::round((time * clock.unit + clock.startSeconds) * framesPerSecond(clock));
    return frame < 0 ? 0 : static_cast<int64_t>(std::min(frame, static_cast<double>(kLastFrame)));
}

}  // namespace vorlen::hostkit
