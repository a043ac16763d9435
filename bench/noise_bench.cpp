// Turbulence noise throughput, the module against the plain scalar code it replaced (kept in
// tests/support/scalar_noise_reference.h). Compare the rows of one run:
//   <function>/variant:0   the module's functions (the widest kernel this processor runs)
//   <function>/variant:1   the plain scalar copy, same points
//   <function>/variant:2   the module's SSE2 kernel, what processors without SSE4.1 run
// items_per_second counts noise evaluations (one fractal sum is one evaluation).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sim/noise.h"
#include "sim/noise_paths.h"
#include "support/scalar_noise_reference.h"

namespace {

constexpr size_t kPoints = 4096;

struct Points {
    std::vector<float> x, y, z;
    std::vector<int32_t> seed;
};

// Particle-like coordinates: a few cells across, a time axis, seeds of the octaves and fields.
const Points& points() {
    static const Points p = [] {
        Points r;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> plane(-2.0f, 12.0f), time(0.0f, 10.0f);
        for (size_t i = 0; i < kPoints; ++i) {
            r.x.push_back(plane(rng));
            r.y.push_back(plane(rng));
            r.z.push_back(time(rng));
            r.seed.push_back(static_cast<int32_t>(rng() % 100));
        }
        return r;
    }();
    return p;
}

using Field = float (*)(float, float, float, int32_t);

void run(benchmark::State& state, Field field) {
    const Points& p = points();
    std::vector<float> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) out[i] = field(p.x[i], p.y[i], p.z[i], p.seed[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

// The function of one variant: module, scalar copy, module's SSE2 kernel.
Field pick(int64_t variant, Field module, Field scalar, Field sse2) {
    return variant == 1 ? scalar : variant == 2 ? sse2 : module;
}

void GradientNoise(benchmark::State& state) {
    run(state, pick(state.range(0), vorlen::gradientNoise, vorlen::reference::gradientNoise,
                    vorlen::sse2NoisePath().gradient));
}
void FbmNoise(benchmark::State& state) {
    run(state,
        pick(state.range(0), vorlen::fbmNoise, vorlen::reference::fbmNoise, vorlen::sse2NoisePath().fbm));
}
void RidgedNoise(benchmark::State& state) {
    run(state, pick(state.range(0), vorlen::ridgedNoise, vorlen::reference::ridgedNoise,
                    vorlen::sse2NoisePath().ridged));
}
BENCHMARK(GradientNoise)->ArgName("variant")->DenseRange(0, 2);
BENCHMARK(FbmNoise)->ArgName("variant")->DenseRange(0, 2);
BENCHMARK(RidgedNoise)->ArgName("variant")->DenseRange(0, 2);

// Several particles at once: four independent single-octave evaluations per call.
void GradientNoise4(benchmark::State& state) {
    const Points& p = points();
    std::vector<float> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; i += 4)
            vorlen::gradientNoise4(&p.x[i], &p.y[i], &p.z[i], &p.seed[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(GradientNoise4);

}  // namespace
