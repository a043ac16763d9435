/*
 * Composites the module's ARGB rows over RGBA frames, or just reorders them to RGBA, and copies
 * host pixels into frames that can be kept. writeOutput walks the rows and leaves the blending to
 * compositeOver, which does arithmetic only for partly transparent pixels. overPartial and
 * overPlain must give equal bytes, so a change to the formula or the order of operations in one
 * has to be made in the other.
 */
#include "pixels.h"

#include <array>
#include <cmath>
#include <cstring>

namespace vorlen::hostkit {
namespace {

// Each 8-bit level as a unit float, exactly the quotient level / 255.0f.
const std::array<float, 256> kUnit = [] {
    std::array<float, 256> unit{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int v = 0; v < 256; ++v) unit[static_cast<size_t>(v)] = static_cast<float>(v) / 255.0f;
    return unit;
}();

// overPlain with the divisions by 255 read from kUnit and lround done inline (its arguments are in
// [0, 255], where host::roundLevel is lround): the same operations on the same values.
inline void overPartial(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]) {
    const float ta = kUnit[top[3]];
    const float ba = kUnit[bottom[3]];
    const float a = ta + ba * (1.0f - ta);
    // Both pixels are fully transparent; going on would divide by zero below.
    if (a <= 0.0f) {
        std::memset(out, 0, 4);
        return;
    }
    const float rest = 1.0f - ta;
    for (int c = 0; c < 3; ++c) {
        const float v = (kUnit[top[c]] * ta + kUnit[bottom[c]] * ba * rest) / a;
        // The quotient can land just above 1 through float rounding, so it is clamped before it is
        // narrowed to a byte.
        out[c] = static_cast<uint8_t>(host::roundLevel(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
    }
    out[3] = static_cast<uint8_t>(host::roundLevel(a * 255.0f));
}

}  // namespace

std::array<uint8_t, 4> overPlain(const uint8_t top[4], const uint8_t bottom[4]) {
    const float ta = top[3] / 255.0f;
    const float ba = bottom[3] / 255.0f;
    const float a = ta + ba * (1.0f - ta);
    if (a <= 0.0f) return {0, 0, 0, 0};
    auto channel = [&](uint8_t t, uint8_t b) {
        // Colours are weighted by their alpha and divided by the result's alpha, so the output
        // stays straight: (255, 0, 0, 128) over (0, 0, 255, 255) gives (128, 0, 127, 255).
        const float c = (t / 255.0f * ta + b / 255.0f * ba * (1.0f - ta)) / a;
        return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
    };
    return {channel(top[0], bottom[0]), channel(top[1], bottom[1]), channel(top[2], bottom[2]),
            static_cast<uint8_t>(std::lround(a * 255.0f))};
}

void compositeOver(const uint8_t* topArgb, const uint8_t* underRgba, uint8_t* outRgba, int32_t count) {
    for (int32_t x = 0; x < count; ++x, topArgb += 4, underRgba += 4, outRgba += 4) {
        // Reordered from ARGB to RGBA first, so that alpha is at index 3 for both inputs.
        const uint8_t top[4] = {topArgb[1], topArgb[2], topArgb[3], topArgb[0]};
        if (top[3] == 0) {
            // Nothing drawn here: the input as it came (or nothing, where it too is transparent).
            if (underRgba[3] == 0)
                std::memset(outRgba, 0, 4);
            else
                std::memcpy(outRgba, underRgba, 4);
        } else if (top[3] == 255) {
            std::memcpy(outRgba, top, 4);
        } else {
            overPartial(top, underRgba, outRgba);
        }
    }
}

Rgba8Frame copyFrame(const uint32_t* pixels, int32_t width, int32_t height) {
    Rgba8Frame frame;
    frame.form = host::StillPixels::Form::Levels8;
    frame.width = width;
    frame.height = height;
    // Widened before multiplying, so a large frame does not overflow 32 bits. `pixels` must hold
    // width * height values without row padding.
    frame.levels.resize(static_cast<size_t>(width) * height * 4);
    std::memcpy(frame.levels.data(), pixels, frame.levels.size());
    return frame;
}

void writeOutput(const host::RenderResult& result, const Rgba8Frame* under, uint32_t* out) {
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const size_t rowPixels = static_cast<size_t>(result.width);
    for (int32_t y = 0; y < result.height; ++y) {
        // Source rows are rowbytes apart and may carry padding, while `to` and `under` are packed
        // at four bytes a pixel.
        const uint8_t* row = result.raw.data() + static_cast<size_t>(y) * result.rowbytes;
        uint8_t* to = dst + static_cast<size_t>(y) * rowPixels * 4;
        if (under) {
            compositeOver(row, under->levels.data() + static_cast<size_t>(y) * rowPixels * 4, to,
                          result.width);
            continue;
        }
        for (size_t x = 0; x < rowPixels; ++x) {
            const uint8_t* argb = row + x * 4;
            to[x * 4] = argb[1];
            to[x * 4 + 1] = argb[2];
            to[x * 4 + 2] = argb[3];
            to[x * 4 + 3] = argb[0];
        }
    }
}

}  // namespace vorlen::hostkit
