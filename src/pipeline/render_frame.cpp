#include "pipeline/render_frame.h"

#include <cstring>

#include "frame_data/birth_samples.h"
#include "host_calls/host_guards.h"
#include "pipeline/custom_layer_frames.h"
#include "pipeline/effect_snapshot.h"
#include "pipeline/frame_capture_export.h"
#include "pipeline/layer_sampling.h"
#include "raster/cpu_rasterizer.h"
#include "raster/gpu/compute_backend.h"
#include "raster/pixel_access.h"
#include "renderlist/appearance.h"
#include "renderlist/camera.h"
#include "renderlist/depth_order.h"
#include "sim/emission.h"
#include "sim/sim_time.h"
#include "sim/simulation.h"
#include "sim/simulation_clock.h"

namespace vorlen {
namespace {

// Checks custom-layer frames in on every path out of the render, exceptions included.
struct CustomFramesCheckIn {
    const PF_InData& in;
    CustomLayerCache& cache;
    ~CustomFramesCheckIn() { checkInCustomFrames(in, cache); }
};

bool kernelDrawsShape(int32_t shape) {
    return shape != ShapeCode_CurveLine && shape != ShapeCode_CurvedArrow && shape != ShapeCode_Layer;
}

bool bytesAreZero(const uint8_t* bytes, size_t count) {
    // Words OR-ed in chunks, so a row with anything drawn in it stops early.
    constexpr size_t kChunk = 256;
    size_t at = 0;
    for (; at + kChunk <= count; at += kChunk) {
        uint64_t any = 0;
        for (size_t i = at; i < at + kChunk; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            any |= word;
        }
        if (any != 0) return false;
    }
    for (; at < count; ++at)
        if (bytes[at] != 0) return false;
    return true;
}

// With nothing to draw, the output is what either renderer leaves: every pixel of every row zero
// (row padding untouched). Rows already zero (an output the host hands back from an empty frame)
// are only read, not written again.
template <typename Pixel>
void leaveTransparent(PF_EffectWorld& output, const FrameThreads& threads) {
    if (!worldIsAddressable<Pixel>(output)) return;
    const size_t rowBytes = sizeof(Pixel) * static_cast<size_t>(output.width);
    constexpr int32_t kRowsPerIndex = 16;
    forEachIndex(threads, (output.height + kRowsPerIndex - 1) / kRowsPerIndex, [&](int32_t, int32_t band) {
        const int32_t end = std::min<int32_t>(band * kRowsPerIndex + kRowsPerIndex, output.height);
        for (int32_t y = band * kRowsPerIndex; y < end; ++y) {
            auto* row = reinterpret_cast<uint8_t*>(pixelRow<Pixel>(output, y));
            if (!bytesAreZero(row, rowBytes)) std::memset(row, 0, rowBytes);
        }
    });
}

void leaveTransparent(PF_EffectWorld& output, PF_PixelFormat format, const FrameThreads& threads) {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            return leaveTransparent<PF_PixelFloat>(output, threads);
        case PF_PixelFormat_ARGB64:
            return leaveTransparent<PF_Pixel16>(output, threads);
        default:
            return leaveTransparent<PF_Pixel8>(output, threads);
    }
}

}  // namespace

PF_PixelFormat outputPixelFormat(const PF_InData& in, const PF_EffectWorld& output) {
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    SuiteGuard<PF_WorldSuite2> world(in, kPFWorldSuite, kPFWorldSuiteVersion2);
    if (world && world->PF_GetPixelFormat) {
        PF_PixelFormat f = PF_PixelFormat_ARGB32;
        if (world->PF_GetPixelFormat(&output, &f) == PF_Err_NONE) format = f;
    }
    return format;
}

PF_Err renderFrame(const PF_InData& in, PF_OutData&, PF_ParamDef* params[], PF_EffectWorld& output,
                   const VorlenFrameCapture* capture) {
    // The host's threads for this render, if it lends any; released when the render ends.
    SuiteGuard<AEGP_IterateSuite1> iterate(in, kAEGPIterateSuite, kAEGPIterateSuiteVersion1);
    const FrameThreads threads = frameThreads(iterate.get());
    // 1. Snapshot.
    EffectParams p = buildEffectParams(in, params, output);
    // 2. Pixel format.
    const PF_PixelFormat format = outputPixelFormat(in, output);
    // 3. Simulation time.
    setSimulationTime(p, simulationSeconds(in, p));
    // 4. Emitter plane size.
    findEmitterPlaneSize(in, p);
    // 5. Birth samples.
    const LiveWindow window = liveWindow(p);
    BirthSamples samples = makeBirthSamples(static_cast<size_t>(window.count()), window.first);
    sampleBirths(in, p, format, samples, BirthSamplingShortcuts{}, threads);
    // 6. Simulation and appearance.
    // The memo only spares work: the particles are the same bytes with or without it.
    const std::shared_ptr<IntegrationMemo> memo = integrationMemoFor(p);
    const std::vector<std::vector<SimParticle>> particles =
        simulateParticleRuns(p, samples, styleParticle, threads, memo.get());
    captureParticles(capture, particles);
    // 7. Camera and projection.
    const CameraView camera = acquireCameraView(in, p);
    std::vector<std::vector<DrawItem>> visible = projectParticleRuns(particles, p, camera, threads);
    // 8. Depth order: the runs are joined as they are moved into place.
    std::vector<DrawItem> items = sortDrawItemRuns(visible, threads);
    // 9. Downsample.
    if (p.downsampleX < 0.999f || p.downsampleY < 0.999f)
        applyDownsample(items, p.downsampleX, p.downsampleY);
    // 10. Custom layer frames, checked in (12) when this scope ends.
    CustomLayerCache cache;
    CustomFramesCheckIn checkIn{in, cache};
    if (p.shape == ShapeCode_Layer) resolveCustomFrames(in, p, items, cache);
    captureDrawItems(capture, items);
    // 11. Draw.
    if (items.empty()) {
        leaveTransparent(output, format, threads);
        return PF_Err_NONE;
    }
    if (!(kernelDrawsShape(p.shape) && tryRenderOnGpu(items, p, output, format)))
        rasterizeCpu(output, format, items, p, cache.frames, threads);
    // 12 and 13: check-in and release happen as the working data goes out of scope.
    return PF_Err_NONE;
}

}  // namespace vorlen
