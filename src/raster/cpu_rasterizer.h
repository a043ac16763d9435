// The CPU rasterizer: one algorithm over the pixel type for 8-, 16- and 32-bit output.
#pragma once

#include <vector>

#include "aesdk/aesdk.h"
#include "frame_data/draw_item.h"
#include "frame_data/effect_params.h"
#include "host_calls/frame_threads.h"

namespace vorlen {

// Clears the output and draws the ordered list back to front. Bands of rows are spread over
// `threads`; every pixel receives the items in list order, so the result never depends on them.
void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                  const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                  const FrameThreads& threads);
void rasterizeCpu(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                  const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames);

// rasterizeCpu with the eight-lane drawing of one instruction set's build (tests compare them all).
struct LaneDrawers;
void rasterizeCpuLanes(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                       const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                       const LaneDrawers& drawers, const FrameThreads& threads = FrameThreads{});

// The same drawing one pixel at a time: the reference the eight-lane drawing above is compared
// with, byte for byte (tests, benchmarks).
void rasterizeCpuPlain(PF_EffectWorld& output, PF_PixelFormat format, const std::vector<DrawItem>& items,
                       const EffectParams& p, const std::vector<PF_EffectWorld>& spriteFrames,
                       const FrameThreads& threads = FrameThreads{});

}  // namespace vorlen
