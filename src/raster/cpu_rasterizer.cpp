#include "raster/cpu_rasterizer.h"

#include <cstring>

namespace vorlen {

// Placeholder until the rasterizer lands: clears the output to transparent black.
void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat, const std::vector<DrawItem>&, const EffectParams&,
                  const std::vector<PF_EffectWorld>&) {
    if (!output.data || output.width <= 0 || output.height <= 0) return;
    const size_t pixelBytes = static_cast<size_t>(output.rowbytes) / static_cast<size_t>(output.width);
    for (A_long y = 0; y < output.height; ++y)
        std::memset(static_cast<char*>(output.data) + static_cast<ptrdiff_t>(y) * output.rowbytes, 0,
                    pixelBytes * static_cast<size_t>(output.width));
}

}  // namespace vorlen
