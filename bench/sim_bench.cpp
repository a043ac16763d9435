// Simulation cost over the timeline. Every render re-simulates from time 0, so the only work that
// may grow with the frame number is the host's "Sim Scale" loop; birth sampling reads just the
// layer frames whose particles can still be alive. Compare the rows of one run:
//   LateFrameRender/<frame>        whole renders through the module: flat beyond the Sim Scale loop
//   BirthSampling/<frame>/<plain>  layer reads with the shortcuts (0) and reading every slice (1)
//   SimulateParticles/scalar:<0|1> the particle loop at a busy frame with curl turbulence: the module (0)
//                                  and the plain scalar loop and noise it replaced (1), same particles
//   WorstFrame/sequence:<0|1>      bench/scenes/worst_frame.json through the module (no file written),
//                                  frame 500 cold (0: the seed flips every render, so nothing is
//                                  recalled) against the frames after it in sequence (1); one thread.
//                                  VORLEN_BENCH_MODULE names another build's module file to load
//   WorstSimulation/sequence:<0|1> the same frames' particle loop alone (emission, integration with
//                                  the memo, appearance), cold (0) and in sequence (1)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame_data/birth_samples.h"
#include "host/reference_host.h"
#include "pipeline/effect_snapshot.h"
#include "pipeline/layer_sampling.h"
#include "renderlist/appearance.h"
#include "scene/render_session.h"
#include "sim/emission.h"
#include "sim/integration_memo.h"
#include "sim/sim_time.h"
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

constexpr int32_t kSeed = 19;
constexpr double kFirstFrame = 500;

vorlen::host::HostPtr openWorstFrame() {
    const char* other = std::getenv("VORLEN_BENCH_MODULE");
    vorlen::host::HostPtr host = vorlen::scene::openModule(other && *other ? other : VORLEN_MODULE_PATH);
    vorlen::scene::loadSceneIntoHost(*host,
                                     vorlen::scene::loadScene(VORLEN_BENCH_SCENES "/worst_frame.json"));
    vorlen::host::setRenderThreads(*host, 1);
    return host;
}

// Frames of the worst scene, each timed alone: in sequence from frame 501 on (after an untimed 500),
// or frame 500 again and again with a seed that differs from the last render's.
void WorstFrame(benchmark::State& state) {
    const bool sequence = state.range(0) != 0;
    vorlen::host::HostPtr host = openWorstFrame();
    double frame = kFirstFrame;
    render(*host, {.frame = frame, .readBack = false});
    int32_t flips = 0;
    for (auto _ : state) {
        if (sequence)
            frame += 1;
        else
            setValue(*host, kSeed, ++flips % 2);
        if (render(*host, {.frame = frame, .readBack = false}).err != PF_Err_NONE)
            return state.SkipWithError("render failed");
    }
}
BENCHMARK(WorstFrame)->ArgName("sequence")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);

// The snapshot of one of the worst scene's frames, taken through the host as a render takes it.
vorlen::EffectParams worstParams(vorlen::host::Host& host, double frame) {
    vorlen::EffectParams p{};
    withCommandData(host, {.cmd = PF_Cmd_RENDER, .frame = frame, .withOutput = true},
                    [&](PF_InData& in, PF_ParamDef** params, PF_LayerDef* output) {
                        p = vorlen::buildEffectParams(in, params, *output);
                        vorlen::setSimulationTime(p, vorlen::simulationSeconds(in, p));
                        vorlen::findEmitterPlaneSize(in, p);
                    });
    return p;
}

void WorstSimulation(benchmark::State& state) {
    const bool sequence = state.range(0) != 0;
    vorlen::host::HostPtr host = openWorstFrame();
    // A white plate: every sample is the one an index beyond the samples gets.
    const vorlen::BirthSamples samples;
    vorlen::forgetIntegrationMemo();
    double frame = kFirstFrame;
    vorlen::EffectParams p = worstParams(*host, frame);
    const std::shared_ptr<vorlen::IntegrationMemo> memo = vorlen::integrationMemoFor(p);
    if (sequence) vorlen::simulateParticles(p, samples, vorlen::styleParticle, {}, memo.get());
    size_t live = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (sequence)
            p = worstParams(*host, ++frame);
        else
            vorlen::forgetIntegrationMemo();
        state.ResumeTiming();
        // Cold renders go without a memo.
        live =
            vorlen::simulateParticles(p, samples, vorlen::styleParticle, {}, sequence ? memo.get() : nullptr)
                .size();
    }
    state.counters["particles"] = static_cast<double>(live);
}
BENCHMARK(WorstSimulation)->ArgName("sequence")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace
