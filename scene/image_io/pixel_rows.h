// Rows of interleaved file samples to and from the host's straight RGBA floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "host/images.h"

namespace vorlen::scene {

// One row of `channels` interleaved samples (grey, grey+alpha, RGB, RGBA; more channels: the
// first four) as RGBA, each sample times `scale`. No alpha channel: opaque.
template <typename T>
void samplesToRgba(const T* samples, int channels, float scale, host::Rgba* out, int width) {
    const bool grey = channels < 3;
    const int alpha = channels == 2 ? 1 : channels >= 4 ? 3 : -1;
    for (int x = 0; x < width; ++x, samples += channels) {
        const float r = static_cast<float>(samples[0]) * scale;
        out[x] = {r, grey ? r : static_cast<float>(samples[1]) * scale,
                  grey ? r : static_cast<float>(samples[2]) * scale,
                  alpha >= 0 ? static_cast<float>(samples[alpha]) * scale : 1.0f};
    }
}

// One row of 8-bit samples as RGBA levels, channels mapped as samplesToRgba maps them (no alpha:
// 255, which reads back as exactly 1).
inline void samplesToLevels(const uint8_t* samples, int channels, uint8_t* out, int width) {
    const bool grey = channels < 3;
    const int alpha = channels == 2 ? 1 : channels >= 4 ? 3 : -1;
    for (int x = 0; x < width; ++x, samples += channels, out += 4) {
        out[0] = samples[0];
        out[1] = grey ? samples[0] : samples[1];
        out[2] = grey ? samples[0] : samples[2];
        out[3] = alpha >= 0 ? samples[alpha] : 255;
    }
}

// The nearest file level of each value, clamped to the level range, so that 8-bit (v / 255)
// and 16-bit (v / 32768) renders land on the level they came from.
template <typename T>
T fileLevel(float v) {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    return v > 0.0f ? static_cast<T>(host::roundLevel(std::min(v, 1.0f) * top)) : T(0);
}

// Rows of an image as RGBA (or, with `overBlack`, RGB of colour times alpha) file levels, one row
// at a time.
template <typename T>
class RowLevels {
  public:
    RowLevels(const host::PixelRows& rows, bool overBlack)
        : rows_(rows), overBlack_(overBlack), pixels_(static_cast<size_t>(std::max(rows.width, 0))) {}

    const T* row(int32_t y) {
        const int channels = overBlack_ ? 3 : 4;
        out_.resize(pixels_.size() * channels);
        rows_.read(y, pixels_.data());
        T* o = out_.data();
        for (const host::Rgba& p : pixels_) {
            if (overBlack_) {
                const float a = std::clamp(p.a, 0.0f, 1.0f);
                *o++ = fileLevel<T>(p.r * a);
                *o++ = fileLevel<T>(p.g * a);
                *o++ = fileLevel<T>(p.b * a);
            } else {
                *o++ = fileLevel<T>(p.r);
                *o++ = fileLevel<T>(p.g);
                *o++ = fileLevel<T>(p.b);
                *o++ = fileLevel<T>(p.a);
            }
        }
        return out_.data();
    }

  private:
    const host::PixelRows& rows_;
    bool overBlack_;
    std::vector<host::Rgba> pixels_;
    std::vector<T> out_;
};

}  // namespace vorlen::scene
