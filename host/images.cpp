#include "host/images.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vorlen::host {

// Negative sizes become 0, which gives an image with no pixels.
Image makeImage(int32_t width, int32_t height, Rgba fill) {
    Image image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, fill);
    return image;
}

// A depth other than 16 or 32 is taken as 8 bits, here and in pixelFormatForDepth.
int32_t bytesPerPixel(int32_t depth) {
    switch (depth) {
        case 16:
            return static_cast<int32_t>(sizeof(PF_Pixel16));
        case 32:
            return static_cast<int32_t>(sizeof(PF_PixelFloat));
        default:
            return static_cast<int32_t>(sizeof(PF_Pixel8));
    }
}

PF_PixelFormat pixelFormatForDepth(int32_t depth) {
    switch (depth) {
        case 16:
            return PF_PixelFormat_ARGB64;
        case 32:
            return PF_PixelFormat_ARGB128;
        default:
            return PF_PixelFormat_ARGB32;
    }
}

// Adding den - 1 before dividing rounds up: 1921 pixels at 1/2 give (1921 + 1) / 2 = 961. The
// clamp keeps a non-empty size at 1 or more and never enlarges, so a factor above 1 returns
// `size`. A zero denominator or a numerator of 0 or less also leaves the size alone.
int32_t downsampledSize(int32_t size, PF_RationalScale s) {
    if (s.den == 0 || s.num <= 0) return size;
    const int64_t scaled = (static_cast<int64_t>(size) * s.num + s.den - 1) / s.den;
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, size > 0 ? 1 : 0, size));
}

Image downsampleImage(const Image& image, PF_RationalScale dsx, PF_RationalScale dsy) {
    const int32_t w = downsampledSize(image.width, dsx);
    const int32_t h = downsampledSize(image.height, dsy);
    // An unchanged size returns a plain copy; averaging would drop the colour of fully transparent
    // pixels.
    if (w == image.width && h == image.height) return image;
    Image out = makeImage(w, h);
    // Average premultiplied colour over each output pixel's source box so that
    // transparent pixels do not darken their neighbours.
    for (int32_t y = 0; y < h; ++y) {
        // Each box ends where the next begins, so every source row is used once. Shrinking 5 rows
        // to 3 gives the boxes 0-1, 1-3 and 3-5, end excluded. The 64-bit product keeps y * height
        // from overflowing, and the max keeps a box from being empty, which would make n zero
        // below.
        const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * image.height / h);
        const int32_t y1 =
            std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * image.height / h));
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * image.width / w);
            const int32_t x1 =
                std::max(x0 + 1, static_cast<int32_t>(static_cast<int64_t>(x + 1) * image.width / w));
            double r = 0, g = 0, b = 0, a = 0;
            for (int32_t sy = y0; sy < y1; ++sy)
                for (int32_t sx = x0; sx < x1; ++sx) {
                    const Rgba& p = image.at(sx, sy);
                    r += p.r * p.a;
                    g += p.g * p.a;
                    b += p.b * p.a;
                    a += p.a;
                }
            const double n = static_cast<double>(y1 - y0) * (x1 - x0);
            Rgba& o = out.at(x, y);
            // Alpha is averaged over the whole box, but colour is divided by the summed alpha to
            // make it straight again. One opaque red and one transparent pixel give alpha 1 / 2 =
            // 0.5 and red 1 / 1 = 1. If the box is fully transparent, colour keeps the zeros from
            // makeImage.
            o.a = static_cast<float>(a / n);
            if (a > 0) {
                o.r = static_cast<float>(r / a);
                o.g = static_cast<float>(g / a);
                o.b = static_cast<float>(b / a);
            }
        }
    }
    return out;
}

