// The loudness measure every audio drive shares, sample by sample (audio_envelope.h reads a file
// through it; a live host feeds it what it captures): the band chosen (low: below 250 Hz; mid:
// 250 Hz to 4 kHz; high: above 4 kHz; full: all; 24 dB an octave beyond each edge), then per
// frame the mean power in dBFS mapped from -60..0 onto 0..1, rising by 1 - exp(-frame / attack)
// of the way per frame and falling by 1 - exp(-frame / release). And how a drive maps that level
// onto its parameter.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "scene/param_catalog.h"
#include "scene/scene.h"

namespace vorlen::scene {

// One second-order section's memory.
struct BiquadState {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The band's sections in the order they run (each edge twice), at a sample rate.
struct BandFilter {
    std::array<BiquadState, 4> sections;
    int count = 0;
};

BandFilter makeBandFilter(AudioBand band, double sampleRate);

// The next sample of the band: `sample` through each section in turn.
float filterSample(BandFilter& filter, float sample);

// The smoothed level 0..1, frame by frame.
struct LevelFollower {
    double rise = 1, fall = 1;
    double level = 0;
};

// `attack` and `release` in seconds (0 follows at once), for frames `frameSeconds` long.
LevelFollower makeLevelFollower(double attack, double release, double frameSeconds);

// The level after a frame of mean power `meanPower` (of samples -1..1).
double followLevel(LevelFollower& follower, double meanPower);

// The range a drive of `param` may move it in (its valid range); throws InputError naming `origin`
// and `key` when it is not a number the audio can drive (a slider or an angle).
std::pair<double, double> drivableRange(const ParamInfo& param, const std::string& origin,
                                        const std::string& key);

// MIN in silence, MAX at 0 dBFS.
inline double drivenValue(double min, double max, double level) { return min + (max - min) * level; }

}  // namespace vorlen::scene
