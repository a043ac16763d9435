// vorlen-obs.so: the libobs module that registers the "Vorlen Particles" video filter
// (vorlen_filter), and each filter's life cycle. Each filter reads its source's pixels back from
// the GPU (drawing.cpp), renders the effect through the reference host (filter.h) on a thread of
// its own (live_renderer.h) and draws the newest frame finished, so a slow render never holds
// OBS's graphics thread; its settings and properties are in properties.cpp. It works on
// synchronous sources (images, scenes, colour) and asynchronous ones (cameras, media files). No
// exception leaves a callback: a problem is one line in OBS's log (see the error policy in
// hostkit/effect.h), and a frame that cannot be rendered passes the source through unchanged.
#include <obs-module.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drawing.h"
#include "filter.h"
#include "hostkit/effect.h"
#include "hostkit/module_file.h"
#include "live_renderer.h"
#include "obs_filter.h"
#include "properties.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("vorlen-obs", "en-US")

namespace vorlen::obs {

void writeLog(const std::string& line) { blog(LOG_WARNING, "[vorlen] %s", line.c_str()); }

void logLine(const std::string& line) { hostkit::reportLine(writeLog, line); }

// Where the module is: beside this file (the build tree), one folder up, or where the package
// puts it for the command (/usr/lib/x86_64-linux-gnu/obs-plugins/vorlen-obs.so finds
// /usr/lib/vorlen/Vorlen.so). Empty, with one line logged when `report`, when it is missing.
std::string findModule(bool report) {
    bool found = false;
    const std::string path = hostkit::moduleFile({".", "..", "../../vorlen", "../vorlen"}, &found);
    if (found || !report) return found ? path : std::string();
    logLine("effect module not found: " + path + " (set " + std::string(hostkit::kModuleVariable) +
            " to its path); the source passes through");
    return {};
}

const char* localText(const char* key, const char* english) {
    const char* text = nullptr;
    return obs_module_get_string(key, &text) && text ? text : english;
}

namespace {

const char* filterName(void*) { return localText("VorlenParticles", "Vorlen Particles"); }

void filterUpdate(void* data, obs_data_t* settings) {
    guarded("update", [&] {
        ObsFilter& f = *asFilter(data);
        {
            std::lock_guard lock(f.nameMutex);
            const char* name = obs_data_get_string(settings, kEmitterKey);
            f.emitterName = name ? name : "";
            const char* sprite = obs_data_get_string(settings, kSpriteKey);
            f.spriteName = sprite ? sprite : "";
            const char* audio = obs_data_get_string(settings, kAudioSourceKey);
            f.audioName = audio ? audio : "";
            f.audioMeasure = readAudioMeasure(settings);
        }
        const char* drive = obs_data_get_string(settings, kAudioDriveKey);
        f.driving = drive && *drive;
        notePresetShown(settings);
        if (f.filter) setValues(*f.filter, readValues(settings));
        ++f.settingsGeneration;
    });
}

// The worker's side: jobs in order, never a gs_* call. renderFrame reports its own failures; what
// else throws here counts as a failed render (the renderer catches it) and the source passes through.
std::unique_ptr<LiveRenderer> makeRenderer(ObsFilter* f) {
    auto render = [f](const LiveJob& job, std::vector<uint8_t>& out) {
        if (job.restart) forgetFrames(*f->filter);
        const double level = job.audioTick >= 0 ? levelAt(f->audio, job.audioTick) : 0.0;
        const RenderedFrame rendered =
            renderFrame(*f->filter, job.frame, job.fps, job.input, job.emitter, out, level, job.sprite);
        // Frames skipped while the next render runs wait to be kept within the kept frames' cap.
        f->renderer->setWaitingCap(rendered.keptBytesCap);
        const uint64_t unkept = f->renderer->counts().unkept;
        if (std::exchange(f->unkeptSeen, unkept) != unkept)
            hostkit::reportApproximate(
                f->filter->reports, "frames skipped to keep up could not all be kept within \"Memory Cap\"");
        return rendered.ok;
    };
    auto keep = [f](const LiveJob& job) {
        if (job.restart) forgetFrames(*f->filter);
        keepFrame(*f->filter, job.frame, job.fps, job.input, job.emitter, job.sprite);
    };
    return std::make_unique<LiveRenderer>(render, keep);
}

// What the filter does, for a script, a test or a benchmark: frames handed to the renderer,
// rendered and skipped, what its draws cost the graphics thread, and the frame the last draw
// showed (shown_serial 0: the source passed through).
void statsProc(void* data, calldata_t* cd) {
    ObsFilter& f = *asFilter(data);
    LiveCounts counts;
    if (f.renderer) counts = f.renderer->counts();
    calldata_set_int(cd, "submitted", static_cast<long long>(counts.submitted));
    calldata_set_int(cd, "rendered", static_cast<long long>(counts.rendered));
    calldata_set_int(cd, "skipped", static_cast<long long>(counts.skipped));
    calldata_set_int(cd, "failed", static_cast<long long>(counts.failed));
    calldata_set_float(cd, "render_ms", counts.lastRenderMs);
    std::lock_guard lock(f.drawn.mutex);
    calldata_set_int(cd, "draws", static_cast<long long>(f.drawn.draws));
    calldata_set_int(cd, "draw_ns", static_cast<long long>(f.drawn.drawNs));
    calldata_set_int(cd, "draw_ns_most", static_cast<long long>(f.drawn.drawNsMost));
    calldata_set_int(cd, "draw_key", static_cast<long long>(f.drawn.drawKey));
    calldata_set_int(cd, "shown_serial", static_cast<long long>(f.drawn.shownSerial));
    calldata_set_int(cd, "shown_key", static_cast<long long>(f.drawn.shownKey));
    calldata_set_int(cd, "shown_frame", f.drawn.shownFrame);
}

void* filterCreate(obs_data_t* settings, obs_source_t* source) {
    auto* f = new ObsFilter;
    f->source = source;
    guarded("create", [&] {
        const std::string path = findModule(true);
        if (path.empty()) return;
        std::string error;
        f->filter = makeFilter(path, logLine, &error);
        if (!f->filter) logLine(error + "; the source passes through");
        if (f->filter) f->renderer = makeRenderer(f);
    });
    proc_handler_add(
        obs_source_get_proc_handler(source),
        "void vorlen_stats(out int submitted, out int rendered, out int skipped, out int failed, "
        "out float render_ms, out int draws, out int draw_ns, out int draw_ns_most, "
        "out int draw_key, out int shown_serial, out int shown_key, out int shown_frame)",
        statsProc, f);
    filterUpdate(f, settings);
    return f;
}

void filterDestroy(void* data) {
    ObsFilter* f = asFilter(data);
    // Outside the graphics context: a render in progress finishes first, and OBS draws meanwhile.
    guarded("destroy", [&] {
        stopAudioCapture(*f);
        if (f->renderer) f->renderer->stop();
    });
    obs_enter_graphics();
    destroyGpuObjects(f->gpu);
    obs_leave_graphics();
    guarded("destroy", [&] { delete f; });
}

// A synchronous source runs on OBS's video clock from the moment the filter became active.
void filterActivate(void* data) { asFilter(data)->activatedPending = true; }

// Follows the "Audio Source" as the settings and OBS's sources change.
void filterTick(void* data, float) {
    guarded("tick", [&] { followAudioSource(*asFilter(data)); });
}

obs_source_frame* filterVideo(void* data, obs_source_frame* frame) {
    ObsFilter& f = *asFilter(data);
    if (frame) {
        f.asyncTimestamp = frame->timestamp;
        f.asyncSeen = true;
    }
    return frame;
}

obs_source_info makeInfo() {
    obs_source_info info{};
    info.id = "vorlen_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = filterName;
    info.create = filterCreate;
    info.destroy = filterDestroy;
    info.update = filterUpdate;
    info.get_defaults = filterDefaults;
    info.get_properties = filterProperties;
    info.activate = filterActivate;
    info.video_render = filterRender;
    info.video_tick = filterTick;
    info.filter_video = filterVideo;
    return info;
}

}  // namespace
}  // namespace vorlen::obs

MODULE_EXPORT const char* obs_module_description(void) {
    return "Vorlen Particles: a layer-driven particle system as a video filter";
}

bool obs_module_load(void) {
    static const obs_source_info info = vorlen::obs::makeInfo();
    obs_register_source(&info);
    return true;
}
