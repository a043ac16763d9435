// The GPU compute backend: draws the frame with a Direct3D 11 compute kernel when
// a hardware device exists, else declines so that the CPU rasterizer draws it.
//
// Process-wide state, shared by every render and guarded by one lock:
//   fresh  (nothing attempted)  -> each eligible frame probes for a device (outside the
//                                  lock, before anything is packed)
//   ready  (device and kernel)  -> frames run at once
//   failed (initialisation failed) -> frames go to the CPU, no retry
// Fresh becomes ready or failed on the first initialisation; only
// releaseComputeDevice (global setdown) returns to fresh. A failure while running
// one frame (a buffer or a map) sends that frame to the CPU and keeps the state.
// The kernel's compilation outlives setdown, for the process: compiled once, or
// rejected once (logged once; every later frame goes to the CPU without a probe).
#pragma once

#include <cstddef>
#include <vector>

#include "aesdk/aesdk.h"
#include "frame_data/draw_item.h"
#include "frame_data/effect_params.h"
#include "raster/gpu/kernel_source.h"

namespace vorlen {

// True when the output holds the finished frame; false sends the frame to the CPU
// and leaves the output as it was. Only for shapes the kernel draws.
bool tryRenderOnGpu(const std::vector<DrawItem>& items, const EffectParams& p, PF_EffectWorld& output,
                    PF_PixelFormat format);

// Whether a hardware device can be made; changes no state.
bool probeComputeDevice();

// Makes the device, context and kernel once; later calls return whether that worked.
bool initComputeDevice();

// Runs the kernel over a g_width x g_height frame and copies the four-float image
// (alpha, red, green, blue) into dst, rows rowBytes apart. particles holds
// g_numParticles records (may be null when there are none).
bool runParticleKernel(void* dst, size_t rowBytes, const RenderParamsCB& cb, const Particle* particles);

// Global setdown: releases the device objects and returns the backend to fresh; the
// compiled kernel (or the compiler's rejection) is kept.
void releaseComputeDevice();

// Drops the kept compilation, so that the next initialisation compiles again (tests that
// make the compiler fail on purpose).
void forgetKernelCompile();

// One debug-output line, printf-style, cut to 511 characters.
void gpuLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum class GpuState { fresh, ready, failed };
GpuState computeBackendState();

// The kernel's particle records for a draw list, in list order.
std::vector<Particle> packParticles(const std::vector<DrawItem>& items);

}  // namespace vorlen
