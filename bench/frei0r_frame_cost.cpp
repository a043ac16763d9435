// The frei0r plug-in's own time per frame, measured inside one process: a plug-in file is loaded as a
// frei0r host loads it and handed FRAMES frames of WIDTH x HEIGHT in sequence (each one different, a
// moving gradient), and every f0r_update is timed. Prints the median of the frames while the kept
// past still grows, the median and worst of the frames after it (the steady path), and a hash of the
// output frames, so two builds can be compared side by side on the same figures and pixels.
//
//   vorlen_frei0r_cost PLUGIN.so [FRAMES] [SETTINGS] [PARTICLES_ONLY]
//
// SETTINGS (default "Threshold=100;Softness=0": no particle at all) is the "Settings" text;
// PARTICLES_ONLY 1 sets "Particles Only". The frame is 1280 x 720 at 30 fps.
#include <dlfcn.h>
#include <frei0r.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_times.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kFps = 30;

template <typename F>
F symbol(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (!found) {
        std::fprintf(stderr, "vorlen: error: the plug-in has no %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(found);
}

// Frame i: a gradient moving one pixel a frame, opaque, so every frame differs from the last.
void fillFrame(std::vector<uint32_t>& frame, int i) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto r = static_cast<uint32_t>((x + i) & 255), g = static_cast<uint32_t>((y * 2 + i) & 255);
            frame[static_cast<size_t>(y) * kWidth + x] =
                r | g << 8 | uint32_t{128} << 16 | uint32_t{255} << 24;
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN.so [FRAMES] [SETTINGS] [PARTICLES_ONLY]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 300;
    std::string settings = argc > 3 ? argv[3] : "Threshold=100;Softness=0";
    const bool particlesOnly = argc > 4 && std::atoi(argv[4]) != 0;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "vorlen: error: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const auto init = symbol<int (*)()>(library, "f0r_init");
    const auto construct = symbol<f0r_instance_t (*)(unsigned, unsigned)>(library, "f0r_construct");
    const auto destruct = symbol<void (*)(f0r_instance_t)>(library, "f0r_destruct");
    const auto setParam = symbol<void (*)(f0r_instance_t, f0r_param_t, int)>(library, "f0r_set_param_value");
    const auto update =
        symbol<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(library, "f0r_update");
    const auto deinit = symbol<void (*)()>(library, "f0r_deinit");
    if (!init()) {
        std::fprintf(stderr, "vorlen: error: f0r_init failed\n");
        return 1;
    }
    f0r_instance_t instance = construct(kWidth, kHeight);
    if (!instance) {
        std::fprintf(stderr, "vorlen: error: f0r_construct failed\n");
        return 1;
    }
    // Parameters by position: 0 "Frame Rate" (fps / 1000), 1 "Particles Only", 3 "Settings".
    double rate = kFps / 1000.0, only = particlesOnly ? 1.0 : 0.0;
    char* text = settings.data();
    setParam(instance, &rate, 0);
    setParam(instance, &only, 1);
    setParam(instance, &text, 3);

    std::vector<uint32_t> in(static_cast<size_t>(kWidth) * kHeight), out(in.size());
    std::vector<double> ms;
    uint64_t hash = vorlen::bench::kHashStart;
    for (int i = 0; i < frames; ++i) {
        fillFrame(in, i);
        const auto start = std::chrono::steady_clock::now();
        update(instance, i / kFps, in.data(), out.data());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        for (uint32_t word : out) hash = vorlen::bench::hashStep(hash, word);
    }
    destruct(instance);
    deinit();
    // The kept past grows for the first few seconds (a particle's longest life); the rest is steady.
    vorlen::bench::printFrameTimes(ms, kFps, hash);
    return 0;
}
