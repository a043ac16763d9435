/*
 * Turns a mode chosen at run time into the header's compile-time blend templates, so both forms
 * give the same bits.
 */
#include "raster/blend.h"

namespace vorlen {

float blendChannel(float s, float d, int32_t mode) {
    float result = s;
    withTransferMode(mode, [&](auto m) { result = blendChannelAs<decltype(m)::value>(s, d); });
    return result;
}

void blendPixel(const UnitColor& src, float srcA, UnitPixel& dst, int32_t mode) {
    withTransferMode(mode, [&](auto m) { blendPixelAs<decltype(m)::value>(src, srcA, dst); });
}

}  // namespace vorlen
