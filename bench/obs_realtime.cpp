// The OBS filter at 1280 x 720 and 30 fps, for each preset, side by side in one run: what a frame
// costs the filter's render thread (the filter's own code alone, no GPU; for a still source and
// for one whose frames all differ), and what the filter costs OBS's graphics thread while the
// filtered source is OBS's output: the time of each of its draws (the source read back from the
// GPU, the frame handed over, at most half a frame's wait, the newest finished frame uploaded and
// drawn), frames rendered and skipped, how many ticks late the frame shown is, and the ticks OBS
// rendered late (lagged) of all it rendered; and the render thread's own time per frame inside OBS
// (sampled at each tick that brought a newly rendered frame), median and worst.
//
//   vorlen_obs_bench IMAGE.png [TICKS] [PRESET...]
//
// IMAGE is a 1280 x 720 picture (the emitter). TICKS (default 150) is the live run per preset. A
// PRESET that starts with "{" is the filter's "Settings" text instead (a heavier look, say).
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

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The filter's render alone, frame after frame: what the render thread spends on a frame.
// A preset's name, or the "Settings" text when it starts with "{".
bool isSettings(const std::string& preset) { return !preset.empty() && preset[0] == '{'; }

// `changing`: each frame differs from the one before by a pixel, as a camera's do, so the host
// converts each; a still source's equal frames are kept as one and converted once.
double renderAloneMs(const std::string& preset, const std::shared_ptr<hostkit::Rgba8Frame>& input, int frames,
                     bool changing) {
    std::string error;
    auto alone = obs::makeFilter(
        VORLEN_MODULE_PATH, [](const std::string&) {}, &error);
    if (!alone) return 0;
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams()) values.values.push_back(p.defaultValue);
    (isSettings(preset) ? values.settings : values.preset) = preset;
    obs::setValues(*alone, values);
    std::vector<double> times;
    std::vector<uint8_t> out;
    std::vector<uint8_t> pixels = input->levels;
    for (int i = 0; i < frames; ++i) {
        // A new frame each time, copied as each read-back copies it (on the graphics thread, so
        // not timed here).
        if (changing) pixels[0] = static_cast<uint8_t>(i);
        hostkit::FramePtr frame = hostkit::copyToFrame(pixels.data(), static_cast<size_t>(input->width) * 4,
                                                       input->width, input->height);
        const auto start = Clock::now();
        obs::renderFrame(*alone, i, test::kObsFps, std::move(frame), nullptr, out);
        times.push_back(msSince(start));
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE.png [TICKS] [PRESET...]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 150;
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
    for (int i = 0; i < 30; ++i) {
        test::waitTicks(1);
        const auto start = Clock::now();
        test::readSource(source, nullptr, nullptr);
        plain.push_back(msSince(start));
    }
    std::printf("read-back of the unfiltered source: %.1f ms (median of 30)\n", median(plain));
    std::printf("%-10s %19s | %21s %18s %15s %13s | %17s\n", "", "render alone, ms", "graphics thread, ms",
                "frames", "latency, ticks", "OBS ticks", "live render, ms");
    std::printf("%-10s %9s %9s | %10s %10s %9s %8s %7s %7s %13s | %8s %8s\n", "preset", "still", "changing",
                "median", "worst", "rendered", "skipped", "median", "worst", "lagged/all", "median", "worst");

    auto input = std::make_shared<hostkit::Rgba8Frame>();
    input->form = host::StillPixels::Form::Levels8;
    input->width = 1280;
    input->height = 720;
    input->levels = still;
    const uint64_t tickNs = 1000000000ull / test::kObsFps;
    int settingsRows = 0;
    for (const std::string& preset : presets) {
        const std::string label = isSettings(preset) ? "settings " + std::to_string(++settingsRows) : preset;
        if (isSettings(preset)) std::printf("settings %d: %s\n", settingsRows, preset.c_str());
        obs_data_t* values = obs_data_create();
        obs_data_set_string(values, isSettings(preset) ? "Settings" : "preset", preset.c_str());
        obs_source_t* filter = obs_source_create("vorlen_filter", "particles", values, nullptr);
        obs_data_release(values);
        obs_source_filter_add(source, filter);
        // Live: OBS's video thread draws the filtered source at every tick; each new draw is sampled.
        obs_set_output_source(0, source);
        test::waitTicks(2);
        const test::FilterStats before = test::filterStats(filter);
        const uint32_t laggedBefore = obs_get_lagged_frames();
        const uint32_t totalBefore = obs_get_total_frames();
        std::vector<double> drawMs, latency, liveRenderMs;
        int64_t lastDraw = before.draws;
        int64_t lastRendered = before.rendered;
        for (int i = 0; i < ticks; ++i) {
            test::waitTicks(1);
            const test::FilterStats now = test::filterStats(filter);
            if (now.rendered != lastRendered) liveRenderMs.push_back(now.renderMs);
            lastRendered = now.rendered;
            if (now.draws == lastDraw) continue;
            lastDraw = now.draws;
            drawMs.push_back(static_cast<double>(now.drawNs) * 1e-6);
            if (now.shownSerial > 0)
                latency.push_back(static_cast<double>((now.drawKey - now.shownKey + tickNs / 2) / tickNs));
        }
        const test::FilterStats after = test::filterStats(filter);
        const uint32_t lagged = obs_get_lagged_frames() - laggedBefore;
        const uint32_t total = obs_get_total_frames() - totalBefore;
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(source, filter);
        obs_source_release(filter);

        const double still = renderAloneMs(preset, input, 30, false);
        const double changing = renderAloneMs(preset, input, 30, true);
        std::printf("%-10s %9.1f %9.1f | %10.1f %10.1f %9lld %8lld %7.0f %7.0f %7u/%u | %8.1f %8.1f\n",
                    label.c_str(), still, changing, median(drawMs),
                    after.drawNsMost > before.drawNsMost ? static_cast<double>(after.drawNsMost) * 1e-6
                                                         : worst(drawMs),
                    static_cast<long long>(after.rendered - before.rendered),
                    static_cast<long long>(after.skipped - before.skipped), median(latency), worst(latency),
                    lagged, total, median(liveRenderMs), worst(liveRenderMs));
        std::fflush(stdout);
    }
    obs_source_release(source);
    test::stopObs();
    return 0;
}
