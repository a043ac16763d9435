#include "sim/simulation_clock.h"

#include <cmath>
#include <cstdint>

#include "frame_data/param_ids.h"
#include "host_calls/host_guards.h"

namespace vorlen {
namespace {

constexpr A_long kMaxClockFrames = 30000;

// How fast the clock runs for a "Sim Scale" value: never backwards; an unusable value counts as a
// failed read (full speed).
double clockRate(double v) {
    if (!std::isfinite(v)) return 1.0;
    return v > 0.0 ? v : 0.0;
}

// "Sim Scale" at the start of frame k; 1 when the host cannot give it.
double simScaleAt(const PF_InData& in, A_long time, A_long step, A_u_long scale) {
    ParamCheckout checkout(in, ParamId_SimScale, time, step, scale);
    if (!checkout.ok()) return 1.0;
    return clockRate(checkout.def().u.fs_d.value);
}

}  // namespace

float computeSimulationTime(const PF_InData& in, const EffectParams& p) {
    const A_long t = in.current_time;
    const A_long step = in.time_step;
    const A_u_long scale = in.time_scale;
    if (step <= 0 || scale == 0) return p.simTime;

    A_long frames = t / step;
    if (frames > kMaxClockFrames) frames = kMaxClockFrames;
    const double frameSeconds = static_cast<double>(step) / static_cast<double>(scale);

    double sum = 0.0;
    for (A_long k = 0; k < frames; ++k) sum += simScaleAt(in, k * step, step, scale) * frameSeconds;

    const int64_t rest = static_cast<int64_t>(t) - static_cast<int64_t>(frames) * step;
    const double remainder = static_cast<double>(rest) / static_cast<double>(scale);
    if (remainder > 0.001) sum += clockRate(p.simScale) * remainder;

    const double prerun = p.prerun > 0.0f ? p.prerun : 0.0;
    return static_cast<float>(prerun + sum);
}

}  // namespace vorlen
