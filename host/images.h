// Images as the reference host holds them: straight (not premultiplied) RGBA
// floats 0..1, row 0 first. Conversion to the render's pixel format happens
// when a layer is checked out or a render's output is read back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aesdk/aesdk.h"
#include "host/sealed_pixels.h"

namespace vorlen::host {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgba> pixels;  // width * height, row-major

    Rgba& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgba& at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

Image makeImage(int32_t width, int32_t height, Rgba fill = {});

// std::lround of a value in [0, 2^31), inline: truncation is the floor there and the fraction
// is exact, so halves round up as lround rounds them. Pixel stores call it for every channel.
inline int32_t roundLevel(float v) {
    const auto whole = static_cast<int32_t>(v);
    return whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

// Bytes per pixel and the world's pixel format for a bit depth of 8, 16 or 32.
int32_t bytesPerPixel(int32_t depth);
PF_PixelFormat pixelFormatForDepth(int32_t depth);

// The size of `size` pixels at a downsample factor num/den, rounded up, at least 1.
int32_t downsampledSize(int32_t size, PF_RationalScale factor);

// Scales an image by the downsample factors (num/den per axis): each output
// pixel averages the source pixels it covers; the size is rounded up.
Image downsampleImage(const Image& image, PF_RationalScale dsx, PF_RationalScale dsy);

// A still layer's pixels as compactly as they can be held exactly: one colour, 8-bit levels
// (value = level * (1.0f / 255.0f), as 8-bit files read), or floats. Every form gives back the
// very floats it was made from. World8 is 8-bit levels already in the host's 8-bit world order
// (ARGB, rows without padding), sealed: an 8-bit full-size checkout lends these very pages, so a
// frame a front end keeps is held once and never converted. World is the very bytes one checkout
// takes, at `worldDepth` and downsampled by worldDsx, worldDsy (rows without padding), made by a front
// end that knows its checkouts: lent to a checkout of that depth and downsample, read back elsewhere
// as those levels (the nearest pixel).
struct StillPixels {
    enum class Form { Uniform, Levels8, Floats, World8, World } form = Form::Floats;
    int32_t width = 0;
    int32_t height = 0;
    Rgba colour;                                // Uniform
    std::vector<uint8_t> levels;                // Levels8: RGBA, row-major
    Image floats;                               // Floats
    std::shared_ptr<const SealedPixels> world;  // World8, World: ARGB, row-major
    int32_t worldDepth = 8;                     // World
    PF_RationalScale worldDsx{1, 1}, worldDsy{1, 1};

    // The bytes the pixels take (levels, floats and world; the host's conversions of them aside).
    size_t bytes() const;
};

StillPixels compactStill(Image image);
Image expandStill(const StillPixels& still);
// Row y as floats (the row's width of them).
void stillRow(const StillPixels& still, int32_t y, Rgba* out);

// Writes one row of pixels into a world row (ARGB order, 8-bit 0..255, 16-bit 0..32768, float as is).
void storeRow(const Rgba* pixels, int32_t count, int32_t depth, uint8_t* row);

// `count` 8-bit RGBA pixels as the 8-bit world's ARGB (storeLevelsRow's bytes at 8 bits), and back.
void rgbaRowToArgb(const uint8_t* rgba, uint8_t* argb, int32_t count);
void argbRowToRgba(const uint8_t* argb, uint8_t* rgba, int32_t count);

// The same bytes as storeRow of the floats stillRow makes of 8-bit RGBA levels, by table.
void storeLevelsRow(const uint8_t* levels, int32_t count, int32_t depth, uint8_t* row);

// Writes an image into a world's pixel rows (ARGB order, 8-bit 0..255,
// 16-bit 0..32768, float as is); the world must be at least the image's size.
void storeImage(const Image& image, int32_t depth, PF_EffectWorld& world);

// Reads a world's pixel rows back into straight floats.
Image loadImage(const PF_EffectWorld& world, int32_t depth);
// Row y of a world as loadImage reads it (the world's width of pixels).
void loadRow(const PF_EffectWorld& world, int32_t depth, int32_t y, Rgba* out);

// An image's rows as straight floats, read one at a time, so whatever holds the pixels (an Image,
// a render's output world) can be written out without a whole image of floats beside it.
struct PixelRows {
    int32_t width = 0;
    int32_t height = 0;
    std::function<void(int32_t y, Rgba* out)> read;  // fills `width` pixels of row y
    // When the pixels are 8-bit: row y as RGBA levels (4 * `width` bytes), the levels `read`'s
    // floats round back to, without the floats. Empty otherwise.
    std::function<void(int32_t y, uint8_t* rgba)> readLevels8 = {};
};
PixelRows imageRows(const Image& image);  // refers to the image, which must outlive the rows
PixelRows worldRows(const PF_EffectWorld& world, int32_t depth);  // the same floats as loadImage

}  // namespace vorlen::host
