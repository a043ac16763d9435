#include "raster/gpu/compute_backend.h"

namespace vorlen {

// Placeholders until the GPU backend lands: always the CPU.
bool tryRenderOnGpu(const std::vector<DrawItem>&, const EffectParams&, PF_EffectWorld&, PF_PixelFormat) {
    return false;
}

void releaseComputeDevice() {}

}  // namespace vorlen
