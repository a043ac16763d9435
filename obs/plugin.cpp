// vorlen-obs.so: the libobs module that registers the "Vorlen Particles" video filter
// (vorlen_filter). Each filter reads its source's pixels back from the GPU, renders the effect
// through the reference host (filter.h) on a thread of its own (live_renderer.h) and draws the
// newest frame finished, so a slow render never holds OBS's graphics thread. It works on
// synchronous sources (images, scenes, colour) and asynchronous ones (cameras, media files). No
// exception leaves a callback: a problem is one line in OBS's log, and a frame that cannot be
// rendered passes the source through unchanged.
#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filter.h"
#include "live_renderer.h"
#include "hostkit/module_file.h"
#include "hostkit/param_table.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"

OBS_DECLARE_MODULE()

namespace vorlen::obs {
namespace {

using hostkit::ParamKind;
using hostkit::ParamRole;
using hostkit::PluginParam;

constexpr const char* kPresetKey = "preset";
constexpr const char* kEmitterKey = "Emitter Source";
constexpr const char* kRestartKey = "Restart";

void logLine(const std::string& line) { blog(LOG_WARNING, "[vorlen] %s", line.c_str()); }

template <typename Body>
void guarded(const char* what, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        logLine(std::string(what) + ": " + e.what());
    } catch (...) {
        logLine(std::string(what) + ": unexpected failure");
    }
}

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

// The settings key of each table parameter: the effect's own parameter name, as `vorlen params`
// lists it, or the table's name for the filter's own settings; empty for the table's frame rate
// and start time, which are frei0r's (OBS gives both).
const std::vector<std::string>& settingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<scene::ParamInfo> catalog;
        // Without the module the table's names stand (the filter that needs it says so).
        const std::string path = findModule(false);
        host::HostPtr probe = path.empty() ? nullptr : host::openHost(path, {}, nullptr);
        if (probe) catalog = scene::paramCatalog(*probe);
        std::vector<std::string> out;
        for (const PluginParam& p : hostkit::pluginParams()) {
            std::string key;
            if (p.role == ParamRole::Effect) {
                key = p.name;
                for (const scene::ParamInfo& info : catalog)
                    if (info.id == p.effectId) key = scene::paramKey(catalog, info);
            } else if (p.role != ParamRole::FrameRate && p.role != ParamRole::StartTime) {
                key = p.name;
            }
            out.push_back(key);
        }
        return out;
    }();
    return keys;
}

struct ObsFilter {
    obs_source_t* source = nullptr;
    std::unique_ptr<Filter> filter;  // null: the module is missing; the source passes through
    // Renders `filter`'s frames off the graphics thread; declared after it, so it stops first.
    std::unique_ptr<LiveRenderer> renderer;
    std::mutex nameMutex;
    std::string emitterName;
    std::atomic<uint64_t> asyncTimestamp{0};
    std::atomic<bool> asyncSeen{false};
    std::atomic<bool> restartPending{false};    // the Restart button
    std::atomic<bool> activatedPending{false};  // the filter became active
    std::atomic<uint64_t> settingsGeneration{0};  // a settings update renders the same frame again
    std::atomic<bool> renderProblemLogged{false};  // a failing render says so once, not at every frame
    // GPU objects, used on the graphics thread only.
    gs_texrender_t* inputRender = nullptr;
    gs_texrender_t* emitterRender = nullptr;
    gs_stagesurf_t* inputStage = nullptr;
    gs_stagesurf_t* emitterStage = nullptr;
    gs_texture_t* output = nullptr;
    // Graphics thread only. A frame is handed to the renderer once: a second view in the same
    // video tick, or an asynchronous frame shown for several ticks, draws the newest finished one.
    bool rendering = false;  // an emitter source that shows this filter's source draws it again
    bool submitted = false;
    uint64_t submittedKey = 0;
    uint64_t submittedGeneration = 0;
    bool forgetPending = false;    // the clock began again: the next job forgets the kept frames
    uint64_t uploadedSerial = 0;   // the job whose pixels `output` holds; 0: none
    // What the last draw showed and what the draws cost the graphics thread, for vorlen_stats.
    std::mutex shownMutex;
    uint64_t draws = 0;
    uint64_t drawNs = 0, drawNsMost = 0;  // the last draw's time and the longest's
    uint64_t drawKey = 0;      // the frame the last draw was for
    uint64_t shownSerial = 0;  // the job it showed; 0: the source passed through
    uint64_t shownKey = 0;
    int64_t shownFrame = -1;
};

