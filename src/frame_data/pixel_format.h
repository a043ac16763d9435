// Pixel sizes of the host's three pixel formats.
#pragma once

#include <cstddef>

#include "aesdk/aesdk.h"

namespace vorlen {

// Bytes of one pixel; any format other than 16-bit or float is 8-bit, as the render treats it.
inline size_t bytesPerPixel(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            return sizeof(PF_PixelFloat);
        case PF_PixelFormat_ARGB64:
            return sizeof(PF_Pixel16);
        default:
            return sizeof(PF_Pixel8);
    }
}

}  // namespace vorlen
