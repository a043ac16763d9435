#include "obs_harness.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vorlen::test {
namespace {

// Zero means that this process started no server, which is how stopObs leaves a display given by
// the environment alone.
pid_t xvfb = 0;
Display* display = nullptr;

// Xvfb on a display number it picks itself (-displayfd), so test programs started at once never
// pick the same one; ready once it has written the number.
std::string startXvfb() {
    int ready[2];
    if (pipe(ready) != 0) return "cannot make a pipe for Xvfb";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "320x240x24", "-nolisten",  "tcp",      nullptr};
    const int spawned = posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        xvfb = 0;
        return "cannot start Xvfb (package xvfb)";
    }
    // The number and a newline; end of file first: Xvfb did not start.
    std::string number;
    char c = 0;
    pollfd wait{ready[0], POLLIN, 0};
    while (poll(&wait, 1, 30000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty() || c != '\n') return "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return {};
}

// ---- The test's asynchronous source ----

const char* frameSourceName(void*) { return "Vorlen test frames"; }
void* frameSourceCreate(obs_data_t*, obs_source_t* source) { return source; }
void frameSourceDestroy(void*) {}
const char* audioSourceName(void*) { return "Vorlen test audio"; }

// A source type of the test's own: frames or audio the test hands it, nothing of its own.
obs_source_info testSource(const char* id, uint32_t flags, const char* (*name)(void*)) {
    obs_source_info info{};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = flags;
    info.get_name = name;
    info.create = frameSourceCreate;
    info.destroy = frameSourceDestroy;
    return info;
}

}  // namespace

std::string startObs(uint32_t width, uint32_t height, const std::string& filterModule, bool imageSource,
                     const std::string& filterData, bool mediaSource) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        if (std::string why = startXvfb(); !why.empty()) return why;
    display = XOpenDisplay(nullptr);
    if (!display) return "cannot open the X display";
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) return "obs_startup failed";

    obs_video_info ovi{};
    ovi.graphics_module = "libobs-opengl.so.1";
    ovi.fps_num = kObsFps;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = width;
    ovi.base_height = ovi.output_height = height;
    ovi.output_format = VIDEO_FORMAT_RGBA;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_SRGB;
    ovi.range = VIDEO_RANGE_FULL;
    ovi.scale_type = OBS_SCALE_POINT;
    if (const int result = obs_reset_video(&ovi); result != OBS_VIDEO_SUCCESS)
        return "obs_reset_video failed (" + std::to_string(result) + ")";
    const obs_audio_info audio{48000, SPEAKERS_STEREO};
    if (!obs_reset_audio(&audio)) return "obs_reset_audio failed";

    static const obs_source_info frames =
        testSource("vorlen_test_frames", OBS_SOURCE_ASYNC_VIDEO, frameSourceName);
    obs_register_source(&frames);
    static const obs_source_info sound = testSource("vorlen_test_audio", OBS_SOURCE_AUDIO, audioSourceName);
    obs_register_source(&sound);

    std::vector<std::pair<std::string, std::string>> modules = {{filterModule, filterData}};
    if (imageSource)
        modules.push_back({"/usr/lib/x86_64-linux-gnu/obs-plugins/image-source.so",
                           "/usr/share/obs/obs-plugins/image-source"});
    if (mediaSource)
        modules.push_back(
            {"/usr/lib/x86_64-linux-gnu/obs-plugins/obs-ffmpeg.so", "/usr/share/obs/obs-plugins/obs-ffmpeg"});
    for (const auto& [file, data] : modules) {
        obs_module_t* module = nullptr;
        if (obs_open_module(&module, file.c_str(), data.c_str()) != MODULE_SUCCESS)
            return "cannot open the module " + file;
        if (!obs_init_module(module)) return "cannot initialise the module " + file;
    }
    return {};
}

void stopObs() {
    // libobs still uses the display connection while it shuts down, so it goes first, then the
    // connection, then the server behind it. waitpid reaps the child so that no zombie is left.
    obs_shutdown();
    if (display) XCloseDisplay(display);
    display = nullptr;
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
        xvfb = 0;
    }
}

obs_source_t* makeFrameSource(const char* name) {
    obs_source_t* source = obs_source_create("vorlen_test_frames", name, nullptr, nullptr);
    obs_source_set_async_unbuffered(source, true);
    return source;
}

void outputFrame(obs_source_t* source, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                 uint64_t timestampNs) {
    // One packed plane of 4 bytes a pixel without row padding, so rgba must hold at least width *
    // height * 4 bytes. The const_cast only satisfies the field's type: libobs copies the pixels
    // during the call.
    obs_source_frame frame{};
    frame.data[0] = const_cast<uint8_t*>(rgba.data());
    frame.linesize[0] = width * 4;
    frame.width = width;
    frame.height = height;
    frame.format = VIDEO_FORMAT_RGBA;
    frame.full_range = true;
    frame.timestamp = timestampNs;
    obs_source_output_video(source, &frame);
}