namespace {

// The level of each value, lround(clamp(v, 0, 1) * top) with NaN as 0, in a loop simple enough
// for the compiler to run in vector lanes.
template <typename T>
void quantize(const float* values, size_t n, float top, T* out) {
    for (size_t i = 0; i < n; ++i) {
        const float v = values[i];
        float clamped = 0.0f < v ? v : 0.0f;  // NaN fails the test and gives 0
        clamped = clamped < 1.0f ? clamped : 1.0f;
        // The clamp above keeps the product within roundLevel's valid range. With top 255, 0.5
        // becomes 127.5 and is stored as 128.
        out[i] = static_cast<T>(roundLevel(clamped * top));
    }
}

// One row in chunks, through levels in RGBA order, into the world's ARGB pixels.
template <typename T>
void storeLevels(const Rgba* pixels, int32_t count, float top, uint8_t* row) {
    // A fixed chunk keeps the scratch levels on the stack whatever the row width. A row of 600
    // pixels runs as 256, 256 and 88.
    constexpr int32_t kChunk = 256;
    T levels[kChunk * 4];
    for (int32_t first = 0; first < count; first += kChunk) {
        const int32_t n = std::min(kChunk, count - first);
        // Reads the pixels as one run of floats, four to a pixel, which holds only while Rgba has
        // no padding; storeRow asserts that.
        quantize(&pixels[first].r, static_cast<size_t>(n) * 4, top, levels);
        for (int32_t x = 0; x < n; ++x) {
            const T argb[4] = {levels[4 * x + 3], levels[4 * x], levels[4 * x + 1], levels[4 * x + 2]};
            std::memcpy(row + static_cast<size_t>(first + x) * sizeof argb, argb, sizeof argb);
        }
    }
}

}  // namespace

// Depths other than 8 and 16 are written as floats, without clamping, so values outside 0..1 and
// NaN survive. memcpy is used because `row` is a byte pointer that need not be aligned for the
// pixel type.
void storeRow(const Rgba* pixels, int32_t count, int32_t depth, uint8_t* row) {
    static_assert(sizeof(Rgba) == 4 * sizeof(float), "a row of pixels is a row of floats");
    if (depth == 16) return storeLevels<A_u_short>(pixels, count, PF_MAX_CHAN16, row);
    if (depth == 8) return storeLevels<A_u_char>(pixels, count, PF_MAX_CHAN8, row);
    for (int32_t x = 0; x < count; ++x) {
        const Rgba& p = pixels[x];
        const PF_PixelFloat px{p.a, p.r, p.g, p.b};
        std::memcpy(row + x * sizeof px, &px, sizeof px);
    }
}

namespace {

// Each level's channel bytes at a depth, made by storeRow itself, so the table cannot disagree.
struct LevelTable {
    // Bytes used in each entry below: 1, 2 or 4 for depths 8, 16 and 32.
    int32_t channelBytes = 1;
    std::array<std::array<uint8_t, 4>, 256> bytes{};
};

// Runs a row of 256 grey pixels through storeRow, pixel i having level i in all four channels. As
// the channels are equal, the first channel's bytes of each stored pixel serve for any channel.
LevelTable makeLevelTable(int32_t depth) {
    LevelTable table;
    table.channelBytes = bytesPerPixel(depth) / 4;
    std::vector<Rgba> levels(256);
    for (int level = 0; level < 256; ++level) {
        // Must stay the same arithmetic as kLevelScale in stillRow: dividing by 255 can differ in
        // the last bit, and the 32-bit table would then no longer match the floats.
        const float v = static_cast<float>(level) * (1.0f / 255.0f);
        levels[static_cast<size_t>(level)] = {v, v, v, v};
    }
    std::vector<uint8_t> stored(256 * static_cast<size_t>(bytesPerPixel(depth)));
    storeRow(levels.data(), 256, depth, stored.data());
    for (int level = 0; level < 256; ++level)
        std::memcpy(table.bytes[static_cast<size_t>(level)].data(),
                    &stored[static_cast<size_t>(level) * bytesPerPixel(depth)], table.channelBytes);
    return table;
}

// The tables are built together on the first call, which C++ makes thread-safe for local statics,
// and the references stay valid until the program exits.
const LevelTable& levelTable(int32_t depth) {
    static const LevelTable eight = makeLevelTable(8), sixteen = makeLevelTable(16),
                            thirtyTwo = makeLevelTable(32);
    return depth == 32 ? thirtyTwo : depth == 16 ? sixteen : eight;
}

}  // namespace

