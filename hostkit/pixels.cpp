#include "pixels.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace vorlen::hostkit {
namespace {

// Pixels are moved as 32-bit words below.
static_assert(std::endian::native == std::endian::little, "RGBA words are read little-endian");

// Each 8-bit level as a unit float, exactly the quotient level / 255.0f.
const std::array<float, 256> kUnit = [] {
    std::array<float, 256> unit{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int v = 0; v < 256; ++v) unit[static_cast<size_t>(v)] = static_cast<float>(v) / 255.0f;
    return unit;
}();

// overPlain with the divisions by 255 read from kUnit, lround done inline (its arguments are in
// [0, 255], where host::roundLevel is lround) and the clamp inline: the same operations on the same
// values.
inline void overPartial(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]) {
    const float ta = kUnit[top[3]];
    const float ba = kUnit[bottom[3]];
    const float a = ta + ba * (1.0f - ta);
    if (a <= 0.0f) {
        std::memset(out, 0, 4);
        return;
    }
    const float rest = 1.0f - ta;
    for (int c = 0; c < 3; ++c) {
        const float v = (kUnit[top[c]] * ta + kUnit[bottom[c]] * ba * rest) / a;
        // v is finite here (a > 0), so this clamp is fmin(fmax(v, 0), 1)'s; unlike those it is
        // inlined rather than a libm call per channel.
        const float clamped = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
        out[c] = static_cast<uint8_t>(host::roundLevel(clamped * 255.0f));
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

namespace {

// Pixels in blocks of this many 32-bit words: the tests of a block and its moves run in vector lanes.
constexpr int32_t kLanes = 16;

// The input pixel as RGBA, from either order.
template <bool UnderArgb>
inline uint32_t underWord(const uint8_t* under) {
    uint32_t word;
    std::memcpy(&word, under, 4);
    return UnderArgb ? (word >> 8) | (word << 24) : word;
}

template <bool UnderArgb>
inline void overPixel(const uint8_t* topArgb, const uint8_t* underPixel, uint8_t* outRgba) {
    const uint8_t top[4] = {topArgb[1], topArgb[2], topArgb[3], topArgb[0]};
    const uint32_t underRgba = underWord<UnderArgb>(underPixel);
    if (top[3] == 0) {
        // Nothing drawn here: the input as it came (or nothing, where it too is transparent).
        const uint32_t word = (underRgba >> 24) != 0 ? underRgba : 0;
        std::memcpy(outRgba, &word, 4);
    } else if (top[3] == 255) {
        std::memcpy(outRgba, top, 4);
    } else {
        uint8_t bottom[4];
        std::memcpy(bottom, &underRgba, 4);
        overPartial(top, bottom, outRgba);
    }
}

// Four pixels' 32-bit words in one vector register (SSE2 is the x86-64 baseline); GCC's and Clang's
// vector extensions, which mingw-w64's g++ has too.
using Words = uint32_t __attribute__((vector_size(16)));
constexpr int32_t kWordsPerBlock = kLanes / 4;

inline Words loadWords(const uint8_t* at) {
    Words w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// One block where every top pixel is transparent or every one opaque: overPixel's bytes without a
// branch per pixel. False (nothing written) for a block of partial or mixed pixels.
template <bool UnderArgb>
inline bool overUniformBlock(const uint8_t* topArgb, const uint8_t* underPixels, uint8_t* outRgba) {
    Words top[kWordsPerBlock];
    for (int32_t k = 0; k < kWordsPerBlock; ++k) top[k] = loadWords(topArgb + sizeof(Words) * k);
    Words any = top[0], all = top[0];
    for (int32_t k = 1; k < kWordsPerBlock; ++k) any |= top[k], all &= top[k];
    // The top's alpha is each word's low byte.
    const uint32_t anyAlpha = (any[0] | any[1] | any[2] | any[3]) & 0xff;
    const uint32_t allAlpha = all[0] & all[1] & all[2] & all[3] & 0xff;
    Words out[kWordsPerBlock];
    if (anyAlpha == 0) {
        for (int32_t k = 0; k < kWordsPerBlock; ++k) {
            Words rgba = loadWords(underPixels + sizeof(Words) * k);
            if (UnderArgb) rgba = (rgba >> 8) | (rgba << 24);
            // A transparent input pixel comes out as zeros; the others as they came.
            out[k] = rgba & reinterpret_cast<Words>((rgba >> 24) != 0);
        }
    } else if (allAlpha == 0xff) {
        for (int32_t k = 0; k < kWordsPerBlock; ++k) out[k] = (top[k] >> 8) | (top[k] << 24);
    } else {
        return false;
    }
    std::memcpy(outRgba, out, sizeof out);
    return true;
}

using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));

// Levels (at most 255 in each word) as unit floats: overPartial's kUnit, the same quotients.
inline Floats unitLevels(Words levels) {
    return __builtin_convertvector(reinterpret_cast<Ints>(levels), Floats) / 255.0f;
}

// host::roundLevel in each lane (values in [0, 255]).
inline Words roundLevels(Floats v) {
    const Ints whole = __builtin_convertvector(v, Ints);
    return reinterpret_cast<Words>(whole - (v - __builtin_convertvector(whole, Floats) >= 0.5f));
}

inline Floats select(Ints mask, Floats yes, Floats no) {
    return reinterpret_cast<Floats>((reinterpret_cast<Ints>(yes) & mask) |
                                    (reinterpret_cast<Ints>(no) & ~mask));
}

// overPixel of four pixels in vector lanes: overPartial's operations in the same order on the same
// floats, the transparent and opaque top pixels taken as overPixel takes them.
inline Words overFour(Words top, Words under) {
    const Floats one = {1.0f, 1.0f, 1.0f, 1.0f}, zero = {};
    const Floats ta = unitLevels(top & 0xff), ba = unitLevels(under >> 24);
    const Floats rest = 1.0f - ta;
    const Floats a = ta + ba * rest;
    const Ints live = a > 0.0f;
    const Floats divisor = select(live, a, one);
    Words partial = roundLevels(a * 255.0f) << 24;
    for (int c = 0; c < 3; ++c) {
        const Floats tc = unitLevels((top >> (8 * (c + 1))) & 0xff);
        const Floats bc = unitLevels((under >> (8 * c)) & 0xff);
        Floats v = (tc * ta + bc * ba * rest) / divisor;
        v = select(v < 0.0f, zero, select(v > 1.0f, one, v));
        partial |= roundLevels(v * 255.0f) << (8 * c);
    }
    partial &= reinterpret_cast<Words>(live);
    const Words alpha = top & 0xff;
    const Words clear = under & reinterpret_cast<Words>((under >> 24) != 0);
    const Words opaque = (top >> 8) | (top << 24);
    const Words isClear = reinterpret_cast<Words>(alpha == 0),
                isOpaque = reinterpret_cast<Words>(alpha == 0xff);
    return (clear & isClear) | (opaque & isOpaque) | (partial & ~(isClear | isOpaque));
}

// A block of partial or mixed top pixels, four at a time.
template <bool UnderArgb>
inline void overMixedBlock(const uint8_t* topArgb, const uint8_t* underPixels, uint8_t* outRgba) {
    Words out[kWordsPerBlock];
    for (int32_t k = 0; k < kWordsPerBlock; ++k) {
        Words under = loadWords(underPixels + sizeof(Words) * k);
        if (UnderArgb) under = (under >> 8) | (under << 24);
        out[k] = overFour(loadWords(topArgb + sizeof(Words) * k), under);
    }
    std::memcpy(outRgba, out, sizeof out);
}

template <bool UnderArgb>
void overRow(const uint8_t* topArgb, const uint8_t* under, uint8_t* outRgba, int32_t count) {
    int32_t x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const size_t at = static_cast<size_t>(x) * 4;
        if (!overUniformBlock<UnderArgb>(topArgb + at, under + at, outRgba + at))
            overMixedBlock<UnderArgb>(topArgb + at, under + at, outRgba + at);
    }
    for (size_t i = static_cast<size_t>(x) * 4; i < static_cast<size_t>(count) * 4; i += 4)
        overPixel<UnderArgb>(topArgb + i, under + i, outRgba + i);
}

}  // namespace

