// Blending a row of coverage into a row of pixels eight at a time: read, blend and store run in
// vector lanes, with the same operations per pixel as blendPixelAs and PixelAccess, so the same
// bytes as one pixel at a time. Lanes that receive nothing keep their stored bytes untouched.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "aesdk/aesdk.h"
#include "raster/blend.h"
#include "raster/coverage.h"
#include "raster/coverage_lanes.h"
#include "raster/pixel_access.h"

namespace vorlen {

// Eight pixels as unit floats, one array per channel.
struct PixelLanes {
    float a[kLanes], r[kLanes], g[kLanes], b[kLanes];
};

namespace detail {

// PixelAccess's conversions written so they run in lanes: the same arithmetic, and NaN (never stored)
// kept away from the integer conversion.
inline int32_t storedUnit(float v, float scale) {
    const float scaled = std::min(v, 1.0f) * scale;
    return static_cast<int32_t>(v > 0.0f ? scaled : 0.0f);
}

}  // namespace detail

template <typename Pixel>
struct LaneAccess;

// 8-bit pixels are read and written as 32-bit words (alpha in the lowest byte in memory order).
template <>
struct LaneAccess<PF_Pixel8> {
    static_assert(sizeof(PF_Pixel8) == 4 && std::endian::native == std::endian::little);
    using Kept = uint32_t[kLanes];
    static constexpr float kToUnit = PixelAccess<PF_Pixel8>::kToUnit;
    static void load(const PF_Pixel8* p, Kept& words, PixelLanes& px) {
        std::memcpy(words, p, sizeof words);
        for (int32_t l = 0; l < kLanes; ++l) {
            px.a[l] = static_cast<float>(static_cast<int32_t>(words[l] & 0xFFu)) * kToUnit;
            px.r[l] = static_cast<float>(static_cast<int32_t>((words[l] >> 8) & 0xFFu)) * kToUnit;
            px.g[l] = static_cast<float>(static_cast<int32_t>((words[l] >> 16) & 0xFFu)) * kToUnit;
            px.b[l] = static_cast<float>(static_cast<int32_t>(words[l] >> 24)) * kToUnit;
        }
    }
    static void store(PF_Pixel8* p, Kept& words, const PixelLanes& px, const int32_t (&active)[kLanes]) {
        constexpr float kScale = 255.0f;
        for (int32_t l = 0; l < kLanes; ++l) {
            const uint32_t packed = static_cast<uint32_t>(detail::storedUnit(px.a[l], kScale)) |
                                    static_cast<uint32_t>(detail::storedUnit(px.r[l], kScale)) << 8 |
                                    static_cast<uint32_t>(detail::storedUnit(px.g[l], kScale)) << 16 |
                                    static_cast<uint32_t>(detail::storedUnit(px.b[l], kScale)) << 24;
            words[l] = active[l] ? packed : words[l];
        }
        std::memcpy(p, words, sizeof words);
    }
};

template <>
struct LaneAccess<PF_Pixel16> {
    using Kept = PF_Pixel16[kLanes];
    static constexpr float kToUnit = PixelAccess<PF_Pixel16>::kToUnit;
    static void load(const PF_Pixel16* p, Kept& kept, PixelLanes& px) {
        std::memcpy(kept, p, sizeof kept);
        for (int32_t l = 0; l < kLanes; ++l) {
            px.a[l] = kept[l].alpha * kToUnit;
            px.r[l] = kept[l].red * kToUnit;
            px.g[l] = kept[l].green * kToUnit;
            px.b[l] = kept[l].blue * kToUnit;
        }
    }
    static void store(PF_Pixel16* p, Kept& kept, const PixelLanes& px, const int32_t (&active)[kLanes]) {
        constexpr float kScale = 32768.0f;
        for (int32_t l = 0; l < kLanes; ++l) {
            const PF_Pixel16 stored{static_cast<A_u_short>(detail::storedUnit(px.a[l], kScale)),
                                    static_cast<A_u_short>(detail::storedUnit(px.r[l], kScale)),
                                    static_cast<A_u_short>(detail::storedUnit(px.g[l], kScale)),
                                    static_cast<A_u_short>(detail::storedUnit(px.b[l], kScale))};
            if (active[l]) kept[l] = stored;
        }
        std::memcpy(p, kept, sizeof kept);
    }
};

template <>
struct LaneAccess<PF_PixelFloat> {
    using Kept = PF_PixelFloat[kLanes];
    static void load(const PF_PixelFloat* p, Kept& kept, PixelLanes& px) {
        std::memcpy(kept, p, sizeof kept);
        for (int32_t l = 0; l < kLanes; ++l) {
            px.a[l] = kept[l].alpha;
            px.r[l] = kept[l].red;
            px.g[l] = kept[l].green;
            px.b[l] = kept[l].blue;
        }
    }
    static void store(PF_PixelFloat* p, Kept& kept, const PixelLanes& px, const int32_t (&active)[kLanes]) {
        for (int32_t l = 0; l < kLanes; ++l)
            if (active[l]) kept[l] = PF_PixelFloat{px.a[l], px.r[l], px.g[l], px.b[l]};
        std::memcpy(p, kept, sizeof kept);
    }
};

template <int32_t Mode>
inline void blendLanes(const UnitColor& color, const float (&srcA)[kLanes], PixelLanes& px) {
    for (int32_t l = 0; l < kLanes; ++l) {
        const UnitPixel out =
            blendedPixel<Mode>(color, srcA[l], UnitPixel{px.a[l], px.r[l], px.g[l], px.b[l]});
        px.a[l] = out.a;
        px.r[l] = out.r;
        px.g[l] = out.g;
        px.b[l] = out.b;
    }
}

// Blends pixels x0 .. x0 + count - 1 of `row` (a row `width` pixels long) with coverage[i] for
// pixel x0 + i: where coverage > kMinCoverage and srcA = coverage x alpha >= kMinBlendAlpha, as the
// pixel-at-a-time draw does. `coverage` holds lanePadded(count) values.
template <int32_t Mode, typename Pixel>
void blendCoverageRow(Pixel* row, int32_t x0, int32_t count, int32_t width, const float* coverage,
                      const UnitColor& color, float alpha) {
    for (int32_t i = 0; i < count; i += kLanes) {
        float cov[kLanes], srcA[kLanes];
        int32_t active[kLanes];
        std::memcpy(cov, coverage + i, sizeof cov);
        int32_t any = 0;
        for (int32_t l = 0; l < kLanes; ++l) {
            srcA[l] = cov[l] * alpha;
            active[l] = i + l < count && cov[l] > kMinCoverage && srcA[l] >= kMinBlendAlpha;
            any |= active[l];
        }
        if (!any) continue;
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
        blendLanes<Mode>(color, srcA, px);
        LaneAccess<Pixel>::store(at, kept, px, active);
        if (inRow < kLanes) std::memcpy(row + x, local, sizeof(Pixel) * static_cast<size_t>(inRow));
    }
}

}  // namespace vorlen
