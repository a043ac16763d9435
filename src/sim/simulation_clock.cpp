#include "sim/simulation_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame_data/param_ids.h"
#include "host_calls/host_guards.h"
#include "host_calls/plugin_state.h"
#include "host_calls/slider_values.h"

namespace vorlen {
namespace {

constexpr int64_t kUnknown = INT64_MAX;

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
    // A finite key far beyond the valid range (an overshooting interpolation) is held to it.
    const PF_FloatSliderDef& s = checkout.def().u.fs_d;
    return clockRate(std::isfinite(s.value) ? usableSliderValue(s) : s.value);
}

// The layer time of "Sim Scale"'s last keyframe: from then on its value no longer changes. Time 0
// when it has no keyframes; nothing when the host cannot tell or an expression drives it.
bool simScaleSettlesAt(const PF_InData& in, A_Time& settled) {
    if (!canUseAegpWithPluginId(in)) return false;
    const AEGP_PluginID pluginId = aegpPluginId.load();
    SuiteGuard<AEGP_PFInterfaceSuite1> pfi(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    SuiteGuard<AEGP_StreamSuite11> streams(in, kAEGPStreamSuite, kAEGPStreamSuiteVersion11);
    SuiteGuard<AEGP_KeyframeSuite4> keys(in, kAEGPKeyframeSuite, kAEGPKeyframeSuiteVersion4);
    SuiteGuard<AEGP_EffectSuite4> effects(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion4);
    if (!pfi || !streams || !keys || !effects || !pfi->AEGP_GetNewEffectForEffect ||
        !streams->AEGP_GetNewEffectStreamByIndex || !streams->AEGP_DisposeStream ||
        !streams->AEGP_GetExpressionState || !keys->AEGP_GetStreamNumKFs || !keys->AEGP_GetKeyframeTime ||
        !effects->AEGP_DisposeEffect)
        return false;

    EffectRefGuard effect{effects.get()};
    if (pfi->AEGP_GetNewEffectForEffect(pluginId, in.effect_ref, &effect.h) != 0 || !effect.h) return false;
    StreamRefGuard stream{streams.get()};
    if (streams->AEGP_GetNewEffectStreamByIndex(pluginId, effect.h, ParamId_SimScale, &stream.h) != 0 ||
        !stream.h)
        return false;
    A_Boolean expression = 1;
    if (streams->AEGP_GetExpressionState(pluginId, stream.h, &expression) != 0 || expression) return false;
    A_long count = AEGP_NumKF_NO_DATA;
    if (keys->AEGP_GetStreamNumKFs(stream.h, &count) != 0 || count < 0) return false;
    if (count == 0) {
        settled = A_Time{0, 1};
        return true;
    }
    return keys->AEGP_GetKeyframeTime(stream.h, count - 1, AEGP_LTimeMode_LayerTime, &settled) == 0 &&
           settled.scale != 0;
}

// The first frame whose "Sim Scale" is the held value after the last keyframe; kUnknown when the host
// cannot tell, so every frame is read. One frame of margin keeps a key between ticks on the safe side.
int64_t firstHeldFrame(const PF_InData& in, A_long step, A_u_long scale) {
    A_Time settled{};
    if (!simScaleSettlesAt(in, settled)) return kUnknown;
    const long double frames = static_cast<long double>(settled.value) * scale /
                               (static_cast<long double>(settled.scale) * static_cast<long double>(step));
    if (!(frames < static_cast<long double>(INT32_MAX))) return kUnknown;
    return std::max<int64_t>(static_cast<int64_t>(std::ceil(frames)) + 1, 0);
}

}  // namespace

double simulationSeconds(const PF_InData& in, const EffectParams& p) {
    const A_long t = in.current_time;
    const A_long step = in.time_step;
    const A_u_long scale = in.time_scale;
    // Without a time base the snapshot's time stands (its double where the two agree).
    if (step <= 0 || scale == 0)
        return static_cast<float>(p.simSeconds) == p.simTime ? p.simSeconds : p.simTime;

    const A_long frames = t / step;
    const double frameSeconds = static_cast<double>(step) / static_cast<double>(scale);

    // Each frame adds its own "Sim Scale", in frame order; from the last keyframe on the value is read
    // once and added for each remaining frame, so a frame hours in costs a cheap sum, not a host call
    // per frame.
    const int64_t held = frames > 0 ? firstHeldFrame(in, step, scale) : kUnknown;
    double sum = 0.0;
    A_long k = 0;
    for (; k < frames && k < held; ++k) sum += simScaleAt(in, k * step, step, scale) * frameSeconds;
    if (k < frames) {
        const double heldValue = simScaleAt(in, k * step, step, scale);
        for (; k < frames; ++k) sum += heldValue * frameSeconds;
    }

    const int64_t rest = static_cast<int64_t>(t) - static_cast<int64_t>(frames) * step;
    const double remainder = static_cast<double>(rest) / static_cast<double>(scale);
    if (remainder > 0.001) sum += clockRate(p.simScale) * remainder;

    const double prerun = p.prerun > 0.0f ? p.prerun : 0.0;
    return prerun + sum;
}

float computeSimulationTime(const PF_InData& in, const EffectParams& p) {
    return static_cast<float>(simulationSeconds(in, p));
}

}  // namespace vorlen
