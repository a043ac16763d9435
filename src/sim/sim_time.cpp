#include "sim/sim_time.h"

#include <cmath>

namespace vorlen {

bool floatTimeIsExact(float simTime, float birthRate, float frameRate) {
    const double T = simTime;
    if (!(T > 0.0) || !std::isfinite(T)) return true;
    int exponent = 0;
    std::frexp(T, &exponent);  // T in [2^(e-1), 2^e): floats there are 2^(e-24) apart
    const double spacing = std::ldexp(1.0, exponent - 24);
    const double rate = birthRate > 0.1f ? birthRate : 0.1f;
    const double frameStep = 1.0 / (frameRate > 1.0f ? frameRate : 1.0f);
    return spacing * rate < 1.0 && spacing * 64.0 <= frameStep;
}

void setSimulationTime(EffectParams& p, double seconds) {
    p.simTime = static_cast<float>(seconds);
    p.simSeconds = seconds;
    p.longTimeline = !floatTimeIsExact(p.simTime, p.birthRate, p.frameRate);
}

}  // namespace vorlen
