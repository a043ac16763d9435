// The render list at the particle limit: curve evaluation, styling, projection with and
// without a camera, and the depth sort.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gradient/evaluation.h"
#include "renderlist/appearance.h"
#include "renderlist/camera.h"
#include "renderlist/depth_order.h"
#include "sim/random_streams.h"

namespace vorlen {
namespace {

constexpr int kParticles = kMaxParticles;

// Zeroes the whole record first, so a field not set below is 0 rather than indeterminate.
EffectParams benchParams() {
    EffectParams p;
    std::memset(&p, 0, sizeof p);
    p.shape = ShapeCode_Square;
    p.colorMode = 3;
    p.opacity = 0.8f;
    p.hueVariation = 0.3f;
    p.colorGradient = defaultGradientRecord();
    p.opacityOverLife = defaultLifeCurveRecord(1.0f);
    p.scaleOverLife = defaultLifeCurveRecord(2.0f);
    // Replaces the default points with a five-point zigzag: x is 0, 0.25, 0.5, 0.75, 1 and y is
    // 0.5, 1.5, 0.5, 1.5, 0.5. pointCount must match the number of points the loop fills.
    p.scaleOverLife.pointCount = 5;
    for (int i = 0; i < 5; ++i) {
        p.scaleOverLife.pointX[i] = 0.25f * static_cast<float>(i);
        p.scaleOverLife.pointY[i] = static_cast<float>(i % 2) + 0.5f;
    }
    p.frameRate = 30.0f;
    p.motionBlur = true;
    p.shutterAngle = 180.0f;
    return p;
}

// Positions and rotationZ come from separate streams of a hash of the fixed seed 3 and the
// particle's index, so runs work on the same particles.
std::vector<SimParticle> benchParticles() {
    std::vector<SimParticle> particles(kParticles);
    for (int i = 0; i < kParticles; ++i) {
        const uint32_t g = particleHash(3, i);
        SimParticle& s = particles[i];
        s.x = streamUnit(g, 0) * 1920.0f, s.y = streamUnit(g, 1) * 1080.0f, s.z = streamUnit(g, 2) * 500.0f;
        s.size = 4.0f, s.opacity = 0.8f, s.lineWidth = 2.0f;
        s.rotationX = 10.0f, s.rotationY = 20.0f, s.rotationZ = streamUnit(g, 10) * 360.0f;
        s.velocityX = 30.0f, s.velocityY = -20.0f, s.velocityZ = 5.0f;
        s.index = i;
    }
    return particles;
}

CameraView benchCamera() {
    A_Matrix4 cameraToLayer{};
    for (int i = 0; i < 4; ++i) cameraToLayer.mat[i][i] = 1.0;
    // The translation sits in the last row. It puts the camera over the centre of the 1920 x 1080
    // plane, 1500 in front of it, in step with planeDistance below; the inverse takes the world
    // point (960, 540, 0) to (0, 0, 1500).
    cameraToLayer.mat[3][0] = 960, cameraToLayer.mat[3][1] = 540, cameraToLayer.mat[3][2] = -1500;
    CameraView c;
    c.hasCamera = true;
    c.worldToCamera = invertMatrix4(cameraToLayer);
    c.planeDistance = 1500.0f;
    c.planeWidth = 1920, c.planeHeight = 1080;
    return c;
}

void BM_EvalLifeCurve(benchmark::State& state) {
    const EffectParams p = benchParams();
    for (auto _ : state) {
        float sum = 0.0f;
        // Sweeps the curve from 0 to just under 1, so the segments get about equal shares of the
        // calls. Summing the results keeps the calls from being optimized away.
        for (int i = 0; i < kParticles; ++i)
            sum += evalLifeCurve(p.scaleOverLife, static_cast<float>(i) / kParticles);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_EvalLifeCurve);

void BM_StyleParticles(benchmark::State& state) {
    const EffectParams p = benchParams();
    std::vector<SimParticle> particles = benchParticles();
    for (auto _ : state) {
        for (int i = 0; i < kParticles; ++i) {
            // Of these inputs only the hash differs between particles; it uses the same seed 3 as
            // benchParticles.
            const StyleInputs in{1.0f, 3.0f, 0.0f, particleHash(3, i), 4.0f, 1.0f, 1.0f, 1.0f, nullptr};
            styleParticle(p, in, particles[i]);
        }
        benchmark::DoNotOptimize(particles.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_StyleParticles);

void BM_ProjectParticles(benchmark::State& state) {
    const EffectParams p = benchParams();
    const std::vector<SimParticle> particles = benchParticles();
    // Argument 0 projects with a default CameraView, argument 1 with the camera above.
    const CameraView camera = state.range(0) ? benchCamera() : CameraView{};
    for (auto _ : state) benchmark::DoNotOptimize(projectParticles(particles, p, camera));
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_ProjectParticles)->ArgName("camera")->Arg(0)->Arg(1);

void BM_SortDrawItems(benchmark::State& state) {
    const std::vector<DrawItem> projected = projectParticles(benchParticles(), benchParams(), benchCamera());
    // Sorting works in place, so each iteration needs a fresh unsorted copy; otherwise later
    // iterations would time already sorted input. The copy is made with the timer paused.
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DrawItem> items = projected;
        state.ResumeTiming();
        sortDrawItems(items);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_SortDrawItems);

}  // namespace
}  // namespace vorlen
