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
    double frameSeconds = 0;
    int summedFrames = 0;  // frames 0 .. summedFrames - 1 are in `seconds`
    double seconds = 0;

    explicit SimClock(const host::Host& h) : host(h) {
        const host::Composition& comp = host::composition(h);
        if (comp.timeScale > 0 && comp.timeStep > 0)
            frameSeconds = static_cast<double>(comp.timeStep) / comp.timeScale;
    }
    double at(int compFrame) {
        const int frames = std::clamp(compFrame, 0, kMaxClockFrames);
        if (frames < summedFrames) summedFrames = 0, seconds = 0;
        for (; summedFrames < frames; ++summedFrames)
            seconds += std::max(host::valueAt(host, kSimScale, summedFrames), 0.0) * frameSeconds;
        return std::max(host::valueAt(host, kPrerun, compFrame), 0.0) + seconds;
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
