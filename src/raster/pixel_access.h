// Reading and writing host pixels as unit floats, one specialisation per pixel
// depth. Integer depths truncate on write (after clamping to 0..1), so reading a
// stored value and writing it back unchanged gives the same raw value.
#pragma once

#include <algorithm>
#include <cstddef>

#include "aesdk/aesdk.h"
#include "raster/blend.h"

namespace vorlen {

template <typename Pixel>
struct PixelAccess;

namespace detail {

// Clamped to 0..1 and truncated; NaN and negatives store 0.
template <typename Channel>
Channel storeUnit(float v, float scale) {
    if (!(v > 0.0f)) return 0;
    return static_cast<Channel>(std::min(v, 1.0f) * scale);
}

}  // namespace detail

template <>
struct PixelAccess<PF_PixelFloat> {
    static constexpr float kToUnit = 1.0f;
    // Smallest summed raw sprite alpha that still gives a sprite pixel a colour.
    static constexpr float kSpriteAlphaThreshold = 0.001f;
    static UnitPixel read(const PF_PixelFloat& p) { return UnitPixel{p.alpha, p.red, p.green, p.blue}; }
    static void write(PF_PixelFloat& p, const UnitPixel& u) { p = PF_PixelFloat{u.a, u.r, u.g, u.b}; }
};

template <>
struct PixelAccess<PF_Pixel16> {
    static constexpr float kToUnit = 1.0f / 32768.0f;
    static constexpr float kSpriteAlphaThreshold = 0.1f;
    static UnitPixel read(const PF_Pixel16& p) {
        return UnitPixel{p.alpha * kToUnit, p.red * kToUnit, p.green * kToUnit, p.blue * kToUnit};
    }
    static void write(PF_Pixel16& p, const UnitPixel& u) {
        constexpr float kScale = 32768.0f;
        p = PF_Pixel16{detail::storeUnit<A_u_short>(u.a, kScale), detail::storeUnit<A_u_short>(u.r, kScale),
                       detail::storeUnit<A_u_short>(u.g, kScale), detail::storeUnit<A_u_short>(u.b, kScale)};
    }
};

template <>
struct PixelAccess<PF_Pixel8> {
    static constexpr float kToUnit = 0.003921569f;
    static constexpr float kSpriteAlphaThreshold = 0.1f;
    static UnitPixel read(const PF_Pixel8& p) {
        return UnitPixel{p.alpha * kToUnit, p.red * kToUnit, p.green * kToUnit, p.blue * kToUnit};
    }
    static void write(PF_Pixel8& p, const UnitPixel& u) {
        constexpr float kScale = 255.0f;
        p = PF_Pixel8{detail::storeUnit<A_u_char>(u.a, kScale), detail::storeUnit<A_u_char>(u.r, kScale),
                      detail::storeUnit<A_u_char>(u.g, kScale), detail::storeUnit<A_u_char>(u.b, kScale)};
    }
};

// A world whose pixels can be addressed as rows of `Pixel`: pixels present, a
// positive size and rows at least width pixels long (longer rows are padded).
template <typename Pixel>
bool worldIsAddressable(const PF_EffectWorld& w) {
    return w.data && w.width > 0 && w.height > 0 && w.rowbytes > 0 &&
           static_cast<size_t>(w.rowbytes) / sizeof(Pixel) >= static_cast<size_t>(w.width);
}

template <typename Pixel>
Pixel* pixelRow(const PF_EffectWorld& w, A_long y) {
    return reinterpret_cast<Pixel*>(static_cast<char*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowbytes);
}

}  // namespace vorlen
