#include "particle_cap.h"

#include <algorithm>

namespace vorlen::cli {
namespace {

constexpr int32_t kBirthRate = 17;
constexpr int32_t kSimScale = 87;
constexpr int32_t kPrerun = 88;
constexpr int kMaxClockFrames = 30000;

// Sums the "Sim Scale" clock frame by frame, so that frames asked for in order cost one
// pass over the timeline in all.
struct SimClock {
    const host::Host& host;
    bool timed = false;       // a time base without ticks leaves only the prerun
    int summedFrames = 0;     // frames 0 .. summedFrames - 1 are in `scaledFrames`
    double scaledFrames = 0;  // summed in frames, so whole rates stay exact (900 frames at 1/30 s is 30 s)

    explicit SimClock(const host::Host& h) : host(h) {
        const host::Composition& comp = host::composition(h);
        timed = comp.timeScale > 0 && comp.timeStep > 0;
    }
    double at(int compFrame) {
        const int frames = std::clamp(compFrame, 0, kMaxClockFrames);
        if (frames < summedFrames) summedFrames = 0, scaledFrames = 0;
        for (; summedFrames < frames; ++summedFrames)
            scaledFrames += std::max(host::valueAt(host, kSimScale, summedFrames), 0.0);
        // Past the summed frames the module runs the clock at the frame's own "Sim Scale".
        const double rest =
            std::max(compFrame - frames, 0) * std::max(host::valueAt(host, kSimScale, compFrame), 0.0);
        const host::Composition& comp = host::composition(host);
        const double clock = timed ? (scaledFrames + rest) * comp.timeStep / comp.timeScale : 0.0;
        return std::max(host::valueAt(host, kPrerun, compFrame), 0.0) + clock;
    }
};

}  // namespace

double simulationSeconds(const host::Host& host, int compFrame) { return SimClock(host).at(compFrame); }

std::optional<IndexCapPassing> firstFramePastIndexCap(const host::Host& host, std::vector<int> compFrames) {
    std::sort(compFrames.begin(), compFrames.end());
    SimClock clock(host);
    for (int frame : compFrames) {
        IndexCapPassing p;
        p.frame = frame;
        p.birthRate = std::max(host::valueAt(host, kBirthRate, frame), 0.1);
        p.capSeconds = kParticleIndexCap / p.birthRate;
        p.simSeconds = clock.at(frame);
        if (p.simSeconds > p.capSeconds) return p;
    }
    return std::nullopt;
}

}  // namespace vorlen::cli
