// Simulation cost over the timeline. Every render re-simulates from time 0, so the only work that
// may grow with the frame number is the host's "Sim Scale" loop; birth sampling reads just the
// layer frames whose particles can still be alive. Compare the rows of one run:
//   LateFrameRender/<frame>        whole renders through the module: flat beyond the Sim Scale loop
//   BirthSampling/<frame>/<plain>  layer reads with the shortcuts (0) and reading every slice (1)
//   SimulateParticles/scalar:<0|1> the particle loop at a busy frame with curl turbulence: the module (0)
//                                  and the plain scalar loop and noise it replaced (1), same particles
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "frame_data/birth_samples.h"
#include "host/reference_host.h"
#include "pipeline/effect_snapshot.h"
#include "pipeline/layer_sampling.h"
#include "renderlist/appearance.h"
#include "sim/simulation.h"
#include "sim/simulation_clock.h"
#include "support/scalar_noise_reference.h"

namespace {

using namespace vorlen::host;

constexpr int32_t kEmitterLayer = 2, kBirthRate = 17, kLife = 18, kSpeed = 37, kTurbulenceAmount = 76;

// A 160 x 120 scene: a bright disc drifting over the emitter, 60 births per second living 2 s.
HostPtr openScene() {
    std::string error;
    HostPtr host = openHost(VORLEN_MODULE_PATH, {}, &error);
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.durationFrames = 40000;
    comp.layers.push_back(codeLayer(1, "Emitter", 160, 120, [](A_long time, A_u_long scale) {
        Image image = makeImage(160, 120, {0, 0, 0, 1});
        const double cx = 20.0 + std::fmod(scale ? 40.0 * time / scale : 0.0, 120.0);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x)
                if ((x - cx) * (x - cx) + (y - 60.0) * (y - 60.0) < 1600.0) image.at(x, y) = {1, 1, 1, 1};
        return image;
    }));
    setValue(*host, kEmitterLayer, 1);
    setValue(*host, kBirthRate, 60);
    setValue(*host, kLife, 2);
    setValue(*host, kSpeed, 40);
    setValue(*host, kTurbulenceAmount, 30);
    return host;
}

void LateFrameRender(benchmark::State& state) {
    HostPtr host = openScene();
    if (!host) return state.SkipWithError("module did not load");
    const double frame = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(render(*host, {.frame = frame}).err);
    resetLedger(*host);
    render(*host, {.frame = frame});
    state.counters["layerReads"] = static_cast<double>(ledger(*host).checkoutsByIndex[kEmitterLayer]);
}
BENCHMARK(LateFrameRender)->Arg(30)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BirthSampling(benchmark::State& state) {
    HostPtr host = openScene();
    if (!host) return state.SkipWithError("module did not load");
    const vorlen::BirthSamplingShortcuts shortcuts =
        state.range(1) ? vorlen::BirthSamplingShortcuts{false, false} : vorlen::BirthSamplingShortcuts{};
    withCommandData(*host,
                    {.cmd = PF_Cmd_RENDER, .frame = static_cast<double>(state.range(0)), .withOutput = true},
                    [&](PF_InData& in, PF_ParamDef** params, PF_LayerDef* output) {
                        vorlen::EffectParams p = vorlen::buildEffectParams(in, params, *output);
                        p.simTime = vorlen::computeSimulationTime(in, p);
                        vorlen::findEmitterPlaneSize(in, p);
                        for (auto _ : state) {
                            vorlen::BirthSamples samples =
                                vorlen::makeBirthSamples(static_cast<size_t>(vorlen::particleCapacity(p)));
                            vorlen::sampleBirths(in, p, PF_PixelFormat_ARGB32, samples, shortcuts);
                            benchmark::DoNotOptimize(samples.weight.data());
                        }
                    });
}
BENCHMARK(BirthSampling)
    ->ArgsProduct({{30, 300, 3000}, {0, 1}})
    ->ArgNames({"frame", "plain"})
    ->Unit(benchmark::kMillisecond);

void SimulateParticles(benchmark::State& state) {
    vorlen::EffectParams p;
    std::memset(&p, 0, sizeof p);
    p.emitBy = 1;
    p.direction = 3;
    p.modSoftness = 1.0f;
    p.turbType = 1;
    p.turbAmount = 0.3f;
    p.turbScale = 1.0f;
    p.turbSpeed = 1.0f;
    p.birthRate = 1000.0f;
    p.life = 3.0f;
    p.speed = 40.0f;
    p.size = 6.0f;
    p.lineWidth = 1.0f;
    p.opacity = 1.0f;
    p.shape = vorlen::ShapeCode_Circle;
    p.frameRate = 30.0f;
    p.simTime = 10.0f;
    p.outputWidth = p.fullWidth = p.emitterLayerWidth = 160;
    p.outputHeight = p.fullHeight = p.emitterLayerHeight = 120;
    p.emitterScale = 1.0f;
    p.gravity = 50.0f;
    p.gravityDirection = 3.1415927f;
    const vorlen::BirthSamples samples =
        vorlen::makeBirthSamples(static_cast<size_t>(vorlen::particleCapacity(p)));
    size_t live = 0;
    const bool scalar = state.range(0) != 0;
    for (auto _ : state)
        live = (scalar ? vorlen::reference::simulateParticles(p, samples, vorlen::styleParticle)
                       : vorlen::simulateParticles(p, samples, vorlen::styleParticle))
                   .size();
    state.counters["particles"] = static_cast<double>(live);
}
BENCHMARK(SimulateParticles)->ArgName("scalar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