ObsFilter* asFilter(void* data) { return static_cast<ObsFilter*>(data); }

double videoRate() {
    obs_video_info ovi{};
    if (!obs_get_video_info(&ovi) || ovi.fps_den == 0) return 30;
    return static_cast<double>(ovi.fps_num) / ovi.fps_den;
}

// ---- Settings ----

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double numberSetting(obs_data_t* settings, const PluginParam& p, const std::string& key) {
    const bool whole = !p.choices.empty() || p.decimals == 0 || p.role == ParamRole::MemoryCap;
    const double value = whole ? static_cast<double>(obs_data_get_int(settings, key.c_str()))
                               : obs_data_get_double(settings, key.c_str());
    if (std::isfinite(value) && value >= p.minimum && value <= p.maximum) return value;
    logLine("'" + key + "' is " + std::to_string(value) + "; it runs from " + std::to_string(p.minimum) +
            " to " + std::to_string(p.maximum) + ": the default is used");
    return p.defaultValue;
}

FilterValues readValues(obs_data_t* settings) {
    FilterValues out;
    const std::vector<std::string>& keys = settingKeys();
    const auto& params = hostkit::pluginParams();
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const std::string& key = keys[i];
        double value = p.defaultValue;
        if (key.empty()) {
        } else if (p.kind == ParamKind::Bool) {
            value = obs_data_get_bool(settings, key.c_str()) ? 1 : 0;
        } else if (p.kind == ParamKind::String) {
            const char* text = obs_data_get_string(settings, key.c_str());
            out.settings = text ? text : "";
        } else {
            value = numberSetting(settings, p, key);
        }
        out.values.push_back(value);
    }
    const char* preset = obs_data_get_string(settings, kPresetKey);
    out.preset = preset ? preset : "";
    return out;
}

void filterDefaults(obs_data_t* settings) {
    const std::vector<std::string>& keys = settingKeys();
    const auto& params = hostkit::pluginParams();
    for (size_t i = 0; i < params.size(); ++i) {
        const PluginParam& p = params[i];
        const char* key = keys[i].c_str();
        if (keys[i].empty()) continue;
        if (p.kind == ParamKind::Bool)
            obs_data_set_default_bool(settings, key, p.defaultValue >= 0.5);
        else if (p.kind == ParamKind::String)
            obs_data_set_default_string(settings, key, "");
        else if (!p.choices.empty() || p.decimals == 0 || p.role == ParamRole::MemoryCap)
            obs_data_set_default_int(settings, key, std::llround(p.defaultValue));
        else
            obs_data_set_default_double(settings, key, p.defaultValue);
    }
    obs_data_set_default_string(settings, kPresetKey, "");
    obs_data_set_default_string(settings, kEmitterKey, "");
}

bool addSourceName(void* list, obs_source_t* source) {
    const char* name = obs_source_get_name(source);
    if (name && *name && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO))
        obs_property_list_add_string(static_cast<obs_property_t*>(list), name, name);
    return true;
}

bool restartClicked(obs_properties_t*, obs_property_t*, void* data) {
    asFilter(data)->restartPending = true;
    return false;
}