void compositeOver(const uint8_t* topArgb, const uint8_t* underRgba, uint8_t* outRgba, int32_t count) {
    overRow<false>(topArgb, underRgba, outRgba, count);
}

void compositeOverWorld(const uint8_t* topArgb, const uint8_t* underArgb, uint8_t* outRgba, int32_t count) {
    overRow<true>(topArgb, underArgb, outRgba, count);
}

void copyFramePixels(const Rgba8Frame& frame, uint32_t* out) {
    auto* to = reinterpret_cast<uint8_t*>(out);
    if (frame.form == host::StillPixels::Form::World8 && frame.world)
        host::argbRowToRgba(frame.world->data(), to, static_cast<int32_t>(frame.world->size() / 4));
    else if (!frame.levels.empty())
        std::memcpy(to, frame.levels.data(), frame.levels.size());
}

void writeOutput(const host::RenderResult& result, const Rgba8Frame* under, uint32_t* out) {
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const size_t rowBytes = static_cast<size_t>(result.width) * 4;
    const bool world = under && under->form == host::StillPixels::Form::World8;
    const uint8_t* below = !under ? nullptr : world ? under->world->data() : under->levels.data();
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* row = result.raw.data() + static_cast<size_t>(y) * result.rowbytes;
        uint8_t* to = dst + static_cast<size_t>(y) * rowBytes;
        if (!below) {
            host::argbRowToRgba(row, to, result.width);
            continue;
        }
        const uint8_t* from = below + static_cast<size_t>(y) * rowBytes;
        if (world)
            compositeOverWorld(row, from, to, result.width);
        else
            compositeOver(row, from, to, result.width);
    }
}

// Four independent multiply-xor chains over pairs of pixels, mixed at the end: a frame is digested
// every update, and one chain through every byte costs most of an empty frame's time.
constexpr uint64_t kDigestPrime = 0x100000001b3ull;

FrameDigester::FrameDigester(size_t count)
    : lanes_{0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull, count} {}

// Four scalar multiplies in flight: vectorised, the compiler turns them into two-lane shifts and
// adds (SSE2 has no 64-bit multiply), one long chain, half as fast.
[[gnu::optimize("no-tree-vectorize")]] void FrameDigester::add(const uint32_t* pixels, size_t count) {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 4; ++k) {
            const uint64_t pair = uint64_t{pixels[i + 2 * k]} | uint64_t{pixels[i + 2 * k + 1]} << 32;
            lanes[k] = (lanes[k] ^ pair) * kDigestPrime;
        }
    for (; i < count; ++i) {
        const size_t lane = (seen_ + i) % 4;
        lanes[lane] = (lanes[lane] ^ pixels[i]) * kDigestPrime;
    }
    for (size_t k = 0; k < 4; ++k) lanes_[k] = lanes[k];
    seen_ += count;
}

uint64_t FrameDigester::digest() const {
    uint64_t digest = 0;
    for (uint64_t lane : lanes_) digest = (digest ^ lane ^ (lane >> 29)) * kDigestPrime;
    return digest;
}

uint64_t frameDigest(const uint32_t* pixels, size_t count) {
    FrameDigester digester(count);
    digester.add(pixels, count);
    return digester.digest();
}

}  // namespace vorlen::hostkit