// At 8 bits a level is stored as itself, so a row is its RGBA words turned to ARGB: one rotation
// a pixel, which the compiler vectorises, instead of four table look-ups.
bool levelsStoreAsThemselves(const LevelTable& table) {
    // The rotation in storeLevelsRow depends on byte order, so big-endian machines use the table.
    if (table.channelBytes != 1 || std::endian::native != std::endian::little) return false;
    for (int level = 0; level < 256; ++level)
        if (table.bytes[static_cast<size_t>(level)][0] != level) return false;
    return true;
}

// One rotation of each pixel's little-endian word, in a loop the compiler runs in vector lanes.
void rgbaRowToArgb(const uint8_t* rgba, uint8_t* argb, int32_t count) {
    static_assert(std::endian::native == std::endian::little, "pixels are rotated as little-endian words");
    for (int32_t x = 0; x < count; ++x) {
        uint32_t word;
        std::memcpy(&word, rgba + 4 * static_cast<size_t>(x), 4);
        word = (word << 8) | (word >> 24);
        std::memcpy(argb + 4 * static_cast<size_t>(x), &word, 4);
    }
}

void argbRowToRgba(const uint8_t* argb, uint8_t* rgba, int32_t count) {
    for (int32_t x = 0; x < count; ++x) {
        uint32_t word;
        std::memcpy(&word, argb + 4 * static_cast<size_t>(x), 4);
        word = (word >> 8) | (word << 24);
        std::memcpy(rgba + 4 * static_cast<size_t>(x), &word, 4);
    }
}

void storeLevelsRow(const uint8_t* levels, int32_t count, int32_t depth, uint8_t* row) {
    const LevelTable& table = levelTable(depth);
    static const bool rotateOnly = levelsStoreAsThemselves(levelTable(8));
    if (depth == 8 && rotateOnly) return rgbaRowToArgb(levels, row, count);
    const size_t c = static_cast<size_t>(table.channelBytes);
    for (int32_t x = 0; x < count; ++x, levels += 4, row += 4 * c) {
        std::memcpy(row, table.bytes[levels[3]].data(), c);  // ARGB
        std::memcpy(row + c, table.bytes[levels[0]].data(), c);
        std::memcpy(row + 2 * c, table.bytes[levels[1]].data(), c);
        std::memcpy(row + 3 * c, table.bytes[levels[2]].data(), c);
    }
}

// Copies only the area both have in common. Source rows are image.width pixels apart, world rows
// `rowbytes` apart, since a world may pad its rows. A world without data is left alone.
void storeImage(const Image& image, int32_t depth, PF_EffectWorld& world) {
    auto* base = static_cast<uint8_t*>(world.data);
    if (!base) return;
    const int32_t w = std::min(image.width, world.width);
    const int32_t h = std::min(image.height, world.height);
    for (int32_t y = 0; y < h; ++y)
        storeRow(&image.pixels[static_cast<size_t>(y) * image.width], w, depth,
                 base + static_cast<size_t>(y) * world.rowbytes);
}

namespace {

constexpr float kLevelScale = 1.0f / 255.0f;

// Tells whether a float equals one of the 256 values stillRow can produce. 0.5 scales to 127.5,
// rounds to 128 and comes back as about 0.502, so it is refused. The range test is written so that
// NaN fails it.
bool isLevel(float v) {
    if (!(v >= 0.0f && v <= 1.0f)) return false;
    const float level = std::nearbyint(v * 255.0f);
    return static_cast<float>(level) * kLevelScale == v;
}

}  // namespace

