// frei0r frames (8-bit straight RGBA, rows top first, no padding) to and from the
// reference host's images and render output.
#pragma once

#include <cstdint>

#include "frame_history.h"
#include "host/images.h"
#include "host/reference_host.h"

namespace vorlen::frei0r {

Rgba8Frame copyFrame(const uint32_t* pixels, int32_t width, int32_t height);

// The module's 8-bit output (ARGB rows of the render's row bytes) as RGBA into `out`;
// over `under` (straight RGBA of the same size) when it is given.
void writeOutput(const host::RenderResult& result, const Rgba8Frame* under, uint32_t* out);

}  // namespace vorlen::frei0r