obs_source_t* makeAudioSource(const char* name) {
    return obs_source_create("vorlen_test_audio", name, nullptr, nullptr);
}

void outputTone(obs_source_t* source, double hertz, float amplitude, uint32_t frames, uint64_t timestampNs) {
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] =
            hertz > 0 ? amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * i / 48000.0)) : 0.0f;
    obs_source_audio audio{};
    audio.data[0] = reinterpret_cast<const uint8_t*>(samples.data());
    audio.frames = frames;
    audio.speakers = SPEAKERS_MONO;
    audio.format = AUDIO_FORMAT_FLOAT;
    audio.samples_per_sec = 48000;
    audio.timestamp = timestampNs;
    obs_source_output_audio(source, &audio);
}

void waitTicks(int ticks) {
    const uint64_t start = obs_get_video_frame_time();
    // Integer division gives 33,333,333 ns a frame, so 3 ticks wait until the clock is at least
    // 99,999,999 ns past the start. The loop ends only while libobs keeps its video clock running.
    const uint64_t step = 1000000000ull / kObsFps;
    while (obs_get_video_frame_time() < start + ticks * step)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<uint8_t> readSource(obs_source_t* source, uint32_t* width, uint32_t* height,
                                uint64_t* videoTime) {
    std::vector<uint8_t> out;
    // Texture, render and staging calls need the graphics context. It can be entered again by the
    // thread that holds it, which readShown relies on.
    obs_enter_graphics();
    const uint32_t cx = obs_source_get_width(source);
    const uint32_t cy = obs_source_get_height(source);
    gs_texrender_t* render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    // A source without a size yet skips the render, and the caller gets an empty vector with the
    // zero width or height.
    if (cx > 0 && cy > 0 && gs_texrender_begin(render, cx, cy)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
        gs_blend_state_push();
        // One and zero replace the cleared target with the source's own colour and alpha instead
        // of blending them over it.
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
        if (videoTime) *videoTime = obs_get_video_frame_time();
        obs_source_video_render(source);
        gs_blend_state_pop();
        gs_texrender_end(render);
        gs_stagesurf_t* stage = gs_stagesurface_create(cx, cy, GS_RGBA);
        gs_stage_texture(stage, gs_texrender_get_texture(render));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
            // The mapped surface may pad its rows, so linesize can exceed cx * 4. Copying row by
            // row gives the caller tightly packed pixels.
            out.resize(static_cast<size_t>(cx) * cy * 4);
            for (uint32_t y = 0; y < cy; ++y)
                std::memcpy(out.data() + static_cast<size_t>(y) * cx * 4,
                            data + static_cast<size_t>(y) * linesize, static_cast<size_t>(cx) * 4);
            gs_stagesurface_unmap(stage);
        }
        gs_stagesurface_destroy(stage);
    }
    gs_texrender_destroy(render);
    obs_leave_graphics();
    if (width) *width = cx;
    if (height) *height = cy;
    return out;
}

FilterStats filterStats(obs_source_t* filter) {
    FilterStats out;
    calldata_t data;
    calldata_init(&data);
    // When the filter has no such procedure the call returns false and the defaults of FilterStats
    // stand. Keys and times travel as signed 64-bit integers and are cast back to unsigned.
    if (proc_handler_call(obs_source_get_proc_handler(filter), "vorlen_stats", &data)) {
        out.submitted = calldata_int(&data, "submitted");
        out.rendered = calldata_int(&data, "rendered");
        out.skipped = calldata_int(&data, "skipped");
        out.failed = calldata_int(&data, "failed");
        out.renderMs = calldata_float(&data, "render_ms");
        out.draws = calldata_int(&data, "draws");
        out.drawNs = static_cast<uint64_t>(calldata_int(&data, "draw_ns"));
        out.drawNsMost = static_cast<uint64_t>(calldata_int(&data, "draw_ns_most"));
        out.drawKey = static_cast<uint64_t>(calldata_int(&data, "draw_key"));
        out.shownSerial = calldata_int(&data, "shown_serial");
        out.shownKey = static_cast<uint64_t>(calldata_int(&data, "shown_key"));
        out.shownFrame = calldata_int(&data, "shown_frame");
    }
    calldata_free(&data);
    return out;
}

Shown readShown(obs_source_t* source, obs_source_t* filter) {
    Shown out;
    obs_enter_graphics();
    // The counters are read after the render, under the same hold of the context, so they describe
    // the draw that produced these pixels.
    out.pixels = readSource(source, nullptr, nullptr, &out.videoTime);
    out.stats = filterStats(filter);
    obs_leave_graphics();
    return out;
}

bool filterTypeRegistered(const char* id) {
    const char* type = nullptr;
    // The enumeration returns false past the last registered type, which ends the search.
    for (size_t i = 0; obs_enum_filter_types(i, &type); ++i)
        if (std::strcmp(type, id) == 0) return true;
    return false;
}

}  // namespace vorlen::test
