// The OBS filter at 1280 x 720 and 30 fps: for each preset, the cost of a frame through libobs
// (the source read back from the GPU, the effect rendered through the reference host, the result
// uploaded and drawn), the same frames through the filter's own code alone (no GPU), and a plain
// read-back of the unfiltered source, measured side by side in one run. Then the filtered source
// is OBS's output for a few seconds: the frames OBS's video thread rendered late (lagged) of all
// it rendered show what a late frame costs a stream.
//
//   vorlen_obs_bench IMAGE.png [FRAMES] [PRESET...]
//
// IMAGE is a 1280 x 720 picture (the emitter). Prints one line per preset: the median
// milliseconds of each, and the frame rate the filter keeps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostkit/param_table.h"
#include "obs/filter.h"
#include "obs/obs_harness.h"

using namespace vorlen;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE.png [FRAMES] [PRESET...]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 60;
    std::vector<std::string> presets;
    for (int i = 3; i < argc; ++i) presets.push_back(argv[i]);
    if (presets.empty()) presets = {"snow", "embers", "sparkler", "rain", "confetti"};
    setenv("VORLEN_MODULE", VORLEN_MODULE_PATH, 1);
    if (const std::string why = test::startObs(1280, 720, VORLEN_OBS_PLUGIN, true); !why.empty()) {
        std::fprintf(stderr, "vorlen: error: %s\n", why.c_str());
        return 1;
    }
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", image.c_str());
    obs_source_t* source = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    test::waitTicks(2);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> still = test::readSource(source, &width, &height);
    if (width != 1280 || height != 720) {
        std::fprintf(stderr, "vorlen: error: %s is %u x %u, not 1280 x 720\n", image.c_str(), width, height);
        return 1;
    }
    std::vector<double> plain;
    for (int i = 0; i < frames; ++i) {
        test::waitTicks(1);
        const auto start = Clock::now();
        test::readSource(source, nullptr, nullptr);
        plain.push_back(msSince(start));
    }
    std::printf("read-back of the unfiltered source: %.2f ms\n", median(plain));
    std::printf("%-14s %12s %12s %10s %14s\n", "preset", "in OBS (ms)", "alone (ms)", "OBS fps",
                "lagged/ticks");

    auto input = std::make_shared<hostkit::Rgba8Frame>();
    input->form = host::StillPixels::Form::Levels8;
    input->width = 1280;
    input->height = 720;
    input->levels = still;
    for (const std::string& preset : presets) {
        obs_data_t* values = obs_data_create();
        obs_data_set_string(values, "preset", preset.c_str());
        obs_source_t* filter = obs_source_create("vorlen_filter", "particles", values, nullptr);
        obs_data_release(values);
        obs_source_filter_add(source, filter);
        std::vector<double> inObs;
        for (int i = 0; i < frames; ++i) {
            test::waitTicks(1);
            const auto start = Clock::now();
            test::readSource(source, nullptr, nullptr);
            inObs.push_back(msSince(start));
        }
        // Live: OBS's video thread renders the filtered source at every tick for three seconds.
        obs_set_output_source(0, source);
        test::waitTicks(2);
        const uint32_t laggedBefore = obs_get_lagged_frames();
        const uint32_t totalBefore = obs_get_total_frames();
        test::waitTicks(90);
        const uint32_t lagged = obs_get_lagged_frames() - laggedBefore;
        const uint32_t total = obs_get_total_frames() - totalBefore;
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(source, filter);
        obs_source_release(filter);

        std::string error;
        auto alone = obs::makeFilter(
            VORLEN_MODULE_PATH, [](const std::string&) {}, &error);
        obs::FilterValues filterValues;
        for (const auto& p : hostkit::pluginParams()) filterValues.values.push_back(p.defaultValue);
        filterValues.preset = preset;
        obs::setValues(*alone, filterValues);
        std::vector<double> core;
        std::vector<uint8_t> out;
        for (int i = 0; i < frames; ++i) {
            const auto start = Clock::now();
            obs::renderFrame(*alone, i, 30, input, nullptr, out);
            core.push_back(msSince(start));
        }
        std::printf("%-14s %12.1f %12.1f %10.1f %8u/%u\n", preset.c_str(), median(inObs), median(core),
                    1000.0 / median(inObs), lagged, total);
        std::fflush(stdout);
    }
    obs_source_release(source);
    test::stopObs();
    return 0;
}
