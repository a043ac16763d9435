// Blending a row of coverage into a row of pixels a group of lanes at a time: read, blend and store run in
// vector lanes, with the same operations per pixel as blendPixelAs and PixelAccess, so the same
// bytes as one pixel at a time. Lanes that receive nothing keep their stored bytes untouched.
// Header-only, with internal linkage: it is compiled once per instruction set.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "aesdk/aesdk.h"
#include "raster/blend_formulas.h"
#include "raster/coverage.h"
#include "raster/draw_lanes.h"
#include "raster/pixel_access.h"

namespace vorlen {
namespace {

// A group of pixels as unit floats, one array per channel.
struct PixelLanes {
    float a[kLanes], r[kLanes], g[kLanes], b[kLanes];
};

namespace lane_detail {

// PixelAccess's conversions written so they run in lanes: the same arithmetic, and NaN (never stored)
// kept away from the integer conversion.
[[gnu::always_inline]] inline int32_t storedUnit(float v, float scale) {
    const float positive = v > 0.0f ? v : 0.0f;            // NaN and negatives store 0
    const float unit = 1.0f < positive ? 1.0f : positive;  // std::min(v, 1.0f)
    return static_cast<int32_t>(unit * scale);
}

}  // namespace lane_detail

template <typename Pixel>
struct LaneAccess;

// load() keeps the pixels' bytes as they were read; store() writes the blended lanes where
// `active`, those kept bytes elsewhere. Lane loops stay loops ("unroll 1"), so that they run as
// vector lanes rather than as scalar copies. Both are inlined into the row loop, so the kept bytes stay
// in registers and the stores are whole (no lane is written conditionally).
//
// 8-bit pixels are read and written as 32-bit words (alpha in the lowest byte in memory order), in
// GCC vector types (kLanes wide; two registers on the x86-64 baseline): a compiler left to itself
// keeps this packing scalar.
template <>
struct LaneAccess<PF_Pixel8> {
    static_assert(sizeof(PF_Pixel8) == 4 && std::endian::native == std::endian::little);
    using Words = uint32_t __attribute__((vector_size(4 * kLanes)));
    using Ints = int32_t __attribute__((vector_size(4 * kLanes)));
    using Floats = float __attribute__((vector_size(4 * kLanes)));
    using Kept = Words;
    static constexpr float kToUnit = PixelAccess<PF_Pixel8>::kToUnit;

    [[gnu::always_inline]] static void unitChannel(const Words& words, int shift, float (&out)[kLanes]) {
        const Ints raw = reinterpret_cast<Ints>((words >> shift) & 0xFFu);
        const Floats unit = __builtin_convertvector(raw, Floats) * kToUnit;
        std::memcpy(out, &unit, sizeof out);
    }
    // lane_detail::storedUnit in lanes: NaN and negatives 0, above 1 as 1, truncated.
    // (Vectors pass by reference: by value, their ABI would depend on the instruction set.)
    [[gnu::always_inline]] static void storedChannel(const float (&in)[kLanes], int shift, Words& out) {
        Floats v;
        std::memcpy(&v, in, sizeof v);
        const Floats zero{}, one = zero + 1.0f;
        const Floats positive = v > 0.0f ? v : zero;
        const Floats unit = one < positive ? one : positive;
        out |= reinterpret_cast<Words>(__builtin_convertvector(unit * 255.0f, Ints)) << shift;
    }
    [[gnu::always_inline]] static void load(const PF_Pixel8* p, Kept& words, PixelLanes& px) {
        std::memcpy(&words, p, sizeof words);
        unitChannel(words, 0, px.a);
        unitChannel(words, 8, px.r);
        unitChannel(words, 16, px.g);
        unitChannel(words, 24, px.b);
    }
    [[gnu::always_inline]] static void store(PF_Pixel8* p, const Kept& words, const PixelLanes& px,
                                             const int32_t (&active)[kLanes]) {
        Words packed{};
        storedChannel(px.a, 0, packed);
        storedChannel(px.r, 8, packed);
        storedChannel(px.g, 16, packed);
        storedChannel(px.b, 24, packed);
        Ints on;
        std::memcpy(&on, active, sizeof on);
        const Words out = on != 0 ? packed : words;
        std::memcpy(p, &out, sizeof out);
    }
};

// A group of pixels' channels, one array each (16-bit and float pixels).
template <typename Pixel, typename Channel>
[[gnu::always_inline]] inline void splitChannels(const Pixel* p, Channel (&a)[kLanes], Channel (&r)[kLanes],
                                                 Channel (&g)[kLanes], Channel (&b)[kLanes]) {
    Pixel in[kLanes];
    std::memcpy(in, p, sizeof in);
#pragma GCC unroll 1
    for (int32_t l = 0; l < kLanes; ++l)
        a[l] = in[l].alpha, r[l] = in[l].red, g[l] = in[l].green, b[l] = in[l].blue;
}

// 16-bit pixels as four rows of channel values.
template <>
struct LaneAccess<PF_Pixel16> {
    struct Kept {
        int32_t a[kLanes], r[kLanes], g[kLanes], b[kLanes];
    };
    static constexpr float kToUnit = PixelAccess<PF_Pixel16>::kToUnit;
    [[gnu::always_inline]] static void load(const PF_Pixel16* p, Kept& kept, PixelLanes& px) {
        splitChannels(p, kept.a, kept.r, kept.g, kept.b);
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l) {
            px.a[l] = kept.a[l] * kToUnit;
            px.r[l] = kept.r[l] * kToUnit;
            px.g[l] = kept.g[l] * kToUnit;
            px.b[l] = kept.b[l] * kToUnit;
        }
    }
    [[gnu::always_inline]] static void store(PF_Pixel16* p, const Kept& kept, const PixelLanes& px,
                                             const int32_t (&active)[kLanes]) {
        constexpr float kScale = 32768.0f;
        PF_Pixel16 out[kLanes];
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l) {
            // Every value is worked out before the choice: a choice between values runs as a lane select.
            const bool on = active[l] != 0;
            const int32_t a = lane_detail::storedUnit(px.a[l], kScale),
                          r = lane_detail::storedUnit(px.r[l], kScale);
            const int32_t g = lane_detail::storedUnit(px.g[l], kScale),
                          b = lane_detail::storedUnit(px.b[l], kScale);
            out[l].alpha = static_cast<A_u_short>(on ? a : kept.a[l]);
            out[l].red = static_cast<A_u_short>(on ? r : kept.r[l]);
            out[l].green = static_cast<A_u_short>(on ? g : kept.g[l]);
            out[l].blue = static_cast<A_u_short>(on ? b : kept.b[l]);
        }
        std::memcpy(p, out, sizeof out);
    }
};

