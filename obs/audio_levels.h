// The loudness of an "Audio Source" per video tick, without libobs. OBS hands captured audio in
// blocks stamped with its clock, the clock its video ticks run on; each sample is placed there, and
// the tick at time T reads the level of the tick's duration of audio ending at T (causal), measured
// with the shared meter (scene/audio_meter.h). A block that follows the previous one within 70 ms
// continues it (OBS's own tolerance for jitter); a later one leaves silence between (up to ten
// seconds of it, measured as silence; longer starts the measure again); an earlier one starts it
// again. Only the levels not yet read are kept, at most ten seconds' worth: memory stays flat over
// a stream of any length, and the same audio with the same stamps gives the same levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "scene/audio_meter.h"

namespace vorlen::obs {

// How the level is measured: the drive's band and smoothing, OBS's frame rate and sample rate.
struct AudioMeasure {
    scene::AudioBand band = scene::AudioBand::Full;
    double attack = 0.01, release = 0.25;
    double fps = 30;
    uint32_t sampleRate = 48000;
    bool operator==(const AudioMeasure&) const = default;
};

// Written by the audio thread that captures, read by the render thread, under `mutex`.
struct AudioLevels {
    std::mutex mutex;
    AudioMeasure measure;
    scene::BandFilter filter = scene::makeBandFilter(scene::AudioBand::Full, 48000);
    scene::LevelFollower follower;
    bool anchored = false;
    int64_t nextSample = 0;            // the sample, counted on OBS's clock, the next captured one is at
    int64_t window = 0;                // the tick whose audio is being summed
    double power = 0;                  // its sum of squares so far
    std::map<int64_t, double> levels;  // ticks measured and not yet read
};

// Sets how the level is measured; a change starts the measure again.
void setAudioMeasure(AudioLevels& levels, const AudioMeasure& measure);

// Forgets what was measured (the source changed).
void resetAudio(AudioLevels& levels);

// A captured block: `frames` samples of each of `channels` planes, the first at `timestampNs`;
// muted audio counts as silence.
void feedAudio(AudioLevels& levels, const float* const* planes, size_t channels, size_t frames,
               uint64_t timestampNs, bool muted);

// The tick whose audio ends at a video time.
int64_t tickAt(uint64_t videoTimeNs, double fps);

// The level 0..1 of tick `tick`: its own, or, when its audio has not all arrived yet, that of the
// newest tick before it measured; 0 before any. Forgets the ticks before it (they are not read again).
double levelAt(AudioLevels& levels, int64_t tick);

size_t levelsKept(AudioLevels& levels);

}  // namespace vorlen::obs