obs_properties_t* filterProperties(void* data) {
    obs_properties_t* props = obs_properties_create();
    guarded("properties", [&] {
        obs_property_t* presets = obs_properties_add_list(props, kPresetKey, "Preset", OBS_COMBO_TYPE_LIST,
                                                          OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string(presets, "(none)", "");
        try {
            for (const scene::Preset& preset : scene::loadPresets()) {
                const std::string shown = preset.user ? preset.name + " (yours)" : preset.name;
                obs_property_list_add_string(presets, shown.c_str(), preset.name.c_str());
            }
        } catch (const std::exception& e) {
            logLine(std::string("presets: ") + e.what());
        }
        obs_property_t* emitter = obs_properties_add_list(props, kEmitterKey, "Emitter Source",
                                                          OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string(emitter, "(the filtered source)", "");
        obs_enum_sources(addSourceName, emitter);
        obs_property_set_long_description(emitter, "Particles are born where this source is bright");

        const std::vector<std::string>& keys = settingKeys();
        const auto& params = hostkit::pluginParams();
        for (size_t i = 0; i < params.size(); ++i) {
            const PluginParam& p = params[i];
            const char* key = keys[i].c_str();
            if (keys[i].empty()) continue;
            obs_property_t* made = nullptr;
            if (p.kind == ParamKind::Bool) {
                made = obs_properties_add_bool(props, key, p.name);
            } else if (p.kind == ParamKind::String) {
                made = obs_properties_add_text(props, key, p.name, OBS_TEXT_MULTILINE);
            } else if (!p.choices.empty()) {
                made = obs_properties_add_list(props, key, p.name, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
                for (size_t c = 0; c < p.choices.size(); ++c)
                    obs_property_list_add_int(made, p.choices[c], static_cast<long long>(c + 1));
            } else if (p.decimals == 0 || p.role == ParamRole::MemoryCap) {
                made = obs_properties_add_int_slider(props, key, p.name, static_cast<int>(p.minimum),
                                                     static_cast<int>(p.maximum), 1);
                if (*p.unit) obs_property_int_set_suffix(made, (std::string(" ") + p.unit).c_str());
            } else {
                made = obs_properties_add_float_slider(props, key, p.name, p.minimum, p.maximum,
                                                       std::pow(10.0, -p.decimals));
                if (*p.unit) obs_property_float_set_suffix(made, (std::string(" ") + p.unit).c_str());
            }
            if (made && *p.explanation && p.role != ParamRole::MemoryCap)
                obs_property_set_long_description(made, p.explanation);
        }
        obs_properties_add_button2(props, kRestartKey, "Restart", restartClicked, data);
    });
    return props;
}

// ---- Life cycle ----

const char* filterName(void*) { return "Vorlen Particles"; }

void filterUpdate(void* data, obs_data_t* settings) {
    guarded("update", [&] {
        ObsFilter& f = *asFilter(data);
        {
            std::lock_guard lock(f.nameMutex);
            const char* name = obs_data_get_string(settings, kEmitterKey);
            f.emitterName = name ? name : "";
        }
        if (f.filter) setValues(*f.filter, readValues(settings));
        ++f.settingsGeneration;
    });
}

// The worker's side: jobs in order, never a gs_* call. A render that throws passes the source
// through and says so once.
std::unique_ptr<LiveRenderer> makeRenderer(ObsFilter* f) {
    auto render = [f](const LiveJob& job, std::vector<uint8_t>& out) {
        try {
            if (job.restart) forgetFrames(*f->filter);
            const bool rendered = renderFrame(*f->filter, job.frame, job.fps, job.input, job.emitter, out);
            // Frames skipped while the next render runs wait to be kept within the kept frames' cap
            // (this thread alone renders, so the cap the render applied is read as it left it).
            f->renderer->setWaitingCap(f->filter->keptBytesCap);
            return rendered;
        } catch (const std::exception& e) {
            if (!f->renderProblemLogged.exchange(true))
                logLine(std::string("render: ") + e.what() + "; the source passes through");
        } catch (...) {
            if (!f->renderProblemLogged.exchange(true))
                logLine("render: unexpected failure; the source passes through");
        }
        return false;
    };
    auto keep = [f](const LiveJob& job) {
        try {
            if (job.restart) forgetFrames(*f->filter);
            keepFrame(*f->filter, job.frame, job.fps, job.input, job.emitter);
        } catch (const std::exception& e) {
            if (!f->renderProblemLogged.exchange(true)) logLine(std::string("keeping a frame: ") + e.what());
        }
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
    std::lock_guard lock(f.shownMutex);
    calldata_set_int(cd, "draws", static_cast<long long>(f.draws));
    calldata_set_int(cd, "draw_ns", static_cast<long long>(f.drawNs));
    calldata_set_int(cd, "draw_ns_most", static_cast<long long>(f.drawNsMost));
    calldata_set_int(cd, "draw_key", static_cast<long long>(f.drawKey));
    calldata_set_int(cd, "shown_serial", static_cast<long long>(f.shownSerial));
    calldata_set_int(cd, "shown_key", static_cast<long long>(f.shownKey));
    calldata_set_int(cd, "shown_frame", f.shownFrame);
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
    proc_handler_add(obs_source_get_proc_handler(source),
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
        if (f->renderer) f->renderer->stop();
    });
    obs_enter_graphics();
    gs_texrender_destroy(f->inputRender);
    gs_texrender_destroy(f->emitterRender);
    gs_stagesurface_destroy(f->inputStage);
    gs_stagesurface_destroy(f->emitterStage);
    gs_texture_destroy(f->output);
    obs_leave_graphics();
    guarded("destroy", [&] { delete f; });
}

// A synchronous source runs on OBS's video clock from the moment the filter became active.
void filterActivate(void* data) { asFilter(data)->activatedPending = true; }

obs_source_frame* filterVideo(void* data, obs_source_frame* frame) {
    ObsFilter& f = *asFilter(data);
    if (frame) {
        f.asyncTimestamp = frame->timestamp;
        f.asyncSeen = true;
    }
    return frame;
}

// ---- Rendering ----

// Draws `source` into `render` at its size and reads it back as straight RGBA; null when it has
// no size or the read-back fails. The blend copies the source's pixels as they are drawn.
hostkit::FramePtr readBack(obs_source_t* source, bool direct, gs_texrender_t*& render,
                                              gs_stagesurf_t*& stage) {
    const uint32_t cx = obs_source_get_base_width(source);
    const uint32_t cy = obs_source_get_base_height(source);
    if (cx == 0 || cy == 0) return nullptr;
    if (!render) render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_texrender_reset(render);
    if (!gs_texrender_begin(render, cx, cy)) return nullptr;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    if (direct)
        obs_source_default_render(source);
    else
        obs_source_video_render(source);
    gs_blend_state_pop();
    gs_texrender_end(render);

    if (stage && (gs_stagesurface_get_width(stage) != cx || gs_stagesurface_get_height(stage) != cy)) {
        gs_stagesurface_destroy(stage);
        stage = nullptr;
    }
    if (!stage) stage = gs_stagesurface_create(cx, cy, GS_RGBA);
    gs_stage_texture(stage, gs_texrender_get_texture(render));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    if (!gs_stagesurface_map(stage, &data, &linesize)) return nullptr;
    hostkit::FramePtr frame;
    try {
        frame = hostkit::copyToFrame(data, linesize, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
    } catch (...) {
        gs_stagesurface_unmap(stage);
        throw;
    }
    gs_stagesurface_unmap(stage);
    return frame;
}

void drawOutput(ObsFilter& f) {
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), f.output);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(f.output, 0, gs_texture_get_width(f.output), gs_texture_get_height(f.output));
}

// The frame this render shows, by the time rules of its parent source; false when there is none yet.
// `restarted`: the clock began again at it.
bool frameNow(ObsFilter& f, obs_source_t* parent, double fps, uint64_t videoTime, int64_t& frame,
              uint64_t& drawKey, bool& restarted) {
    const uint32_t flags = obs_source_get_output_flags(parent);
    Filter& filter = *f.filter;
    restarted = false;
    if ((flags & OBS_SOURCE_CONTROLLABLE_MEDIA) &&
        obs_source_media_get_state(parent) != OBS_MEDIA_STATE_NONE &&
        obs_source_media_get_time(parent) >= 0) {
        // A played file is exact from its start and after a seek.
        const int64_t ms = obs_source_media_get_time(parent);
        frame = frameAtSeconds(static_cast<double>(ms) / 1000.0, fps);
        drawKey = static_cast<uint64_t>(frame) + 1;
        return true;
    }
    if (flags & OBS_SOURCE_ASYNC) {
        if (!f.asyncSeen) return false;
        const uint64_t ts = f.asyncTimestamp;
        frame = frameAtTimestamp(filter.clock, ts, fps, &restarted);
        drawKey = ts;
    } else {
        frame = frameAtTimestamp(filter.clock, videoTime, fps, &restarted);
        drawKey = videoTime;
    }
    return true;
}

// Reads the source (and the emitter source) back and hands the frame to the renderer; false when
// there is nothing to read.
bool submitFrame(ObsFilter& f, obs_source_t* target, obs_source_t* parent, int64_t frame, double fps,
                 uint64_t drawKey, uint64_t& serial, bool& startsAtOnce) {
    const uint32_t parentFlags = obs_source_get_output_flags(parent);
    const bool direct =
        target == parent && !(parentFlags & OBS_SOURCE_CUSTOM_DRAW) && !(parentFlags & OBS_SOURCE_ASYNC);
    LiveJob job;
    job.input = readBack(target, direct, f.inputRender, f.inputStage);
    if (!job.input) return false;
    std::string emitterName;
    {
        std::lock_guard lock(f.nameMutex);
        emitterName = f.emitterName;
    }
    if (!emitterName.empty()) {
        obs_source_t* named = obs_get_source_by_name(emitterName.c_str());
        // The filtered source itself, or a source that shows it, would draw this filter again.
        if (named && named != parent && named != f.source)
            job.emitter = readBack(named, false, f.emitterRender, f.emitterStage);
        obs_source_release(named);
    }
    job.key = drawKey;
    job.frame = frame;
    job.fps = fps;
    job.restart = std::exchange(f.forgetPending, false);
    serial = f.renderer->submit(std::move(job), &startsAtOnce);
    return true;
}

// Uploads `shown` unless `output` holds it already; false when there is no texture.
bool upload(ObsFilter& f, const LiveFrame& shown) {
    if (f.output && f.uploadedSerial == shown.serial) return true;
    const auto cx = static_cast<uint32_t>(shown.width);
    const auto cy = static_cast<uint32_t>(shown.height);
    if (f.output && (gs_texture_get_width(f.output) != cx || gs_texture_get_height(f.output) != cy)) {
        gs_texture_destroy(f.output);
        f.output = nullptr;
    }
    if (!f.output) f.output = gs_texture_create(cx, cy, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    if (!f.output) return false;
    gs_texture_set_image(f.output, shown.pixels.data(), cx * 4, false);
    f.uploadedSerial = shown.serial;
    return true;
}

// Hands the frame of this tick to the renderer (once), waits for it at most half a frame interval,
// and draws the newest frame finished. Before the first, or when the newest failed, the source
// passes through. The render itself never runs here: a slow one costs frames, not OBS's time.
void filterRender(void* data, gs_effect_t*) {
    ObsFilter& f = *asFilter(data);
    if (f.rendering) {
        // Inside its own emitter (a scene holding the filtered source): the source as it is.
        obs_source_skip_video_filter(f.source);
        return;
    }
    f.rendering = true;
    const uint64_t start = os_gettime_ns();
    std::shared_ptr<const LiveFrame> shown;
    uint64_t drawKey = 0;
    auto body = [&] {
        obs_source_t* target = obs_filter_get_target(f.source);
        obs_source_t* parent = obs_filter_get_parent(f.source);
        if (!f.filter || !f.renderer || !target || !parent) return;
        const bool async = (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) != 0;
        // An asynchronous source's clock starts at the next frame it hands over.
        const bool activated = f.activatedPending.exchange(false) && !async;
        if (f.restartPending.exchange(false) || activated) {
            f.filter->clock = {};
            f.forgetPending = true;
            f.submitted = false;
        }
        const double fps = videoRate();
        int64_t frame = 0;
        bool restarted = false;
        if (!frameNow(f, parent, fps, obs_get_video_frame_time(), frame, drawKey, restarted)) return;
        if (restarted) f.forgetPending = true;
        const uint64_t generation = f.settingsGeneration;
        if (!f.submitted || drawKey != f.submittedKey || generation != f.submittedGeneration || restarted) {
            uint64_t serial = 0;
            bool startsAtOnce = false;
            if (submitFrame(f, target, parent, frame, fps, drawKey, serial, startsAtOnce)) {
                f.submitted = true;
                f.submittedKey = drawKey;
                f.submittedGeneration = generation;
                // A render that fits half a frame shows at once; a longer one shows at a later
                // tick. Behind a running render the frame would seldom fit: no wait then.
                if (startsAtOnce)
                    f.renderer->waitFor(serial, std::chrono::nanoseconds(static_cast<int64_t>(0.5e9 / fps)));
            }
        }
        std::shared_ptr<const LiveFrame> newest = f.renderer->newest();
        if (!newest || !newest->ok) return;
        // A frame of another size than the source's now would be drawn out of place.
        if (newest->width != static_cast<int32_t>(obs_source_get_base_width(target)) ||
            newest->height != static_cast<int32_t>(obs_source_get_base_height(target)))
            return;
        if (!upload(f, *newest)) return;
        drawOutput(f);
        shown = std::move(newest);
    };
    try {
        body();
    } catch (const std::exception& e) {
        if (!f.renderProblemLogged.exchange(true))
            logLine(std::string("render: ") + e.what() + "; the source passes through");
    } catch (...) {
        if (!f.renderProblemLogged.exchange(true))
            logLine("render: unexpected failure; the source passes through");
    }
    f.rendering = false;
    {
        std::lock_guard lock(f.shownMutex);
        ++f.draws;
        f.drawNs = os_gettime_ns() - start;
        f.drawNsMost = std::max(f.drawNsMost, f.drawNs);
        f.drawKey = drawKey;
        f.shownSerial = shown ? shown->serial : 0;
        f.shownKey = shown ? shown->key : 0;
        f.shownFrame = shown ? shown->frame : -1;
    }
    if (!shown) obs_source_skip_video_filter(f.source);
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