// Tries the smallest form first. An empty image skips the uniform test, which needs a first pixel,
// and then passes the level test trivially, ending as Levels8 with no levels. One pixel off the
// level grid sends the whole image to floats.
StillPixels compactStill(Image image) {
    StillPixels still;
    still.width = image.width;
    still.height = image.height;
    const auto same = [&](const Rgba& p) {
        const Rgba& c = image.pixels.front();
        // Compares bits instead of values, so 0.0 and -0.0 count as different while identical NaNs
        // count as the same.
        return std::memcmp(&p, &c, sizeof p) == 0;
    };
    if (!image.pixels.empty() && std::all_of(image.pixels.begin(), image.pixels.end(), same)) {
        still.form = StillPixels::Form::Uniform;
        still.colour = image.pixels.front();
        return still;
    }
    const auto levels = [](const Rgba& p) {
        return isLevel(p.r) && isLevel(p.g) && isLevel(p.b) && isLevel(p.a);
    };
    if (std::all_of(image.pixels.begin(), image.pixels.end(), levels)) {
        still.form = StillPixels::Form::Levels8;
        still.levels.resize(image.pixels.size() * 4);
        uint8_t* out = still.levels.data();
        // Has to round as isLevel does, so that the stored level is the one that was checked.
        for (const Rgba& p : image.pixels)
            for (float v : {p.r, p.g, p.b, p.a}) *out++ = static_cast<uint8_t>(std::nearbyint(v * 255.0f));
        return still;
    }
    still.floats = std::move(image);
    return still;
}

size_t StillPixels::bytes() const {
    return levels.size() + floats.pixels.size() * sizeof(Rgba) + (world ? world->size() : 0);
}

namespace {

// A World still's row y at its full size: each pixel the world's pixel over it, as its levels.
void worldStillRow(const StillPixels& still, int32_t y, Rgba* out) {
    PF_EffectWorld world{};
    world.width = downsampledSize(still.width, still.worldDsx);
    world.height = downsampledSize(still.height, still.worldDsy);
    world.rowbytes = world.width * bytesPerPixel(still.worldDepth);
    if (!still.world || still.world->size() != static_cast<size_t>(world.rowbytes) * world.height) {
        std::fill_n(out, still.width, Rgba{});
        return;
    }
    world.data = const_cast<uint8_t*>(still.world->data());
    std::vector<Rgba> row(static_cast<size_t>(world.width));
    loadRow(world, still.worldDepth,
            static_cast<int32_t>(static_cast<int64_t>(y) * world.height / still.height), row.data());
    for (int32_t x = 0; x < still.width; ++x)
        out[x] = row[static_cast<size_t>(static_cast<int64_t>(x) * world.width / still.width)];
}

}  // namespace

void stillRow(const StillPixels& still, int32_t y, Rgba* out) {
    const size_t w = static_cast<size_t>(still.width);
    switch (still.form) {
        case StillPixels::Form::Uniform:
            std::fill_n(out, w, still.colour);
            break;
        case StillPixels::Form::Levels8: {
            const uint8_t* in = still.levels.data() + static_cast<size_t>(y) * w * 4;
            for (size_t x = 0; x < w; ++x, in += 4)
                out[x] = {static_cast<float>(in[0]) * kLevelScale, static_cast<float>(in[1]) * kLevelScale,
                          static_cast<float>(in[2]) * kLevelScale, static_cast<float>(in[3]) * kLevelScale};
            break;
        }
        case StillPixels::Form::Floats:
            std::copy_n(&still.floats.pixels[static_cast<size_t>(y) * w], w, out);
            break;
        case StillPixels::Form::World8: {
            const uint8_t* in = still.world->data() + static_cast<size_t>(y) * w * 4;
            for (size_t x = 0; x < w; ++x, in += 4)
                out[x] = {static_cast<float>(in[1]) * kLevelScale, static_cast<float>(in[2]) * kLevelScale,
                          static_cast<float>(in[3]) * kLevelScale, static_cast<float>(in[0]) * kLevelScale};
            break;
        }
        case StillPixels::Form::World:
            worldStillRow(still, y, out);
            break;
    }
}

