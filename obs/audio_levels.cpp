#include "audio_levels.h"

#include <algorithm>
#include <cmath>

namespace vorlen::obs {
namespace {

constexpr double kContinuesSeconds = 0.07;
constexpr double kSilenceSeconds = 10.0;
constexpr double kKeptSeconds = 10.0;

int64_t sampleAt(uint64_t ns, uint32_t rate) {
    return static_cast<int64_t>((static_cast<unsigned __int128>(ns) * rate + 500000000u) / 1000000000u);
}

// The first sample after tick `tick`'s audio: ticks end on the frame times.
int64_t tickEnd(const AudioMeasure& m, int64_t tick) {
    return static_cast<int64_t>(std::llround(static_cast<double>(tick) * m.sampleRate / m.fps));
}

int64_t tickOfSample(const AudioMeasure& m, int64_t sample) {
    int64_t tick = static_cast<int64_t>(std::floor(static_cast<double>(sample) * m.fps / m.sampleRate)) + 1;
    while (tickEnd(m, tick - 1) > sample) --tick;
    while (tickEnd(m, tick) <= sample) ++tick;
    return tick;
}

size_t keptTicks(const AudioMeasure& m) { return static_cast<size_t>(std::max(1.0, kKeptSeconds * m.fps)); }

// Closes the tick being summed and moves to the next.
void closeTick(AudioLevels& l) {
    const double span = std::max(1.0, std::round(static_cast<double>(l.measure.sampleRate) / l.measure.fps));
    l.levels[l.window] = scene::followLevel(l.follower, l.power / span);
    while (l.levels.size() > keptTicks(l.measure)) l.levels.erase(l.levels.begin());
    ++l.window;
    l.power = 0;
}

void startAt(AudioLevels& l, int64_t sample) {
    l.filter = scene::makeBandFilter(l.measure.band, l.measure.sampleRate);
    l.follower = scene::makeLevelFollower(l.measure.attack, l.measure.release, 1.0 / l.measure.fps);
    l.anchored = true;
    l.nextSample = sample;
    l.window = tickOfSample(l.measure, sample);
    l.power = 0;
    l.levels.erase(l.levels.lower_bound(l.window), l.levels.end());
}

// Places a block starting at `sample`: continues, leaves silence, or starts again.
void placeBlock(AudioLevels& l, int64_t sample) {
    const auto rate = static_cast<double>(l.measure.sampleRate);
    if (!l.anchored || sample < l.nextSample - kContinuesSeconds * rate ||
        sample > l.nextSample + kSilenceSeconds * rate) {
        startAt(l, sample);
        return;
    }
    if (sample <= l.nextSample + kContinuesSeconds * rate) return;  // continues
    // Silence until the block: the ticks between are closed quiet, the band's memory empties.
    const int64_t tick = tickOfSample(l.measure, sample);
    while (l.window < tick) closeTick(l);
    l.filter = scene::makeBandFilter(l.measure.band, l.measure.sampleRate);
    l.nextSample = sample;
}

}  // namespace

void setAudioMeasure(AudioLevels& levels, const AudioMeasure& measure) {
    std::lock_guard lock(levels.mutex);
    if (levels.measure == measure) return;
    levels.measure = measure;
    levels.measure.fps = measure.fps > 0 ? measure.fps : 30;
    levels.measure.sampleRate = measure.sampleRate > 0 ? measure.sampleRate : 48000;
    levels.anchored = false;
    levels.levels.clear();
}

void resetAudio(AudioLevels& levels) {
    std::lock_guard lock(levels.mutex);
    levels.anchored = false;
    levels.levels.clear();
}

void feedAudio(AudioLevels& levels, const float* const* planes, size_t channels, size_t frames,
               uint64_t timestampNs, bool muted) {
    std::lock_guard lock(levels.mutex);
    AudioLevels& l = levels;
    placeBlock(l, sampleAt(timestampNs, l.measure.sampleRate));
    int64_t end = tickEnd(l.measure, l.window);
    for (size_t i = 0; i < frames; ++i) {
        float mono = 0;
        if (!muted && channels > 0) {
            for (size_t c = 0; c < channels; ++c) mono += planes[c] ? planes[c][i] : 0.0f;
            mono /= static_cast<float>(channels);
        }
        const float sample = scene::filterSample(l.filter, mono);
        if (l.nextSample >= end) {
            closeTick(l);
            end = tickEnd(l.measure, l.window);
        }
        l.power += static_cast<double>(sample) * sample;
        ++l.nextSample;
    }
    // A block that ends on a tick's end closes it at once: that tick reads its level in time.
    if (l.nextSample >= end) closeTick(l);
}

int64_t tickAt(uint64_t videoTimeNs, double fps) {
    return static_cast<int64_t>(std::llround(static_cast<long double>(videoTimeNs) * fps / 1e9L));
}

double levelAt(AudioLevels& levels, int64_t tick) {
    std::lock_guard lock(levels.mutex);
    auto after = levels.levels.upper_bound(tick);
    if (after == levels.levels.begin()) return 0;
    const auto at = std::prev(after);
    const double level = at->second;
    levels.levels.erase(levels.levels.begin(), at);
    return level;
}

size_t levelsKept(AudioLevels& levels) {
    std::lock_guard lock(levels.mutex);
    return levels.levels.size();
}

}  // namespace vorlen::obs
