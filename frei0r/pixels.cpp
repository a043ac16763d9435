/*
 * Copies incoming RGBA pixels into a frame of 8-bit levels, and turns the render's ARGB rows back
 * into tightly packed RGBA. On the way out each pixel is either written as rendered or first
 * blended over the matching pixel of the frame beneath.
 */
#include "pixels.h"

#include <cmath>
#include <cstring>

namespace vorlen::frei0r {
namespace {

struct Straight8 {
    uint8_t r, g, b, a;
};

// Straight colour `top` over `bottom`, both 8-bit, rounded to 8 bits.
Straight8 over(Straight8 top, Straight8 bottom) {
    const float ta = top.a / 255.0f;
    const float ba = bottom.a / 255.0f;
    const float a = ta + ba * (1.0f - ta);
    // Two fully transparent pixels would otherwise divide by zero below.
    if (a <= 0.0f) return {0, 0, 0, 0};
    auto channel = [&](uint8_t t, uint8_t b) {
        // Weights each colour by its alpha, then divides by the joint alpha to get straight colour
        // again. White at alpha 128 over opaque black gives 128 at alpha 255.
        const float c = (t / 255.0f * ta + b / 255.0f * ba * (1.0f - ta)) / a;
        return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
    };
    return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b),
            static_cast<uint8_t>(std::lround(a * 255.0f))};
}

}  // namespace

Rgba8Frame copyFrame(const uint32_t* pixels, int32_t width, int32_t height) {
    Rgba8Frame frame;
    frame.form = host::StillPixels::Form::Levels8;
    frame.width = width;
    frame.height = height;
    frame.levels.resize(static_cast<size_t>(width) * height * 4);
    std::memcpy(frame.levels.data(), pixels, frame.levels.size());
    return frame;
}

void writeOutput(const host::RenderResult& result, const Rgba8Frame* under, uint32_t* out) {
    auto* dst = reinterpret_cast<uint8_t*>(out);
    for (int32_t y = 0; y < result.height; ++y) {
        // Rows are stepped by `rowbytes`, which may exceed width * 4; the output has no such gap.
        const uint8_t* row = result.raw.data() + static_cast<size_t>(y) * result.rowbytes;
        for (int32_t x = 0; x < result.width; ++x) {
            const uint8_t* argb = row + static_cast<size_t>(x) * 4;
            Straight8 px{argb[1], argb[2], argb[3], argb[0]};
            const size_t at = (static_cast<size_t>(y) * result.width + x) * 4;
            if (under) {
                // `under` is indexed with the result's width, so both must have the same size.
                const uint8_t* u = under->levels.data() + at;
                px = over(px, {u[0], u[1], u[2], u[3]});
            }
            dst[at] = px.r;
            dst[at + 1] = px.g;
            dst[at + 2] = px.b;
            dst[at + 3] = px.a;
        }
    }
}

}  // namespace vorlen::frei0r