Image expandStill(const StillPixels& still) {
    if (still.form == StillPixels::Form::Floats) return still.floats;
    Image image = makeImage(still.width, still.height);
    for (int32_t y = 0; y < still.height; ++y) stillRow(still, y, &image.at(0, y));
    return image;
}

// The caller must make sure that world.data is not null and y is within the height; loadImage and
// worldRows test the data first. Integer channels are scaled by their maximum, so a 16-bit 16384
// reads as 16384 / 32768 = 0.5, and float channels pass through unchanged.
void loadRow(const PF_EffectWorld& world, int32_t depth, int32_t y, Rgba* out) {
    const auto* base = static_cast<const uint8_t*>(world.data);
    const uint8_t* row = base + static_cast<size_t>(y) * world.rowbytes;
    for (int32_t x = 0; x < world.width; ++x) {
        Rgba& p = out[x];
        if (depth == 32) {
            PF_PixelFloat px;
            std::memcpy(&px, row + x * sizeof px, sizeof px);
            p = {px.red, px.green, px.blue, px.alpha};
        } else if (depth == 16) {
            PF_Pixel16 px;
            std::memcpy(&px, row + x * sizeof px, sizeof px);
            const float s = 1.0f / PF_MAX_CHAN16;
            p = {px.red * s, px.green * s, px.blue * s, px.alpha * s};
        } else {
            PF_Pixel8 px;
            std::memcpy(&px, row + x * sizeof px, sizeof px);
            const float s = 1.0f / PF_MAX_CHAN8;
            p = {px.red * s, px.green * s, px.blue * s, px.alpha * s};
        }
    }
}

// A world without data gives an image of the world's size filled with transparent black.
Image loadImage(const PF_EffectWorld& world, int32_t depth) {
    Image image = makeImage(world.width, world.height);
    if (!world.data || image.pixels.empty()) return image;  // nothing to read (0 wide or high)
    for (int32_t y = 0; y < world.height; ++y) loadRow(world, depth, y, &image.at(0, y));
    return image;
}

PixelRows imageRows(const Image& image) {
    return {image.width, image.height, [&image](int32_t y, Rgba* out) {
                // With no pixels there is no element for at(0, y) to refer to, so `out` is left
                // untouched.
                if (!image.pixels.empty()) std::copy_n(&image.at(0, y), image.width, out);
            }};
}

PixelRows worldRows(const PF_EffectWorld& world, int32_t depth) {
    if (!world.data)
        return {world.width, world.height,
                [w = world.width](int32_t, Rgba* out) { std::fill_n(out, w, Rgba{}); }};
    PixelRows rows{world.width,
                   world.height,
                   [world, depth](int32_t y, Rgba* out) { loadRow(world, depth, y, out); },
                   {}};
    if (depth == 8)
        rows.readLevels8 = [world](int32_t y, uint8_t* rgba) {
            static_assert(sizeof(PF_Pixel8) == 4 && offsetof(PF_Pixel8, alpha) == 0 &&
                          offsetof(PF_Pixel8, blue) == 3);
            const uint8_t* row =
                static_cast<const uint8_t*>(world.data) + static_cast<size_t>(y) * world.rowbytes;
            // A, R, G, B bytes read as one little-endian word and turned a byte: R, G, B, A.
            for (int32_t x = 0; x < world.width; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, row + 4 * x, 4);
                pixel =
                    std::endian::native == std::endian::little ? std::rotr(pixel, 8) : std::rotl(pixel, 8);
                std::memcpy(rgba + 4 * x, &pixel, 4);
            }
        };
    return rows;
}

}  // namespace vorlen::host
