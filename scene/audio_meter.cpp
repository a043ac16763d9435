#include "scene/audio_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

constexpr double kFloorDb = -60.0;

// A second-order Butterworth section (the audio cookbook's).
BiquadState biquad(double cutoff, bool highPass, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * cutoff / sampleRate, c = std::cos(w),
                 alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    BiquadState s;
    s.b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    s.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

}  // namespace

// Each edge is two sections (24 dB an octave), so a pitch two octaves out of the band is 48 dB down.
BandFilter makeBandFilter(AudioBand band, double sampleRate) {
    BandFilter out;
    for (int pass = 0; pass < 2; ++pass) {
        if (band == AudioBand::Low || band == AudioBand::Mid)
            out.sections[out.count++] = biquad(band == AudioBand::Low ? 250.0 : 4000.0, false, sampleRate);
        if (band == AudioBand::High || band == AudioBand::Mid)
            out.sections[out.count++] = biquad(band == AudioBand::High ? 4000.0 : 250.0, true, sampleRate);
    }
    return out;
}

float filterSample(BandFilter& filter, float sample) {
    for (int i = 0; i < filter.count; ++i) {
        BiquadState& s = filter.sections[i];
        const double in = sample;
        const double out = s.b0 * in + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = in;
        s.y2 = s.y1;
        s.y1 = out;
        sample = static_cast<float>(out);
    }
    return sample;
}

LevelFollower makeLevelFollower(double attack, double release, double frameSeconds) {
    const auto follow = [&](double seconds) {
        return seconds > 0 ? 1.0 - std::exp(-frameSeconds / seconds) : 1.0;
    };
    return {follow(attack), follow(release), 0.0};
}

double followLevel(LevelFollower& follower, double meanPower) {
    const double db = meanPower > 0 ? 10.0 * std::log10(meanPower) : kFloorDb;
    const double target = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
    follower.level += (target > follower.level ? follower.rise : follower.fall) * (target - follower.level);
    return follower.level;
}

std::pair<double, double> drivableRange(const ParamInfo& param, const std::string& origin,
                                        const std::string& key) {
    const PF_ParamDef& def = param.definition->def;
    if (def.param_type == PF_Param_FLOAT_SLIDER) return {def.u.fs_d.valid_min, def.u.fs_d.valid_max};
    if (def.param_type == PF_Param_ANGLE) return {-32767.0, 32767.0};
    throw InputError(origin + " '" + key + "': " + param.name +
                     " is not a number the audio can drive (a slider or an angle)");
}

}  // namespace vorlen::scene