template <>
struct LaneAccess<PF_PixelFloat> {
    using Kept = PixelLanes;
    [[gnu::always_inline]] static void load(const PF_PixelFloat* p, Kept& kept, PixelLanes& px) {
        splitChannels(p, kept.a, kept.r, kept.g, kept.b);
        px = kept;
    }
    [[gnu::always_inline]] static void store(PF_PixelFloat* p, const Kept& kept, const PixelLanes& px,
                                             const int32_t (&active)[kLanes]) {
        PF_PixelFloat out[kLanes];
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l) {
            const bool on = active[l] != 0;
            out[l] = PF_PixelFloat{on ? px.a[l] : kept.a[l], on ? px.r[l] : kept.r[l],
                                   on ? px.g[l] : kept.g[l], on ? px.b[l] : kept.b[l]};
        }
        std::memcpy(p, out, sizeof out);
    }
};

template <int32_t Mode, bool Bounded>
[[gnu::always_inline]] inline void blendLanes(const UnitColor& color, const float (&srcA)[kLanes],
                                              PixelLanes& px) {
#pragma GCC unroll 1
    for (int32_t l = 0; l < kLanes; ++l) {
        const UnitPixel out =
            blendedPixel<Mode, Bounded>(color, srcA[l], UnitPixel{px.a[l], px.r[l], px.g[l], px.b[l]});
        px.a[l] = out.a;
        px.r[l] = out.r;
        px.g[l] = out.g;
        px.b[l] = out.b;
    }
}

// Blends pixels x0 .. x0 + count - 1 of `row` (a row `width` pixels long) with coverage[i] for
// pixel x0 + i: where coverage > kMinCoverage and srcA = coverage x alpha >= kMinBlendAlpha, as the
// pixel-at-a-time draw does. `coverage` holds lanePadded(count) values. Bounded: blendsStayFinite
// holds for the colour and alpha, and Pixel is an 8- or 16-bit pixel.
template <int32_t Mode, bool Bounded, typename Pixel>
inline void blendCoverageRow(Pixel* row, int32_t x0, int32_t count, int32_t width, const float* coverage,
                             const UnitColor& color, float alpha) {
    for (int32_t i = 0; i < count; i += kLanes) {
        float cov[kLanes], srcA[kLanes];
        int32_t active[kLanes];
        std::memcpy(cov, coverage + i, sizeof cov);
#pragma GCC unroll 1
        for (int32_t l = 0; l < kLanes; ++l) {
            srcA[l] = cov[l] * alpha;
            active[l] = -((i + l < count) & (cov[l] > kMinCoverage) & (srcA[l] >= kMinBlendAlpha));
        }
        LaneMask on;
        std::memcpy(&on, active, sizeof on);
        if (!anyLane(on)) continue;
        // The last lanes of a row's end stand in a local copy, so nothing past the row is touched.
        const int32_t x = x0 + i;
        const int32_t inRow = std::min(kLanes, width - x);
        Pixel local[kLanes];
        Pixel* at = row + x;
        if (inRow < kLanes) {
            std::memcpy(local, at, sizeof(Pixel) * static_cast<size_t>(inRow));
            std::memset(static_cast<void*>(local + inRow), 0,
                        sizeof(Pixel) * static_cast<size_t>(kLanes - inRow));
            at = local;
        }
        typename LaneAccess<Pixel>::Kept kept;
        PixelLanes px;
        LaneAccess<Pixel>::load(at, kept, px);
        blendLanes<Mode, Bounded>(color, srcA, px);
        LaneAccess<Pixel>::store(at, kept, px, active);
        if (inRow < kLanes) std::memcpy(row + x, local, sizeof(Pixel) * static_cast<size_t>(inRow));
    }
}

}  // namespace
}  // namespace vorlen
