// The module numbers particles 0 to 29,999 over the whole timeline: once 30,000 / "Birth Rate"
// seconds of simulation time have passed (prerun included), no new particle is born. Users meet
// this as an emitter that goes quiet, so the render command warns when a frame lies past it.
#pragma once

#include <optional>
#include <vector>

#include "host/reference_host.h"

namespace vorlen::cli {

constexpr int kParticleIndexCap = 30000;

// Simulation seconds at each composition frame, as the module clocks them: "Prerun (sec)"
// plus the frame durations so far, each scaled by "Sim Scale" at its start (at most 30,000
// frames are summed; the time past them runs at "Sim Scale" of the frame itself).
double simulationSeconds(const host::Host& host, int compFrame);

struct IndexCapPassing {
    int frame = 0;          // composition frame
    double simSeconds = 0;  // its simulation time
    double birthRate = 0;   // "Birth Rate" at that frame
    double capSeconds = 0;  // 30,000 / birthRate
};

// The earliest of the frames whose simulation time lies past the cap, if any.
std::optional<IndexCapPassing> firstFramePastIndexCap(const host::Host& host, std::vector<int> compFrames);

}  // namespace vorlen::cli
