// What a frame pays on a machine without a usable GPU: the device probe, and the whole offer of a
// frame to the GPU backend (which declines). The stand-in refuses Mesa's CPU device unless told
// otherwise, as on a machine with no hardware device. Compare the rows of one run:
//   GpuProbe/first          the first probe of a process (a farm that renders one frame per process
//                           pays it on every frame)
//   GpuProbe/repeated       every later probe
//   DeclinedGpuFrame/<n>/packFirst:0   tryRenderOnGpu with n draw items, no device: what a frame pays
//                                      before the CPU draws it
//   DeclinedGpuFrame/<n>/packFirst:1   the earlier order of the same work: pack the particle array,
//                                      then probe
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "raster/gpu/compute_backend.h"

namespace {

void withoutUsableDevice() {
    unsetenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    vorlen::releaseComputeDevice();
}

void GpuProbe(benchmark::State& state) {
    withoutUsableDevice();
    for (auto _ : state) benchmark::DoNotOptimize(vorlen::probeComputeDevice());
}
// The first iteration of a fresh process is the first probe: one iteration, one repetition.
BENCHMARK(GpuProbe)->Name("GpuProbe/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GpuProbe)->Name("GpuProbe/repeated")->Unit(benchmark::kMicrosecond);

void DeclinedGpuFrame(benchmark::State& state) {
    withoutUsableDevice();
    std::vector<vorlen::DrawItem> items(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < items.size(); ++i) items[i].sx = static_cast<float>(i % 160);
    std::vector<PF_PixelFloat> pixels(160 * 120);
    PF_EffectWorld world{};
    world.width = 160;
    world.height = 120;
    world.rowbytes = 160 * sizeof(PF_PixelFloat);
    world.data = pixels.data();
    vorlen::EffectParams p{};
    p.shape = vorlen::ShapeCode_Circle;
    p.transferMode = vorlen::TransferMode_Normal;
    if (state.range(1)) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(vorlen::packParticles(items).data());
            benchmark::DoNotOptimize(vorlen::probeComputeDevice());
        }
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(vorlen::tryRenderOnGpu(items, p, world, PF_PixelFormat_ARGB128));
    }
}
BENCHMARK(DeclinedGpuFrame)
    ->ArgsProduct({{3000, 30000}, {0, 1}})
    ->ArgNames({"items", "packFirst"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
