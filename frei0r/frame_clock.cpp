#include "frame_clock.h"

#include <algorithm>
#include <cmath>

namespace vorlen::frei0r {
namespace {

// Times past a few years are not times: ffmpeg hands such numbers over when it lost the
// frame's timestamp.
constexpr double kLargestTime = 1e9;

bool usable(double time) { return std::isfinite(time) && time >= 0 && time < kLargestTime; }

// The first step between two distinct times fixes the unit: a frame step of a second or
// more is not video, so it is milliseconds.
void learnStep(FrameClock& clock, double step) {
    clock.unit = step >= 1.0 ? 0.001 : 1.0;
    const double rate = 1.0 / (step * clock.unit);
    // Rates such as 29.97 arrive as 33.366 ms; keep three decimals.
    clock.inferredRate = std::round(rate * 1000.0) / 1000.0;
}

}  // namespace

double framesPerSecond(const FrameClock& clock) {
    if (clock.setRate > 0) return clock.setRate;
    if (clock.inferredRate > 0) return clock.inferredRate;
    return 30.0;
}

int64_t frameForUpdate(FrameClock& clock, double time) {
    if (!usable(time)) return clock.lastFrame = clock.lastFrame + 1;
    if (!clock.firstTime) {
        clock.firstTime = time;
    } else if (clock.inferredRate == 0 && time != *clock.firstTime) {
        learnStep(clock, std::abs(time - *clock.firstTime));
    }
    const double frame = std::round(time * clock.unit * framesPerSecond(clock));
    clock.lastFrame = frame < 0 ? 0 : static_cast<int64_t>(std::min(frame, kLargestTime));
    return clock.lastFrame;
}

}  // namespace vorlen::frei0r
