#include "sim/simulation_clock.h"

namespace vorlen {

// Placeholder until the clock lands: the snapshot's own time.
float computeSimulationTime(const PF_InData&, const EffectParams& p) { return p.simTime; }

}  // namespace vorlen
